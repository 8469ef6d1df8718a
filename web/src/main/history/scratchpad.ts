// The scratchpad: a pad in the main window that can take the dictations in
// place of the application in front. Its text survives restarts; whether it
// takes the dictations does not (every start sends them to the apps again).

import type { Report } from "../account/portal";
import { byId } from "../shared/dom";

export const scratchpadKey = "lm-scratchpad";

export const scratchpadTexts = Object.freeze({
  armed: "Dictations land in this pad, nothing is pasted into other apps.",
  disarmed: "Dictations go to whatever app you are typing in.",
});

export interface ScratchpadDeps {
  document: Document;
  storage: Pick<Storage, "getItem" | "setItem">;
  writeClipboard: (text: string) => Promise<void>;
  log: (line: string) => void;
  report: Report;
}

/** The pad's text after a dictation: the old text without trailing blanks, one blank, the new text trimmed. */
export function appendedText(pad: string, text: string): string {
  const kept = pad.trimEnd();
  const added = text.trim();
  return kept === "" ? added : `${kept} ${added}`;
}

export class ScratchpadPage {
  private armed = false;
  private readonly deps: ScratchpadDeps;

  constructor(deps: ScratchpadDeps) {
    this.deps = deps;
  }

  /** Whether the pad takes the dictations in place of the application in front. */
  isScratchpadArmed(): boolean {
    return this.armed;
  }

  setScratchpadArmed(on: boolean): void {
    const doc = this.deps.document;
    this.armed = on;
    const control = this.armSwitch();
    if (control) control.checked = on;
    const state = byId(doc, "scratchState");
    if (state) state.textContent = on ? scratchpadTexts.armed : scratchpadTexts.disarmed;
  }

  initScratchpad(): void {
    const { deps } = this;
    const doc = deps.document;
    const box = this.pad();
    if (box) {
      try {
        box.value = deps.storage.getItem(scratchpadKey) ?? "";
      } catch (error) {
        deps.report(error, "desktop.scratchpadLoad");
      }
      box.addEventListener("input", () => this.store(box.value));
      byId(doc, "scratchCopy")?.addEventListener("click", () => {
        const text = box.value.trim();
        if (text === "") return;
        deps.writeClipboard(text).then(
          () => deps.log("scratchpad copied to clipboard"),
          (error: unknown) => deps.report(error, "desktop.scratchpadCopy"),
        );
      });
      byId(doc, "scratchClear")?.addEventListener("click", () => {
        if (box.value === "") return;
        box.value = "";
        this.store("");
        deps.log("scratchpad cleared");
      });
    }
    const control = this.armSwitch();
    control?.addEventListener("change", () => this.setScratchpadArmed(control.checked));
    this.setScratchpadArmed(false);
  }

  appendToScratchpad(text: string): void {
    const box = this.pad();
    if (!box) return;
    box.value = appendedText(box.value, text);
    this.store(box.value);
    this.deps.log(`scratchpad: +${text.trim().length} chars`);
  }

  /** Sign-out: the pad's text is the account's words; it goes, here and in storage, and the pad no longer takes dictations. */
  clearScratchpad(): void {
    const box = this.pad();
    if (box) box.value = "";
    this.store("");
    this.setScratchpadArmed(false);
  }

  private pad(): HTMLTextAreaElement | null {
    return byId(this.deps.document, "scratchPad");
  }

  private armSwitch(): HTMLInputElement | null {
    return byId(this.deps.document, "scratchArm");
  }

  private store(text: string): void {
    try {
      this.deps.storage.setItem(scratchpadKey, text);
    } catch (error) {
      this.deps.report(error, "desktop.scratchpadSave");
    }
  }
}
