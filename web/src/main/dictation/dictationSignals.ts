// What a dictation shows while it runs: the pill's state, level, streamed
// text and notices, the tray's state, the Home status line and its log, and
// the text typed into the application in front. Every send to the pill or the
// tray is let go: a window that is not there changes nothing of the dictation.

import type { PageHost, PillNotice } from "../../host/event";
import type { Timers } from "../../timers";
import type { DictationUi, FaultReporter } from "./dictationDeps";

export type PillState = "starting" | "listening" | "finishing" | "idle";

export interface SignalDeps {
  ui: Pick<DictationUi, "setState" | "showResult" | "log">;
  host: Pick<PageHost<"main">, "invoke" | "emit">;
  timers: Pick<Timers, "setTimeout">;
  reportFault: FaultReporter;
}

export class DictationSignals {
  private readonly deps: SignalDeps;

  constructor(deps: SignalDeps) {
    this.deps = deps;
  }

  log(line: string): void {
    this.deps.ui.log(line);
  }

  pillState(state: PillState): void {
    this.deps.ui.setState(state);
    this.deps.host.emit("pill-state", state).catch(() => undefined);
  }

  notice(notice: PillNotice): void {
    this.deps.host.emit("pill-notice", notice).catch(() => undefined);
  }

  queued(): void {
    this.deps.host.emit("pill-queued").catch(() => undefined);
  }

  level(rms: number): void {
    this.deps.host.emit("pill-level", rms).catch(() => undefined);
  }

  delta(text: string): void {
    this.deps.host.emit("pill-delta", text).catch(() => undefined);
  }

  /** The tray's state, let go. */
  tray(state: "listening" | "idle"): void {
    this.setTray(state).catch(() => undefined);
  }

  /** The tray's state, for a caller that hears of a failure. */
  setTray(state: "listening" | "idle"): Promise<unknown> {
    return this.deps.host.invoke("set_tray_state", { state });
  }

  /** The Home status line's result. */
  result(text: string): void {
    this.deps.ui.showResult(text, text);
  }

  inject(text: string): Promise<unknown> {
    return this.deps.host.invoke("inject_text", { text });
  }

  sleep(ms: number): Promise<void> {
    return new Promise((resolve) => this.deps.timers.setTimeout(resolve, ms));
  }

  fault(error: unknown, source: string, metadata?: Record<string, unknown>): void {
    this.deps.reportFault(error, source, metadata);
  }

  /** A fault without an error of its own. */
  report(message: string, source: string, metadata: Record<string, unknown>): void {
    this.deps.reportFault(new Error(message), source, metadata);
  }
}
