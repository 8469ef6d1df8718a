// What a dictation tells the user in words: the texts of the Home status line
// and the pill's notices, with the link each notice offers, and the text forms
// of a failure for the log. Pure: the controller's parts send them.

import type { PillNotice } from "../../host/event";
import { micErrorText, outOfTokensText, refusalText, type MicErrorKind, type RefusalReason } from "../shared/definitions";

export const savedText = "Saved your recording. It will transcribe when the connection is back.";
export const storageText = "Couldn\u2019t save this recording, storage is unavailable on this device.";
export const pausedText = "Mirevo is paused. Turn it back on in Settings.";
export const loopbackWarnText =
  "You\u2019re recording your computer\u2019s sound, not your voice. Choose your microphone in Settings.";
export const timedOutText = "This took too long. Your recording is saved in History, check there before trying again.";
export const testPasteText = "Mirevo test paste works.";

const refusalLinks: Readonly<Record<RefusalReason, string | undefined>> = Object.freeze({
  signed_out: "Sign in",
  session_expired: "Sign in again",
  engine_off: undefined,
  disconnected: "Open Mirevo",
  engine_down: "Open Mirevo",
});

const micLinks: Readonly<Record<MicErrorKind, string>> = Object.freeze({
  no_device: "Choose microphone",
  permission_blocked: "Open Settings",
  device_gone: "Choose microphone",
  cant_open: "Choose microphone",
  loopback_only: "Choose microphone",
});

export function settingsNotice(text: string, linkLabel: string, persist?: boolean): PillNotice {
  return persist ? { text, linkLabel, action: "settings", persist } : { text, linkLabel, action: "settings" };
}

export function refusalNotice(reason: RefusalReason): PillNotice {
  const text = refusalText(reason) ?? reason;
  const link = refusalLinks[reason];
  return link === undefined ? { text } : settingsNotice(text, link);
}

export function micNotice(kind: MicErrorKind): PillNotice {
  return settingsNotice(micErrorText(kind), micLinks[kind]);
}

export function outOfTokensNotice(portalUrl: string): PillNotice {
  return { text: outOfTokensText, linkLabel: "Upgrade my plan", url: `${portalUrl.replace(/\/+$/, "")}/plan` };
}

export function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** An error's text form: its name, a colon, a blank and its message. */
export function errorForm(error: unknown): string {
  if (typeof error === "object" && error !== null && "message" in error) {
    const e = error as { name?: unknown; message?: unknown };
    const name = typeof e.name === "string" ? e.name : "Error";
    return `${name}: ${typeof e.message === "string" ? e.message : ""}`;
  }
  return String(error);
}
