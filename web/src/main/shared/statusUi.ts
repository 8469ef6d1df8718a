// The main window's status object: the state chip, the result line, the log
// box (which also feeds debug.log through the backend), the microphone row,
// the engine banner and the out-of-tokens block. Server texts only ever go in
// through textContent.

import type { ArgsOf, PayloadOf } from "../../host/event";
import type { PageId } from "./dom";

export const logBoxChars = 4000;
export const entitlementRetryMs = 30_000;

export interface StatusUiDeps {
  /** Looks an element of the main window up by id; a missing one is skipped. */
  byId(id: PageId): HTMLElement | null;
  /** The backend command that writes a line of the page to debug.log. */
  invoke(name: "append_log", args: ArgsOf<"append_log">): Promise<unknown>;
  /** The caption of the pill page. */
  emit(event: "pill-label", payload: PayloadOf<"pill-label">): Promise<void>;
  now(): number;
}

function ignoreFailure(run: () => Promise<unknown>): void {
  try {
    run().catch(() => undefined);
  } catch {
    // The status line must not fail its caller.
  }
}

export class StatusUi {
  private engine = { live: false, detail: "" };
  private notice: string | null = null;
  private block: string | null = null;
  private blockSetAt = 0;
  private readonly deps: StatusUiDeps;

  constructor(deps: StatusUiDeps) {
    this.deps = deps;
  }

  setState(state: string): void {
    const chip = this.deps.byId("state");
    if (!chip) return;
    chip.textContent = state;
    chip.className = state === "listening" ? "pill listening" : state === "starting" ? "pill starting" : "pill";
  }

  /** Shows the meta text on the result line; the text itself is not shown. */
  showResult(_text: string, meta: string): void {
    const line = this.deps.byId("meta");
    if (line) line.textContent = meta;
    this.setEngineNotice(null);
  }

  log(line: string): void {
    const box = this.deps.byId("log");
    if (box) box.textContent = `${line}\n${box.textContent ?? ""}`.slice(0, logBoxChars);
    ignoreFailure(() => this.deps.invoke("append_log", { line }));
  }

  micGranted(): void {
    this.deps.byId("micRow")?.classList.add("ok");
  }

  micMessage(text: string): void {
    const msg = this.deps.byId("micMsg");
    if (msg) msg.textContent = text;
  }

  liveStatus(text: string): void {
    const status = this.deps.byId("liveStatus");
    if (status) status.textContent = text;
  }

  setEngine(live: boolean, detail: string): void {
    this.engine = { live, detail };
    this.renderBanner();
  }

  setEngineNotice(text: string | null): void {
    if (text === this.notice) return;
    this.notice = text;
    this.renderBanner();
    ignoreFailure(() => this.deps.emit("pill-label", text !== null ? "waking up" : ""));
  }

  /** Takes effect on the banner at the next setEngine. */
  setEntitlementBlock(text: string | null): void {
    this.block = text;
    this.blockSetAt = text !== null ? this.deps.now() : 0;
  }

  entitlementBlocked(): boolean {
    return this.block !== null;
  }

  /** The block's own text while one is set, else null. */
  entitlementBlockText(): string | null {
    return this.block;
  }

  entitlementRetryDue(): boolean {
    return this.block === null || this.deps.now() - this.blockSetAt >= entitlementRetryMs;
  }

  private renderBanner(): void {
    const banner = this.deps.byId("engineBanner");
    if (!banner) return;
    let cls = "banner";
    let text: string;
    let tip: string;
    if (this.block !== null) {
      text = this.block;
      tip = "Dictation is inactive on this account.";
    } else if (this.notice !== null) {
      text = this.notice;
      tip = "The engine is starting up. Your dictation is still waiting, not lost.";
    } else if (this.engine.live) {
      cls = "banner live";
      text = `Ready \u00b7 ${this.engine.detail}`;
      tip = "Your voice goes to the Yiddish engine.";
    } else {
      text = `Connecting \u00b7 ${this.engine.detail}`;
      tip = "Connecting to the Yiddish engine.";
    }
    banner.className = cls;
    banner.textContent = text;
    banner.title = tip;
  }
}

// ---------------------------------------------------------------------------
// The activity clock the update flow reads before it installs on its own.

export class ActivityClock {
  lastActivityAt: number;
  mainWindowFocused = false;
  private readonly now: () => number;

  constructor(now: () => number = () => Date.now()) {
    this.now = now;
    this.lastActivityAt = now();
  }

  touchActivity(): void {
    this.lastActivityAt = this.now();
  }

  msSinceActivity(): number {
    return this.now() - this.lastActivityAt;
  }

  windowFocused(): boolean {
    return this.mainWindowFocused;
  }

  setWindowFocused(focused: boolean): void {
    this.mainWindowFocused = focused;
  }
}
