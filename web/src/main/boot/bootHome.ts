// The Home page's own controls, wired by the boot: the try pill with its
// mirror of the floating pill, the microphone card's button and the
// Diagnostics page's test paste.

import { bindingInForce, micErrorText } from "../shared/definitions";
import { micErrorKind } from "../dictation/micInputs";
import type { BootContext, BootController, BootMedia, Report } from "./bootTypes";
import { byId, element, type PageElements, type PageId } from "../shared/dom";

export const TRY_BARS = { listening: 7, other: 3 } as const;

/** The height of one bar of the try pill's wave for a level of 0 to 1. */
export function tryBarHeight(level: number): number {
  return 3 + 8 * Math.min(1, 2.6 * Math.sqrt(level));
}

function required<I extends PageId>(doc: Document, id: I): PageElements[I] {
  const el = byId(doc, id);
  if (!el) throw new Error(`the main window has no #${id}`);
  return el;
}

function isPermissionRefusal(error: unknown): boolean {
  return typeof DOMException !== "undefined" && error instanceof DOMException && error.name === "NotAllowedError";
}

/** Shows why the microphone could not be opened; a refusal by the user is no fault. */
export function showMicFailure(reportFault: Report, ui: { micMessage(text: string): void }, error: unknown, source: string): void {
  ui.micMessage(micErrorText(micErrorKind(error)));
  if (!isPermissionRefusal(error)) reportFault(error, source);
}

/** The try pill copies the floating pill's look from the controller's page events. */
export class TryPillMirror {
  private levels: number[] = [];

  constructor(private readonly pill: HTMLElement | null) {}

  onState(phase: unknown): void {
    const pill = this.pill;
    if (!pill) return;
    const state = phase === "listening" || phase === "finishing" ? phase : "idle";
    if (pill.dataset["state"] === state) return;
    pill.dataset["state"] = state;
    const count = state === "listening" ? TRY_BARS.listening : TRY_BARS.other;
    this.levels = new Array<number>(count).fill(0);
    const wave = this.wave();
    if (!wave) return;
    const doc = pill.ownerDocument;
    wave.replaceChildren(...this.levels.map(() => element(doc, "i")));
    this.paint();
  }

  onLevel(level: unknown): void {
    if (!this.pill || this.pill.dataset["state"] !== "listening" || this.levels.length === 0) return;
    const value = typeof level === "number" && Number.isFinite(level) ? Math.min(1, Math.max(0, level)) : 0;
    this.levels.push(value);
    this.levels.splice(0, this.levels.length - this.wave()!.children.length);
    this.paint();
  }

  private wave(): HTMLElement | null {
    return this.pill?.querySelector<HTMLElement>(".try-wave") ?? null;
  }

  private paint(): void {
    const bars = this.wave()?.children ?? [];
    for (let i = 0; i < bars.length; i++) {
      (bars[i] as HTMLElement).style.height = `${tryBarHeight(this.levels[i] ?? 0)}px`;
    }
  }
}

/** What the Home page's controls reach of the boot. */
export type HomeContext = Pick<BootContext, "state" | "document" | "host" | "log" | "reportFault" | "touchActivity" | "settingsStore" | "openTab">;

export interface HomeDeps {
  ctx: HomeContext;
  controller: BootController;
  media: BootMedia;
  ui: { micGranted(): void; micMessage(text: string): void };
  noteMicGranted(): void;
}

/** The Home page's own controls: the try pill, its mirror, the microphone button and the test paste. */
export async function wireHome(d: HomeDeps): Promise<void> {
  const { ctx, controller } = d;
  const doc = ctx.document;
  const micBtn = required(doc, "micBtn");
  const testBtn = required(doc, "testBtn");
  const tryPill = byId(doc, "tryPill");
  const tryBox = byId(doc, "tryBox");

  if (tryPill) {
    // The try box keeps the focus, so the words land in it through the real typing path.
    tryPill.addEventListener("pointerdown", (e) => e.preventDefault());
    tryPill.addEventListener("click", () => {
      ctx.touchActivity();
      if (controller.busy) {
        controller.onUp("ui").catch((error: unknown) => ctx.reportFault(error, "desktop.tryPill"));
        return;
      }
      tryBox?.focus();
      controller.onDown("toggle").catch((error: unknown) => ctx.reportFault(error, "desktop.tryPill"));
    });
  }
  byId(doc, "tryGear")?.addEventListener("click", (e) => {
    e.stopPropagation();
    ctx.openTab("settings");
  });

  const mirror = new TryPillMirror(tryPill);
  await ctx.host.listen("pill-state", (e) => mirror.onState(e.payload));
  await ctx.host.listen("pill-level", (e) => mirror.onLevel(e.payload));

  micBtn.addEventListener("click", () => {
    d.media.probeMic().then(
      () => {
        d.ui.micGranted();
        ctx.state.micAccessGranted = true;
        d.noteMicGranted();
        const row = byId(doc, "micRow");
        if (row) row.style.display = "none";
        const hold = bindingInForce("hold", ctx.state.settings.hotkey);
        const toggle = bindingInForce("toggle", ctx.state.settings.hotkey_toggle);
        ctx.log(`mic granted, hold ${hold} anywhere to dictate (${toggle} = hands-free)`);
        controller.prewarmMic().catch((error: unknown) => ctx.reportFault(error, "desktop.prewarmMic"));
        void ctx.settingsStore.storeSettings(ctx.state.settings);
      },
      (error: unknown) => showMicFailure(ctx.reportFault, d.ui, error, "desktop.micGrant"),
    );
  });
  testBtn.addEventListener("click", () => {
    controller.testPaste().catch((error: unknown) => ctx.reportFault(error, "desktop.testPaste"));
  });
}
