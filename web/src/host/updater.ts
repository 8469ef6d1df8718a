// The updater plugin: the backend reads the signed manifest, downloads and
// verifies the installer; the page only asks and decides when.

import { invokeHost } from "./core";

export interface UpdateInfo {
  readonly version: string;
  readonly currentVersion: string;
  readonly date: string | null;
  readonly body: string | null;
}

export interface Update extends UpdateInfo {
  /** Downloads, verifies and runs the installer of this update; rejects with the failure text (an HTTP failure names its status). */
  downloadAndInstall(): Promise<void>;
}

function text(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

/** The newest published update, or null when there is none newer than this version. */
export async function check(): Promise<Update | null> {
  const found = await invokeHost<unknown>("plugin:updater|check");
  if (typeof found !== "object" || found === null) return null;
  const record = found as Record<string, unknown>;
  const version = text(record["version"]);
  if (!version) return null;
  return {
    version,
    currentVersion: text(record["currentVersion"]) ?? "",
    date: text(record["date"]),
    body: text(record["body"]),
    downloadAndInstall: () => invokeHost<void>("plugin:updater|download_and_install", { version }),
  };
}
