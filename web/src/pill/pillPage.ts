// The pill page's logic over injected dependencies: the document, the host
// calls it makes and a clock. It owns no dictation logic; it draws what the
// main page and the backend send, asks the backend to size the window to its
// look and sends the user's clicks back as page events.
//
// Sizes are physical pixels throughout: the backend sizes the window in
// physical pixels, so the page draws in them too (CSS pixels times the device
// pixel ratio, the custom property --u being one physical pixel), and the bar
// is exactly as wide as its window at any display scale.

import { element } from "../dom";
import type { EventName, PageHost, SendableBy } from "../host/event";
import type { Timers } from "../timers";

export type VisualState = "idle" | "hover" | "menu" | "listening" | "starting" | "finishing" | "streaming" | "label" | "notice";

/** The host calls the page makes: the real ones in the page, fakes in the tests. */
export type PillHost = PageHost<"pill">;

export interface PillDeps {
  document: Document;
  host: PillHost;
  clock: Timers;
  /** The device pixel ratio now (it changes when the window moves to a monitor of another scale). */
  pixelRatio(): number;
  /** Whether the pointer is over the page now; read when the hover guard ends. */
  pointerInside?: () => boolean;
}

export const BARS_AT_REST = 3;
export const BARS_DICTATING = 11;
export const BAR_MIN_PX = 3;
export const BAR_MAX_PX = 11;
export const LEVEL_GAIN = 2.6;
export const HOVER_GUARD_MS = 250;
export const CAPTION_MS = 3_000;
export const QUEUED_FLASH_MS = 800;
export const NOTICE_MS = 6_000;
export const LOAD_ANNOUNCE_MS = [0, 400, 1_500] as const;
const DEFAULT_MODE = "yiddish_mixed";

/** A bar's height in physical pixels for a level (RMS, 0 to 1). */
export function barHeight(level: number): number {
  const v = Math.min(1, LEVEL_GAIN * Math.sqrt(Math.max(0, level)));
  return BAR_MIN_PX + v * (BAR_MAX_PX - BAR_MIN_PX);
}

export interface PillFlags {
  menuOpen: boolean;
  noticeShown: boolean;
  isListening: boolean;
  isStarting: boolean;
  isFinishing: boolean;
  liveText: string;
  caption: string;
  hovered: boolean;
}

/** The visual state: the first rule that holds wins. */
export function visualState(s: PillFlags): VisualState {
  if (s.menuOpen) return "menu";
  if (s.noticeShown) return "notice";
  if (s.isListening) return "listening";
  if (s.isStarting) return "starting";
  if (s.isFinishing) return s.liveText !== "" ? "streaming" : "finishing";
  if (s.caption !== "") return "label";
  if (s.hovered) return "hover";
  return "idle";
}

interface RosterEntry {
  id: string;
  label: string;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const record = (value: unknown): Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
// A measured size in CSS pixels as whole physical pixels, rounded up; the
// layout's own rounding (1/64 px) must not add a pixel.
const physical = (css: number, ratio: number): number => Math.max(0, Math.ceil(css * ratio - 0.05));

export class PillPage {
  readonly state: PillFlags = {
    menuOpen: false,
    noticeShown: false,
    isListening: false,
    isStarting: false,
    isFinishing: false,
    liveText: "",
    caption: "",
    hovered: false,
  };
  lastStateSentAt = 0;
  noticePersist = false;
  noticeUrl = "";
  noticeAction: "settings" | "url" | null = null;
  roster: { currentMode: string; modes: RosterEntry[] } = { currentMode: DEFAULT_MODE, modes: [] };
  updateAvailable = false;
  updateVersion = "";
  levels: number[] = [];
  reportedState: VisualState = "idle";

  private readonly doc: Document;
  private readonly host: PillHost;
  private readonly clock: Timers;
  private readonly el: Record<
    | "pill"
    | "updateDot"
    | "wave"
    | "stream"
    | "mic"
    | "gear"
    | "notice"
    | "noticeX"
    | "noticeText"
    | "noticeLink"
    | "noticeLoader"
    | "menu"
    | "modeList"
    | "openSettings"
    | "openClipboard",
    HTMLElement
  >;
  private pointerInside: () => boolean;
  private pointerSeenInside = false;
  private captionTimer: unknown = null;
  private flashTimer: unknown = null;
  private hoverRecheck: unknown = null;
  private noticeTimer: unknown = null;
  private noticeRemaining = NOTICE_MS;
  private noticeStartedAt = 0;
  private lastNoticeSize = "";

  constructor(private readonly deps: PillDeps) {
    this.doc = deps.document;
    this.host = deps.host;
    this.clock = deps.clock;
    const byId = (id: string): HTMLElement => {
      const found = this.doc.getElementById(id);
      if (!found) throw new Error(`pill.html has no #${id}`);
      return found;
    };
    this.el = {
      pill: byId("pill"),
      updateDot: byId("updateDot"),
      wave: byId("wave"),
      stream: byId("stream"),
      mic: byId("mic"),
      gear: byId("gear"),
      notice: byId("notice"),
      noticeX: byId("noticeX"),
      noticeText: byId("noticeText"),
      noticeLink: byId("noticeLink"),
      noticeLoader: byId("noticeLoader"),
      menu: byId("menu"),
      modeList: byId("modeList"),
      openSettings: byId("openSettings"),
      openClipboard: byId("openClipboard"),
    };
    // Until the guard's end, the page's own enter and leave events are the best knowledge of the pointer.
    this.pointerInside = deps.pointerInside ?? (() => this.pointerSeenInside);
  }

  /** Builds the bars, wires the controls and listeners and announces the page. */
  start(): void {
    this.applyScale();
    this.setBarCount(BARS_AT_REST);
    this.wireControls();
    this.wireListeners();
    for (const ms of LOAD_ANNOUNCE_MS) this.clock.setTimeout(() => this.announce(), ms);
  }

  /** One physical pixel in CSS pixels, for the style sheet; again whenever the ratio changes. */
  applyScale(): void {
    const ratio = this.deps.pixelRatio() || 1;
    this.doc.documentElement.style.setProperty("--u", `${1 / ratio}px`);
  }

  private announce(): void {
    this.send("pill-ready");
    this.send("pill-update-request");
  }

  // Every failure of the page's own calls is ignored: the pill has nobody to tell.
  private send(event: Exclude<SendableBy<"pill">, "pill-set-mode">): void {
    this.ignore(this.host.emit(event));
  }

  private wireControls(): void {
    const { pill, updateDot, wave, mic, gear, notice, noticeX, noticeLink, modeList, openSettings, openClipboard } = this.el;
    const root = this.doc.documentElement;
    root.addEventListener("mouseenter", () => this.pointer(true));
    root.addEventListener("mouseleave", () => this.pointer(false));

    wave.addEventListener("mouseenter", () => this.ignore(this.host.invoke("set_pill_no_drag", { noDrag: false })));
    wave.addEventListener("mouseleave", () => this.ignore(this.host.invoke("set_pill_no_drag", { noDrag: true })));

    pill.addEventListener("click", () => {
      if (this.state.isListening || this.state.isStarting) this.send("pill-dictate-toggle");
    });
    // The controls inside the bar act alone: their clicks never reach the bar's.
    mic.addEventListener("click", (e) => {
      e.stopPropagation();
      this.send("pill-dictate-toggle");
    });
    updateDot.addEventListener("click", (e) => {
      e.stopPropagation();
      this.send("pill-install-update");
    });
    gear.addEventListener("click", (e) => {
      e.stopPropagation();
      this.setMenuOpen(!this.state.menuOpen);
    });
    gear.addEventListener("keydown", (e) => {
      if (e.key !== "Enter" && e.key !== " ") return;
      e.preventDefault();
      this.setMenuOpen(!this.state.menuOpen);
    });

    openSettings.addEventListener("click", () => {
      this.setMenuOpen(false);
      this.send("pill-open-settings");
    });
    openClipboard.addEventListener("click", () => {
      this.setMenuOpen(false);
      // Its failure is left to the page's error hooks, as the command's callers expect.
      void this.host.invoke("toggle_clipboard_panel");
    });
    modeList.addEventListener("change", (e) => {
      const input = e.target as HTMLInputElement | null;
      if (!input || input.name !== "defaultMode") return;
      this.ignore(this.host.emit("pill-set-mode", input.value));
      this.setMenuOpen(false);
    });

    noticeX.addEventListener("click", () => this.closeNotice());
    noticeLink.addEventListener("click", () => {
      if (this.noticeAction === "settings") this.send("pill-open-settings");
      else if (this.noticeAction === "url") this.ignore(this.host.invoke("open_url", { url: this.noticeUrl }));
      this.closeNotice();
    });
    notice.addEventListener("mouseenter", () => this.pauseNotice());
    notice.addEventListener("mouseleave", () => this.resumeNotice());
  }

  private wireListeners(): void {
    const on = <E extends EventName>(event: E, handler: (payload: unknown) => void): void => {
      // A listener that cannot be installed is left out; the rest still work.
      this.host.listen(event, (e) => handler(e.payload)).catch(() => undefined);
    };
    on("pill-state", (p) => this.onState(p));
    on("pill-level", (p) => this.onLevel(p));
    on("pill-delta", (p) => {
      this.state.liveText = text(p);
      this.report();
      this.renderStream();
    });
    on("pill-queued", () => this.flash());
    on("pill-label", (p) => this.onLabel(p));
    on("pill-notice", (p) => this.showNotice(p));
    on("pill-mode-roster", (p) => this.onRoster(p));
    on("pill-update", (p) => this.onUpdate(p));
    on("pill-menu-placement", (p) => {
      this.doc.body.dataset["menuPlacement"] = p === "up" ? "up" : "down";
    });
    on("pill-menu-dismiss", () => {
      if (this.state.menuOpen) this.setMenuOpen(false);
    });
  }

  private ignore(call: Promise<unknown>): void {
    call.catch(() => undefined);
  }

  // --- state reporting -----------------------------------------------------------

  /** Tells the backend the visual state when it changed (or, with `force`, the tall state's new size). */
  report(force = false): void {
    const next = visualState(this.state);
    if (next === this.reportedState && !force) return;
    this.reportedState = next;
    this.el.pill.dataset["state"] = next;
    this.el.mic.title = this.state.isListening || this.state.isStarting ? "Stop dictation" : "Start dictation";
    if (next === "menu" || next === "notice") {
      const size = this.measure(next === "menu" ? this.el.menu : this.el.notice);
      if (next === "notice") this.lastNoticeSize = `${size.menuWidth}x${size.menuHeight}`;
      this.ignore(this.host.invoke("set_pill_visual_state", { state: next, ...size }));
    } else {
      this.ignore(this.host.invoke("set_pill_visual_state", { state: next }));
    }
    this.lastStateSentAt = this.clock.now();
  }

  private measure(box: HTMLElement): { menuHeight: number; menuWidth: number } {
    const rect = box.getBoundingClientRect();
    const ratio = this.deps.pixelRatio() || 1;
    return { menuHeight: physical(rect.height, ratio), menuWidth: physical(rect.width, ratio) };
  }

  // --- hover -----------------------------------------------------------------------

  private pointer(inside: boolean): void {
    this.pointerSeenInside = inside;
    const guardEnds = this.lastStateSentAt + HOVER_GUARD_MS;
    if (this.clock.now() < guardEnds) {
      // The window was just resized under the cursor: the event may be the
      // resize's, not the user's. Look again once the guard is over.
      if (this.hoverRecheck === null) {
        this.hoverRecheck = this.clock.setTimeout(() => {
          this.hoverRecheck = null;
          this.pointer(this.pointerInside());
        }, guardEnds - this.clock.now());
      }
      return;
    }
    if (this.state.hovered === inside) return;
    this.state.hovered = inside;
    this.report();
  }

  // --- dictation -------------------------------------------------------------------

  private onState(payload: unknown): void {
    const phase = text(payload);
    const wasFinishing = this.state.isFinishing;
    const wasDictating = this.state.isListening || this.state.isStarting;
    this.state.isListening = phase === "listening";
    this.state.isStarting = phase === "starting";
    this.state.isFinishing = phase === "finishing";
    const dictating = this.state.isListening || this.state.isStarting;
    if (dictating && this.state.noticeShown && !this.noticePersist) this.hideNotice();
    if (dictating !== wasDictating) this.setBarCount(dictating ? BARS_DICTATING : BARS_AT_REST);
    if (this.state.isFinishing !== wasFinishing) {
      this.state.liveText = "";
      this.renderStream();
    }
    this.report();
  }

  private onLevel(payload: unknown): void {
    if (!this.state.isListening) return;
    const level = typeof payload === "number" && Number.isFinite(payload) ? payload : 0;
    this.levels.push(level);
    this.levels.shift();
    this.drawBars();
  }

  private setBarCount(count: number): void {
    this.levels = new Array<number>(count).fill(0);
    const bars = Array.from({ length: count }, () => element(this.doc, "i", { class: "bar" }));
    this.el.wave.replaceChildren(...bars);
    this.drawBars();
  }

  private drawBars(): void {
    const bars = this.el.wave.children;
    this.levels.forEach((level, i) => {
      const bar = bars[i] as HTMLElement | undefined;
      bar?.style.setProperty("--h", String(barHeight(level)));
    });
  }

  private onLabel(payload: unknown): void {
    this.state.caption = text(payload);
    if (this.captionTimer !== null) this.clock.clearTimeout(this.captionTimer);
    this.captionTimer = null;
    if (this.state.caption !== "") {
      this.captionTimer = this.clock.setTimeout(() => {
        this.captionTimer = null;
        this.state.caption = "";
        this.report();
        this.renderStream();
      }, CAPTION_MS);
    }
    this.report();
    this.renderStream();
  }

  /**
   * The stream line: the caption, else the live text, scrolled so that its
   * newest words show. Called after `report`: a line still hidden by the
   * previous state has no width to scroll.
   */
  private renderStream(): void {
    const stream = this.el.stream;
    stream.textContent = this.state.caption !== "" ? this.state.caption : this.state.liveText;
    const view = this.doc.defaultView;
    const rtl = view ? view.getComputedStyle(stream).direction === "rtl" : false;
    stream.scrollLeft = rtl ? -stream.scrollWidth : stream.scrollWidth;
  }

  private flash(): void {
    const pill = this.el.pill;
    pill.classList.remove("flash");
    // Restarts the glow when a flash is already under way.
    void pill.offsetWidth;
    pill.classList.add("flash");
    if (this.flashTimer !== null) this.clock.clearTimeout(this.flashTimer);
    this.flashTimer = this.clock.setTimeout(() => {
      this.flashTimer = null;
      pill.classList.remove("flash");
    }, QUEUED_FLASH_MS);
  }

  // --- menu ------------------------------------------------------------------------

  setMenuOpen(open: boolean): void {
    if (this.state.menuOpen === open) return;
    this.state.menuOpen = open;
    this.el.menu.hidden = !open;
    this.report();
    this.ignore(this.host.invoke("set_pill_menu_open", { open }));
    if (open) this.send("pill-ready");
  }

  private onRoster(payload: unknown): void {
    const roster = record(payload);
    if (!Array.isArray(roster["modes"])) return;
    const modes: RosterEntry[] = [];
    for (const entry of roster["modes"] as unknown[]) {
      const mode = record(entry);
      const id = text(mode["id"]);
      if (id === "") continue;
      modes.push({ id, label: text(mode["label"]) || id });
    }
    this.roster = { currentMode: text(roster["currentMode"]) || DEFAULT_MODE, modes };
    this.renderModes();
    if (this.state.menuOpen) this.report(true);
  }

  private renderModes(): void {
    const rows = this.roster.modes.map((mode) => {
      const input = element(this.doc, "input", { type: "radio", name: "defaultMode", value: mode.id });
      input.checked = mode.id === this.roster.currentMode;
      return element(this.doc, "label", { class: "mode" }, [input, element(this.doc, "span", { text: mode.label })]);
    });
    this.el.modeList.replaceChildren(...rows);
  }

  // --- update dot ------------------------------------------------------------------

  private onUpdate(payload: unknown): void {
    const update = record(payload);
    this.updateAvailable = update["available"] === true;
    if (typeof update["version"] === "string") this.updateVersion = update["version"];
    this.el.pill.dataset["update"] = this.updateAvailable ? "1" : "0";
    const tip = this.updateVersion !== "" ? `Mirevo ${this.updateVersion} is ready - click to update` : "Update available - click to update";
    this.el.updateDot.title = tip;
    this.el.updateDot.setAttribute("aria-label", tip);
  }

  // --- notice card -----------------------------------------------------------------

  private showNotice(payload: unknown): void {
    const notice = record(payload);
    const action = notice["action"];
    const url = notice["url"];
    this.noticeAction = action === "settings" ? "settings" : typeof url === "string" ? "url" : null;
    this.noticeUrl = this.noticeAction === "url" ? (url as string) : "";
    this.noticePersist = notice["persist"] === true;
    this.el.noticeText.textContent = text(notice["text"]);
    const linkLabel = text(notice["linkLabel"]);
    this.el.noticeLink.textContent = linkLabel;
    this.el.noticeLink.hidden = linkLabel === "" || this.noticeAction === null;

    this.state.caption = "";
    if (this.captionTimer !== null) this.clock.clearTimeout(this.captionTimer);
    this.captionTimer = null;
    this.renderStream();

    const wasShown = this.state.noticeShown;
    this.state.noticeShown = true;
    this.el.notice.hidden = false;
    this.restartCountdown();
    if (wasShown && this.reportedState === "notice") {
      // A new text may make another card size: the window follows it.
      const size = this.measure(this.el.notice);
      if (`${size.menuWidth}x${size.menuHeight}` !== this.lastNoticeSize) this.report(true);
    } else {
      this.report();
    }
  }

  private restartCountdown(): void {
    const loader = this.el.noticeLoader;
    loader.classList.remove("running", "paused");
    void loader.offsetWidth;
    loader.classList.add("running");
    this.noticeRemaining = NOTICE_MS;
    this.startNoticeTimer();
  }

  private startNoticeTimer(): void {
    if (this.noticeTimer !== null) this.clock.clearTimeout(this.noticeTimer);
    this.noticeStartedAt = this.clock.now();
    this.noticeTimer = this.clock.setTimeout(() => {
      this.noticeTimer = null;
      this.closeNotice();
    }, this.noticeRemaining);
  }

  private pauseNotice(): void {
    if (!this.state.noticeShown || this.noticeTimer === null) return;
    this.clock.clearTimeout(this.noticeTimer);
    this.noticeTimer = null;
    this.noticeRemaining = Math.max(0, this.noticeRemaining - (this.clock.now() - this.noticeStartedAt));
    this.el.noticeLoader.classList.add("paused");
  }

  private resumeNotice(): void {
    if (!this.state.noticeShown || this.noticeTimer !== null) return;
    this.el.noticeLoader.classList.remove("paused");
    this.startNoticeTimer();
  }

  private hideNotice(): void {
    if (this.noticeTimer !== null) this.clock.clearTimeout(this.noticeTimer);
    this.noticeTimer = null;
    this.state.noticeShown = false;
    this.noticePersist = false;
    this.el.notice.hidden = true;
    this.el.noticeLoader.classList.remove("running", "paused");
  }

  closeNotice(): void {
    if (!this.state.noticeShown) return;
    this.hideNotice();
    this.report();
  }
}
