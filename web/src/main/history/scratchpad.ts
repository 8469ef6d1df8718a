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

export function createScratchpad(deps: ScratchpadDeps) {
  const doc = deps.document;
  let armed = false;

  const pad = (): HTMLTextAreaElement | null => byId(doc, "scratchPad");
  const armSwitch = (): HTMLInputElement | null => byId(doc, "scratchArm");

  function store(text: string): void {
    try {
      deps.storage.setItem(scratchpadKey, text);
    } catch (error) {
      deps.report(error, "desktop.scratchpadSave");
    }
  }

  function setScratchpadArmed(on: boolean): void {
    armed = on;
    const control = armSwitch();
    if (control) control.checked = on;
    const state = byId(doc, "scratchState");
    if (state) state.textContent = on ? scratchpadTexts.armed : scratchpadTexts.disarmed;
  }

  function initScratchpad(): void {
    const box = pad();
    if (box) {
      try {
        box.value = deps.storage.getItem(scratchpadKey) ?? "";
      } catch (error) {
        deps.report(error, "desktop.scratchpadLoad");
      }
      box.addEventListener("input", () => store(box.value));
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
        store("");
        deps.log("scratchpad cleared");
      });
    }
    const control = armSwitch();
    control?.addEventListener("change", () => setScratchpadArmed(control.checked));
    setScratchpadArmed(false);
  }

  function appendToScratchpad(text: string): void {
    const box = pad();
    if (!box) return;
    box.value = appendedText(box.value, text);
    store(box.value);
    deps.log(`scratchpad: +${text.trim().length} chars`);
  }

  /** Sign-out: the pad's text is the account's words; it goes, here and in storage, and the pad no longer takes dictations. */
  function clearScratchpad(): void {
    const box = pad();
    if (box) box.value = "";
    store("");
    setScratchpadArmed(false);
  }

  return { initScratchpad, setScratchpadArmed, isScratchpadArmed: (): boolean => armed, appendToScratchpad, clearScratchpad };
}
