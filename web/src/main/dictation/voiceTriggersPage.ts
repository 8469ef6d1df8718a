// The Voice Triggers page: this computer's list of phrases that type a whole
// block of text when a dictation is exactly the phrase. The list lives on this
// device only (local storage, through `DeviceTriggers`).

import type { VoiceTrigger } from "../shared/definitions";
import { element } from "../shared/dom";
import { checkNewTrigger, type DeviceTriggers } from "./delivery";
import type { Timers } from "../../timers";

export const TRIGGER_TEXTS = {
  added: "Added.",
  empty: "No triggers yet. Save one, then say its phrase, alone, and the whole block types itself.",
  remove: "Remove",
  confirmRemove: "Really remove?",
} as const;

/** How long "Really remove?" waits for the second click. */
export const REMOVE_CONFIRM_MS = 4_000;
/** The longest block shown whole in the list. */
export const BLOCK_PREVIEW_CHARS = 160;

export interface VoiceTriggersElements {
  phrase: HTMLInputElement | HTMLTextAreaElement;
  block: HTMLInputElement | HTMLTextAreaElement;
  add: HTMLElement;
  status: HTMLElement;
  list: HTMLElement;
}

export interface VoiceTriggersDeps {
  triggers: DeviceTriggers;
  timers: Timers;
  log(line: string): void;
  reportFault(error: unknown, source: string): void;
}

function blockPreview(block: string): string {
  const chars = Array.from(block);
  return chars.length > BLOCK_PREVIEW_CHARS ? `${chars.slice(0, BLOCK_PREVIEW_CHARS).join("")}…` : block;
}

/** Loads the device list, wires the Add button and shows the list. */
export function mountVoiceTriggersPage(el: VoiceTriggersElements, deps: VoiceTriggersDeps): { render(): void } {
  const doc = el.list.ownerDocument;
  deps.triggers.load();

  const render = (): void => {
    el.list.replaceChildren();
    const list = deps.triggers.current();
    if (list.length === 0) {
      el.list.append(element(doc, "div", { class: "meta", text: TRIGGER_TEXTS.empty }));
      return;
    }
    for (const trigger of list) el.list.append(row(trigger));
  };

  const row = (trigger: VoiceTrigger): HTMLElement => {
    const phrase = element(doc, "div", { class: "htext", lang: "yi", dir: "auto", text: trigger.phrase });
    const block = element(doc, "div", { class: "meta trig-block", lang: "yi", dir: "auto", text: blockPreview(trigger.block) });
    const remove = element(doc, "button", { type: "button", class: "icon", text: TRIGGER_TEXTS.remove });
    const line = element(doc, "div", { class: "hrow" }, [phrase, block, remove]);
    let confirmTimer: unknown = null;
    remove.addEventListener("click", () => {
      if (remove.textContent !== TRIGGER_TEXTS.confirmRemove) {
        remove.textContent = TRIGGER_TEXTS.confirmRemove;
        confirmTimer = deps.timers.setTimeout(() => {
          confirmTimer = null;
          if (line.isConnected) remove.textContent = TRIGGER_TEXTS.remove;
        }, REMOVE_CONFIRM_MS);
        return;
      }
      if (confirmTimer !== null) deps.timers.clearTimeout(confirmTimer);
      try {
        // This very entry: two triggers may still share a phrase if the list was edited by hand.
        deps.triggers.save(deps.triggers.current().filter((t) => t !== trigger));
        render();
      } catch (error) {
        deps.reportFault(error, "desktop.triggerRemove");
      }
    });
    return line;
  };

  el.add.addEventListener("click", () => {
    const phrase = el.phrase.value;
    const block = el.block.value;
    const check = checkNewTrigger(phrase, block, deps.triggers.current());
    if ("error" in check) {
      el.status.textContent = check.error;
      return;
    }
    const list = [...deps.triggers.current(), { phrase: phrase.trim(), block: block.trim() }];
    deps.triggers.save(list);
    el.phrase.value = "";
    el.block.value = "";
    el.status.textContent = "warning" in check ? check.warning : TRIGGER_TEXTS.added;
    deps.log(`voice trigger added (${String(list.length)} on this device)`);
    render();
  });

  render();
  return { render };
}
