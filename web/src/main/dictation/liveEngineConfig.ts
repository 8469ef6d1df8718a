// The live-engine setting: whether the live engine is on and its address,
// kept in the page's local storage, and the developer engine card's switch.

import { buildSettings } from "../../build-settings";
import { reportFault } from "../shared/errors";

export interface LiveEngineConfig {
  enabled: boolean;
  url: string;
}

export const liveEngineKey = "lm-live-engine";
export const devEngineCardKey = "lm-dev-engine-config";
/** The engine on this computer, for development. */
export const localEngineUrl = "ws://127.0.0.1:5209";

type KeyValueStore = Pick<Storage, "getItem" | "setItem">;

function pageStorage(): KeyValueStore {
  return window.localStorage;
}

export function devEngineCardEnabled(storage?: KeyValueStore): boolean {
  try {
    return (storage ?? pageStorage()).getItem(devEngineCardKey) === "1";
  } catch {
    return false;
  }
}

export function liveEngineDefaults(buildUrl: string): LiveEngineConfig {
  const url = buildUrl.trim();
  return { enabled: true, url: url !== "" ? url : localEngineUrl };
}

export interface LiveEngineConfigSources {
  storage?: KeyValueStore;
  /** The engine address the pages were built with. */
  buildUrl?: string;
  report?: (error: unknown, source: string) => void;
}

export function loadLiveEngineConfig(sources: LiveEngineConfigSources = {}): LiveEngineConfig {
  const defaults = liveEngineDefaults(sources.buildUrl ?? buildSettings.NEXT_PUBLIC_SWITCHBOARD_WS_URL);
  const report = sources.report ?? reportFault;
  try {
    const storage = sources.storage ?? pageStorage();
    const raw = storage.getItem(liveEngineKey);
    const parsed: unknown = raw === null ? {} : JSON.parse(raw);
    const stored = typeof parsed === "object" && parsed !== null ? (parsed as Record<string, unknown>) : {};
    let enabled = typeof stored["enabled"] === "boolean" ? stored["enabled"] : true;
    const url = stored["url"];
    // Outside the developer mode the live engine cannot stay switched off.
    if (!enabled && !devEngineCardEnabled(storage)) enabled = true;
    return { enabled, url: typeof url === "string" && url.trim() !== "" ? url.trim() : defaults.url };
  } catch (error) {
    report(error, "desktop.liveConfigParse");
    return { ...defaults };
  }
}

export function saveLiveEngineConfig(config: LiveEngineConfig, storage?: KeyValueStore): void {
  (storage ?? pageStorage()).setItem(liveEngineKey, JSON.stringify({ enabled: config.enabled, url: config.url }));
}
