// The output modes the user can choose: the built-in four plus the custom
// modes the server defines, each with the short label the pill shows; the
// tray menu the page describes to the backend from them; and the backend's
// refusals of a key binding, which are the user's to fix, not faults.

import { buildSettings } from "../../build-settings";
import type { PageHost } from "../../host/event";
import { reportFault } from "../shared/errors";
import {
  builtinModes,
  customModePattern,
  isBuiltinMode,
  speechModels,
  type AppSettings,
  type OutputMode,
} from "../shared/definitions";
import type { Report } from "../account/portal";

export interface RosterEntry extends OutputMode {
  readonly short: string;
}

export interface IdLabel {
  id: string;
  label: string;
}

export interface MenuSpec {
  modes: IdLabel[];
  models: IdLabel[];
  currentMode: string;
  currentModel: string;
}

const builtinShort: Readonly<Record<string, string>> = Object.freeze({
  yiddish: "YI",
  yiddish_mixed: "Y+E",
  yiddish_to_english: "Y>E",
  english: "EN",
});

const maxCustomModes = 20;
const maxLabelChars = 60;
const customDescription = "Custom dictation option from the platform.";
export const rosterTimeoutMs = 10_000;
export const devModelPickerKey = "lm-dev-model-picker";

export function shortModeLabel(id: string, label: string): string {
  if (Object.prototype.hasOwnProperty.call(builtinShort, id)) return builtinShort[id] ?? "OPT";
  const words = label
    .replace(/[^A-Za-z0-9 ]+/g, " ")
    .trim()
    .split(/\s+/)
    .filter((w) => w !== "")
    .slice(0, 2);
  const initials = words.map((w) => w.charAt(0).toUpperCase()).join("");
  return initials === "" ? "OPT" : initials;
}

export const builtinRoster: readonly RosterEntry[] = Object.freeze(
  builtinModes.map((m) => Object.freeze({ ...m, short: shortModeLabel(m.id, m.label) })),
);

function trimmedText(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

/** The built-in roster followed by the server's valid custom modes, in its order. */
export function buildModeRoster(list: unknown): RosterEntry[] {
  const roster: RosterEntry[] = [...builtinRoster];
  let added = 0;
  for (const item of Array.isArray(list) ? (list as unknown[]) : []) {
    if (added >= maxCustomModes) break;
    if (typeof item !== "object" || item === null) continue;
    const element = item as Record<string, unknown>;
    const id = trimmedText(element["id"]);
    const label = trimmedText(element["label"]);
    if (element["enabled"] === false) continue;
    if (!customModePattern.test(id) || isBuiltinMode(id) || roster.some((m) => m.id === id)) continue;
    if (label === "" || label.length > maxLabelChars) continue;
    const description = trimmedText(element["description"]);
    roster.push({
      id,
      label,
      short: shortModeLabel(id, label),
      description: description === "" ? customDescription : description,
      asrLanguage: "yiddish",
      geminiMode: "yiddish",
      usesYiddishModel: true,
    });
    added += 1;
  }
  return roster;
}

export function findMode(roster: readonly RosterEntry[], id: string): RosterEntry | null {
  return roster.find((m) => m.id === id) ?? null;
}

/** The text two rosters are compared by: a refresh replaces the roster only when it differs. */
export function rosterKey(roster: readonly RosterEntry[]): string {
  return roster.map((m) => `${m.id}:${m.label}`).join("|");
}

/** The gateway's web origin from its WebSocket origin: the same security, no trailing slashes. */
export function gatewayWebOrigin(wsUrl: string): string | null {
  const trimmed = wsUrl.trim().replace(/\/+$/, "");
  if (trimmed === "") return null;
  if (/^wss:/i.test(trimmed)) return `https:${trimmed.slice(4)}`;
  if (/^ws:/i.test(trimmed)) return `http:${trimmed.slice(3)}`;
  return trimmed;
}

export interface RosterSources {
  /** The page's own web fetch (not the backend's). */
  fetch: (url: string, init: { headers: Record<string, string>; signal: AbortSignal }) => Promise<Response>;
  gatewayWsUrl: string;
  portalUrl: string;
  accessToken: () => Promise<string | null>;
  report: Report;
  timeoutMs?: number;
}

/** Reads the server's custom modes; a portal that keeps failing is reported once until it answers again. */
export class ModeRosterReader {
  private failing = false;

  constructor(private readonly sources: RosterSources) {}

  async fetchModeRoster(): Promise<unknown[]> {
    const token = await this.sources.accessToken().catch(() => null);
    const headers: Record<string, string> = token ? { Authorization: `Bearer ${token}` } : {};
    const gateway = gatewayWebOrigin(this.sources.gatewayWsUrl);
    if (gateway !== null) {
      try {
        const response = await this.get(`${gateway}/modes`, headers);
        if (response.ok) {
          const body = (await response.json()) as unknown;
          const modes = typeof body === "object" && body !== null ? (body as Record<string, unknown>)["modes"] : undefined;
          if (Array.isArray(modes)) return modes as unknown[];
        }
      } catch {
        // The gateway is only the first place to ask.
      }
    }
    try {
      const portal = this.sources.portalUrl.trim().replace(/\/+$/, "");
      const response = await this.get(`${portal}/api/dictation/modes`, headers);
      if (response.status === 404) return [];
      if (!response.ok) throw new Error(`mode roster ${response.status}`);
      this.failing = false;
      const body = (await response.json().catch(() => null)) as unknown;
      const modes = typeof body === "object" && body !== null ? (body as Record<string, unknown>)["modes"] : undefined;
      return Array.isArray(modes) ? (modes as unknown[]) : [];
    } catch (error) {
      if (!this.failing) this.sources.report(error, "desktop.modeRosterRead");
      this.failing = true;
      return [];
    }
  }

  private get(url: string, headers: Record<string, string>): Promise<Response> {
    return this.sources.fetch(url, { headers, signal: AbortSignal.timeout(this.sources.timeoutMs ?? rosterTimeoutMs) });
  }
}

/** The main page's reader: the build's gateway and portal, through the page's own fetch. */
export function createPageRosterReader(accessToken: () => Promise<string | null>, report: Report = reportFault): ModeRosterReader {
  return new ModeRosterReader({
    fetch: (url, init) => window.fetch(url, init),
    gatewayWsUrl: buildSettings.NEXT_PUBLIC_SWITCHBOARD_WS_URL,
    portalUrl: buildSettings.NEXT_PUBLIC_PORTAL_URL,
    accessToken,
    report,
  });
}

/** The tray menu as the backend's `setup_menu` takes it. */
export function trayMenuSpec(
  settings: AppSettings,
  roster: readonly RosterEntry[] = builtinRoster,
  currentMode: string = settings.default_mode,
  showModels = false,
): MenuSpec {
  return {
    modes: roster.map((m) => ({ id: m.id, label: m.label })),
    models: showModels ? speechModels.filter((m) => m.yiddish).map((m) => ({ id: m.id, label: m.label })) : [],
    currentMode,
    currentModel: settings.asr_model,
  };
}

/** Whether the developer's model picker is on (local storage); a failing storage reads as off. */
export function modelPickerShown(storage: () => Pick<Storage, "getItem"> | null): boolean {
  try {
    return storage()?.getItem(devModelPickerKey) === "1";
  } catch {
    return false;
  }
}

/** Sends the tray menu: the roster, the momentary mode (by default the usual one) and the speech model. */
export async function pushTrayMenu(
  host: Pick<PageHost<"main">, "invoke">,
  settings: AppSettings,
  roster: readonly RosterEntry[] = builtinRoster,
  currentMode: string = settings.default_mode,
): Promise<void> {
  const spec = trayMenuSpec(settings, roster, currentMode, modelPickerShown(() => window.localStorage));
  await host.invoke("setup_menu", { spec });
}

export const keyValidationTexts: readonly string[] = Object.freeze([
  "must be different keys",
  "pick a hold combo",
  "pick a tap combo",
  "pick a combo like",
  "the tap-to-start/stop key",
  "the hold-to-talk key",
  "already a dictation key",
]);

export function isKeyValidationError(error: unknown): boolean {
  const message =
    error instanceof Error ? error.message : typeof error === "string" ? error : JSON.stringify(error) ?? "";
  const lower = message.toLowerCase();
  return keyValidationTexts.some((t) => lower.includes(t));
}
