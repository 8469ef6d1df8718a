// The drop-down pickers of the main window (default output, microphone,
// named style and the Get started output): a button that shows the chosen
// value and toggles a list of options. A click outside the picker closes it.
//
// Markup: the picker's container has the id given; its button, value and list
// carry the same id followed by "Btn", "Value" and "List".

import type { AudioInput } from "../dictation/micInputs";
import { allInputsLoopback } from "../dictation/micInputs";
import { micErrorText } from "../shared/definitions";
import { byId, element } from "../shared/dom";

export interface PickerOption {
  id: string;
  label: string;
}

export interface PickerElements {
  root: HTMLElement | null;
  button: HTMLElement | null;
  value: HTMLElement | null;
  list: HTMLElement | null;
}

/** The Settings page's pickers, each drawn by the markup as `<id>`, `<id>Btn`, `<id>Value` and `<id>List`. */
type PickerId = "defaultModePicker" | "micPicker" | "stylePicker";

export function pickerElements(doc: Document, id: PickerId): PickerElements {
  return {
    root: byId(doc, id),
    button: byId(doc, `${id}Btn` as const),
    value: byId(doc, `${id}Value` as const),
    list: byId(doc, `${id}List` as const),
  };
}

export class Picker {
  private options: readonly PickerOption[] = [];

  constructor(
    private readonly doc: Document,
    readonly el: PickerElements,
    private readonly choose: (id: string) => void,
  ) {
    el.button?.addEventListener("click", (event) => {
      // The page's own outside-click handler must not close what this opens.
      event.stopPropagation();
      this.setOpen(!this.isOpen());
    });
    doc.addEventListener("click", (event) => {
      const root = el.root ?? el.button;
      if (root?.contains(event.target as Node | null)) return;
      this.setOpen(false);
    });
  }

  isOpen(): boolean {
    return this.el.list !== null && !this.el.list.hidden;
  }

  setOpen(open: boolean): void {
    if (this.el.list) this.el.list.hidden = !open;
    this.el.button?.setAttribute("aria-expanded", open ? "true" : "false");
  }

  /** Draws the options with `shownId` selected, and the value line with `shownText`. */
  draw(options: readonly PickerOption[], shownId: string | null, shownText: string): void {
    this.options = options;
    if (this.el.value) this.el.value.textContent = shownText;
    const list = this.el.list;
    if (!list) return;
    list.replaceChildren(
      ...options.map((option) => {
        const item = element(this.doc, "div", {
          class: "picker-opt",
          role: "option",
          "aria-selected": option.id === shownId ? "true" : "false",
          dir: "auto",
          "data-id": option.id,
          text: option.label,
        });
        item.addEventListener("click", (event) => {
          event.stopPropagation();
          this.setOpen(false);
          this.choose(option.id);
        });
        return item;
      }),
    );
  }

  optionCount(): number {
    return this.options.length;
  }
}

/** The entry a mode picker shows: the chosen one when listed, else the first; null for an empty roster. */
export function shownMode(options: readonly PickerOption[], chosen: string): PickerOption | null {
  return options.find((o) => o.id === chosen) ?? options[0] ?? null;
}

export const CHOOSE_OUTPUT = "Choose output";

export const MIC_TEXTS = {
  defaultOption: "Use my computer\u2019s default microphone",
  unnamed: (n: number) => `Microphone ${n}`,
  listFailed: "Could not read your microphone list, the default will be used.",
  notConnected: "The microphone you picked isn\u2019t connected, so the default is in use.",
  namesHidden: "Windows hides microphone names until you allow access once, so these fill in after your first dictation.",
  inUse: "Mirevo records from this microphone.",
} as const;

export interface MicChoice {
  options: PickerOption[];
  shownId: string;
  message: string;
  warn: boolean;
}

/** The microphone picker's options, shown value and message for the devices listed and the draft's choice. */
export function micChoice(inputs: readonly AudioInput[], chosenId: string): MicChoice {
  const options: PickerOption[] = [
    { id: "", label: MIC_TEXTS.defaultOption },
    ...inputs.map((input, i) => ({ id: input.deviceId, label: input.label || MIC_TEXTS.unnamed(i + 1) })),
  ];
  const listed = inputs.some((input) => input.deviceId === chosenId);
  const shownId = listed ? chosenId : "";
  if (chosenId !== "" && !listed) return { options, shownId, message: MIC_TEXTS.notConnected, warn: false };
  if (inputs.length > 0 && inputs.every((input) => input.label === "")) {
    return { options, shownId, message: MIC_TEXTS.namesHidden, warn: false };
  }
  if (allInputsLoopback(inputs)) return { options, shownId, message: micErrorText("loopback_only"), warn: true };
  return { options, shownId, message: MIC_TEXTS.inUse, warn: false };
}
