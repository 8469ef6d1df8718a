// The boot's own watchmen: the stall watchdog that puts a frozen page thread
// into the log, the failure handler that never leaves the user behind the
// boot shield, and the ready line.

import type { BootClock } from "./bootTypes";
import { byId } from "../shared/dom";

export const STALL_TICK_MS = 1_000;
export const STALL_SLACK_MS = 500;

/** Logs every tick that came more than the slack late: the page thread was held up. */
export function startStallWatchdog(clock: Pick<BootClock, "now" | "setInterval">, log: (line: string) => void): void {
  let last = clock.now();
  clock.setInterval(() => {
    const now = clock.now();
    const late = now - last - STALL_TICK_MS;
    last = now;
    if (late > STALL_SLACK_MS) log(`webview thread stalled ~${Math.round(late)}ms`);
  }, STALL_TICK_MS);
}

/** Five characters of a fresh random number's base-36 text: enough to tell two page loads apart in the log. */
export function bootId(random: () => number): string {
  return random().toString(36).slice(2, 7).padEnd(5, "0");
}

export interface ReadyTimes {
  id: string;
  settingsMs: number;
  interactiveMs: number;
  appliesMs: number;
  totalMs: number;
}

export function readyLine(t: ReadyTimes): string {
  return `ready \u00b7 page boot ${t.id} \u00b7 settings ${t.settingsMs}ms \u00b7 interactive ${t.interactiveMs}ms \u00b7 applies ${t.appliesMs}ms \u00b7 ready ${t.totalMs}ms`;
}

export interface FailureDeps {
  document: Document;
  releaseBoot(): void;
  reportFault(error: unknown, source: string): void;
  log(line: string): void;
}

/** Removes the shield over the window, so the page shows as far as it was wired. */
export function removeBootShield(document: Document): void {
  byId(document, "bootShield")?.remove();
}

/** What the page does with an error that escaped the boot. */
export function bootFailed(error: unknown, d: FailureDeps): void {
  removeBootShield(d.document);
  d.releaseBoot();
  d.reportFault(error, "desktop.boot");
  const message = error instanceof Error ? error.message : String(error);
  d.log(`\u2717 startup failed: ${message}`);
}

/** The start's times for its ready line: from the start to the settings read, to the page interactive, to the device state pushed. */
export class BootTimes {
  private start = 0;
  settingsMs = 0;
  interactiveMs = 0;
  appliesMs = 0;

  constructor(private readonly now: () => number) {}

  begin(): void {
    this.start = this.now();
  }

  /** Milliseconds since `begin`. */
  since(): number {
    return Math.round(this.now() - this.start);
  }

  settingsRead(): void {
    this.settingsMs = this.since();
  }

  interactive(): void {
    this.interactiveMs = this.since();
  }

  applied(): void {
    this.appliesMs = this.since();
  }

  /** The ready line, stamped now. */
  ready(id: string): string {
    return readyLine({ id, settingsMs: this.settingsMs, interactiveMs: this.interactiveMs, appliesMs: this.appliesMs, totalMs: this.since() });
  }
}
