// The "New transcription" card: the drop zone and its file chooser; once a
// file is chosen, its name, size and length, what it costs against the
// balance, and either the output and correction pickers with Transcribe or,
// when the balance falls short, a smaller file and the plan page.

import type { AppSettings } from "../shared/definitions";
import { element } from "../shared/dom";
import { Pickers, button, clockIcon, svgIcon, uploadIcon, type Choice } from "./transcriptionElements";
import {
  correctionChoices,
  costLine,
  costNote,
  coversFile,
  estimateCost,
  fileLine,
  outputChoices,
  transcriptionLimits,
} from "./transcriptionIntake";
import type { TranscribeState } from "./transcriptionJobs";

export interface NewCardDeps {
  document: Document;
  state: TranscribeState;
  /** The named styles a rewrite may take. */
  styles(): readonly Choice[];
  chooseFile(file: File): void;
  transcribe(): void;
  /** Opens the portal's plan page in the browser. */
  openPlan(): Promise<void>;
  reportFault(error: unknown, source: string, metadata?: Record<string, unknown>): void;
}

/** The named styles of the settings, after the neutral one. */
export function stylesOf(settings: Pick<AppSettings, "ai_modes">): Choice[] {
  return [{ id: "", label: "Neutral polish" }, ...settings.ai_modes.map((m) => ({ id: m.id, label: m.name }))];
}

export class NewTranscriptionCard {
  readonly element: HTMLElement;
  private readonly deps: NewCardDeps;
  private readonly body: HTMLElement;
  private readonly noteEl: HTMLElement;
  private readonly chooser: HTMLInputElement;
  private readonly pickers: Pickers;
  private costEl: HTMLElement | null = null;
  private costNoteEl: HTMLElement | null = null;
  private fileMetaEl: HTMLElement | null = null;
  /** Whether the card was last drawn with the balance covering the file; null with no file. */
  private drawnAffordable: boolean | null = null;

  constructor(deps: NewCardDeps) {
    this.deps = deps;
    const doc = deps.document;
    const chooser = element(doc, "input", { type: "file", accept: "audio/*,video/*", hidden: true });
    chooser.addEventListener("change", () => {
      const file = chooser.files?.[0];
      chooser.value = "";
      if (file) deps.chooseFile(file);
    });
    this.chooser = chooser;
    this.element = element(doc, "div", { class: "card" });
    this.body = element(doc, "div");
    this.noteEl = element(doc, "p", { class: "tx-note", role: "status" });
    this.element.append(element(doc, "div", { class: "cardtitle", text: "New transcription" }), this.body, this.noteEl, chooser);
    this.pickers = new Pickers(doc);
  }

  /** The line under the card: why a start failed, or what the last read said. */
  note(text: string): void {
    this.noteEl.textContent = text;
  }

  draw(): void {
    const { state, document: doc } = this.deps;
    this.pickers.forget();
    this.costEl = this.costNoteEl = this.fileMetaEl = null;
    this.body.replaceChildren();
    const file = state.file;
    if (!file) {
      this.drawnAffordable = null;
      this.body.append(this.dropZone());
      return;
    }
    const canPay = coversFile(state);
    this.drawnAffordable = canPay;
    const cost = estimateCost(state.durationSec);
    const name = element(doc, "div", { class: "tx-file-name", dir: "auto", text: file.name });
    this.fileMetaEl = element(doc, "div", { class: "tx-file-meta", text: fileLine(file.size, state.durationSec) });
    const remove = button(doc, "Remove", "ghost", () => {
      state.file = null;
      state.durationSec = null;
      this.draw();
    });
    const fileRow = element(doc, "div", { class: "tx-file" }, [name, this.fileMetaEl, element(doc, "div", {}, [remove])]);
    this.costEl = element(doc, "div", { class: "tx-cost" }, [
      svgIcon(doc, clockIcon, 14),
      element(doc, "span", { text: costLine(cost, state.balance, state.unlimited) }),
    ]);
    const n = costNote(cost, state.balance, state.unlimited);
    this.costNoteEl = element(doc, "div", { class: n.warn ? "tx-warn" : "meta", text: n.text });
    this.body.append(fileRow, this.costEl, this.costNoteEl);
    this.body.append(...(canPay ? this.choices() : [this.shortActions()]));
  }

  /** The file's length or the balance changed: the texts follow, or the card is drawn again when it can pay no longer (or now can). */
  updateCostTexts(): void {
    const state = this.deps.state;
    if (!state.file) return;
    if (this.drawnAffordable !== coversFile(state)) {
      this.draw();
      return;
    }
    const cost = estimateCost(state.durationSec);
    if (this.fileMetaEl) this.fileMetaEl.textContent = fileLine(state.file.size, state.durationSec);
    if (this.costEl) this.costEl.lastChild!.textContent = costLine(cost, state.balance, state.unlimited);
    if (this.costNoteEl) {
      const n = costNote(cost, state.balance, state.unlimited);
      this.costNoteEl.textContent = n.text;
      this.costNoteEl.className = n.warn ? "tx-warn" : "meta";
    }
  }

  private dropZone(): HTMLElement {
    const doc = this.deps.document;
    const drop = element(doc, "div", { class: "tx-drop", tabindex: "0", role: "button" }, [
      svgIcon(doc, uploadIcon, 28),
      element(doc, "div", { class: "tx-drop-title", text: "Add a file to transcribe" }),
      element(doc, "div", { class: "meta", text: "Drop an audio or video file here, or click to choose. Up to 200 MB." }),
    ]);
    drop.addEventListener("click", () => this.chooser.click());
    drop.addEventListener("keydown", (event) => {
      if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        this.chooser.click();
      }
    });
    drop.addEventListener("dragover", (event) => {
      event.preventDefault();
      drop.classList.add("drag");
    });
    drop.addEventListener("dragleave", () => drop.classList.remove("drag"));
    drop.addEventListener("drop", (event) => {
      event.preventDefault();
      drop.classList.remove("drag");
      const dropped = event.dataTransfer?.files[0];
      if (dropped) this.deps.chooseFile(dropped);
    });
    return drop;
  }

  /** The pickers and Transcribe, for a file the balance covers. */
  private choices(): HTMLElement[] {
    const { document: doc, state } = this.deps;
    const choices = element(doc, "div", { class: "tx-choices" });
    choices.append(
      this.pickers.picker("Output", outputChoices, state.mode, (id) => {
        state.mode = id;
        this.draw();
      }),
      this.pickers.picker("LLM correction", correctionChoices, state.correction, (id) => {
        if (id !== state.correction) state.styleId = "";
        state.correction = id;
        this.draw();
      }),
    );
    if (state.correction === "rewrite") {
      choices.append(
        this.pickers.picker("Style", this.deps.styles(), state.styleId, (id) => {
          state.styleId = id;
          this.draw();
        }),
      );
    }
    return [choices, button(doc, "Transcribe", "primary", () => this.deps.transcribe())];
  }

  /** A smaller file (with enough left to be worth it) or the plan page, for a file the balance does not cover. */
  private shortActions(): HTMLElement {
    const { document: doc, state } = this.deps;
    const actions = element(doc, "div", { class: "tx-choices" });
    if (state.balance >= transcriptionLimits.smallerFileFromBalance) {
      actions.append(button(doc, "Pick a smaller file", "ghost", () => this.chooser.click()));
    }
    actions.append(
      button(doc, "Upgrade my plan", "primary", () => {
        this.deps.openPlan().catch((error: unknown) => this.deps.reportFault(error, "desktop.openPlan"));
      }),
    );
    return actions;
  }
}
