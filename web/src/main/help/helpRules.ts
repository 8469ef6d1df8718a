// What the Help page says, from the settings and the state to text: the
// "Right now" lines, the how-to lines, the topics a search shows, the facts
// sent with a written report, and the page's fixed texts.

import { bindingInForce, type AppSettings } from "../shared/definitions";
import { escapeHtml, markupText } from "./helpMarkup";
import type { HelpTopic } from "./helpTopics";

export type HelpSettings = Pick<AppSettings, "app_disabled" | "hold_enabled" | "hotkey" | "tap_enabled" | "hotkey_toggle" | "hotkey_paste_last">;

export interface StatusLine {
  ok: boolean;
  text: string;
  action?: "settings" | "account" | "reconnect";
}

export function keysOn(s: HelpSettings): boolean {
  return s.hold_enabled || s.tap_enabled;
}

/** The strip's lines; `signedIn` null while the sign-in could not be checked. */
export function helpStatusLines(s: HelpSettings, signedIn: boolean | null, engineConnected: boolean): StatusLine[] {
  const lines: StatusLine[] = [];
  if (s.app_disabled) lines.push({ ok: false, text: "Mirevo is turned off. Turn it back on in Settings to dictate.", action: "settings" });
  if (signedIn === true) lines.push({ ok: true, text: "Signed in." });
  else if (signedIn === false) lines.push({ ok: false, text: "You are not signed in. Dictation needs your account.", action: "account" });
  else lines.push({ ok: false, text: "Couldn't check your sign-in just now.", action: "account" });
  lines.push(
    engineConnected
      ? { ok: true, text: "Connected to the engine." }
      : { ok: false, text: "The engine is not connected. It usually reconnects on its own.", action: "reconnect" },
  );
  lines.push(keysOn(s) ? { ok: true, text: "Your dictation keys are on." } : { ok: false, text: "No dictation key is turned on.", action: "settings" });
  return lines;
}

/** The how-to lines as fragments (key names escaped, in bold), and the warning when dictation cannot start. */
export function howToDictate(s: HelpSettings): { lines: string[]; warning: string | null } {
  const key = (binding: string) => `<b>${escapeHtml(binding)}</b>`;
  const lines: string[] = [];
  if (s.hold_enabled) lines.push(`Hold ${key(bindingInForce("hold", s.hotkey))} in any app, speak, then let go. The words land where your cursor is.`);
  if (s.tap_enabled) lines.push(`For hands-free, press ${key(bindingInForce("toggle", s.hotkey_toggle))} once to start and once to stop.`);
  if (lines.length > 0) {
    lines.push(
      "Press <b>Esc</b> while speaking to throw it away. A press shorter than a third of a second is treated as an accident and nothing happens.",
    );
    if (s.hotkey_paste_last.trim() !== "") lines.push(`Press ${key(s.hotkey_paste_last)} to drop your last dictation at the cursor again.`);
  }
  const warning = s.app_disabled
    ? "Mirevo is turned off right now. Turn it back on at the top of Settings, then your keys work again."
    : lines.length === 0
      ? "No dictation key is turned on. Open Settings and turn on hold or tap dictation."
      : null;
  return { lines, warning };
}

export function topicSearchText(topic: HelpTopic): string {
  return `${topic.title} ${markupText(topic.html)}`.toLowerCase();
}

/** The ids of the topics a query shows; null for an empty query (all shown, closed). */
export function searchHelpTopics(topics: readonly HelpTopic[], query: string): Set<string> | null {
  const words = query.trim().toLowerCase().split(/\s+/).filter((w) => w !== "");
  if (words.length === 0) return null;
  return new Set(topics.filter((t) => words.every((w) => topicSearchText(t).includes(w))).map((t) => t.id));
}

export function reportMetadata(s: HelpSettings, version: string, engineConnected: boolean): Record<string, string> {
  const keys: string[] = [];
  if (s.hold_enabled) keys.push(`hold ${bindingInForce("hold", s.hotkey)}`);
  if (s.tap_enabled) keys.push(`tap ${bindingInForce("toggle", s.hotkey_toggle)}`);
  return {
    app_version: version.trim() === "" ? "unknown" : version,
    engine: engineConnected ? "connected" : "not connected",
    keys: keys.length > 0 ? keys.join(" + ") : "none on",
    app_disabled: s.app_disabled ? "yes" : "no",
  };
}

export const helpTexts = Object.freeze({
  sent: "Sent, thank you.",
  saved: "Saved, it goes out as soon as the engine reconnects.",
  writeFirst: "Write what happened first.",
  nothingMatches: "Nothing matches. Tell us at the bottom what you need help with.",
});
