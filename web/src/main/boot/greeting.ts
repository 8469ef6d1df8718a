// The Home page's greeting: the time of day and the account's name.

import { byId } from "../shared/dom";

/** "Good morning" before 12, "Good afternoon" before 18, else "Good evening" (local hours). */
export function salutation(hour: number): string {
  if (hour < 12) return "Good morning";
  if (hour < 18) return "Good afternoon";
  return "Good evening";
}

/**
 * The greeting's text. The name is the display name when there is one (an
 * empty one counts, and gives no name), else the e-mail's part before its at
 * sign.
 */
export function greetingText(email: string | null, displayName: string | null, now: Date): string {
  const name = displayName ?? (email ?? "").split("@")[0] ?? "";
  const hello = salutation(now.getHours());
  return name === "" ? hello : `${hello}, ${name}`;
}

/** Writes the greeting into `greeting`; without that element it does nothing. */
export function showGreeting(doc: Document, email: string | null, displayName: string | null, now: Date): void {
  const heading = byId(doc, "greeting");
  if (heading) heading.textContent = greetingText(email, displayName, now);
}
