// The Transcriptions page: the user drops an audio or video file, sees its
// length and what it will cost, picks the output and the correction, and
// starts a job on the portal. The file goes straight to storage; the portal
// transcribes it in the background while the page polls the list, shows the
// progress (and whether the job looks slow or stuck), allows a cancel early
// on, and shows the result with Copy and, for audio, Play.
//
// The page puts its parts together over one state (`TranscribeState`):
//
//   transcriptionIntake.ts      the choices, the bounds, the cost and labels of a file, its length
//   transcriptionJobs.ts        the state, the upload and the job polling
//   transcriptionNewCard.ts     the "New transcription" card
//   transcriptionProgress.ts    the card of the job in view, with its result
//   transcriptionCancel.ts      the dialog before a cancel
//   transcriptionList.ts        "Your transcriptions"
//   transcriptionElements.ts    the elements they draw with

import type { AppSettings } from "../shared/definitions";
import { CancelDialog } from "./transcriptionCancel";
import type { Choice } from "./transcriptionElements";
import { TranscriptionJobs, finished, initialTranscribeState, type TranscribeState } from "./transcriptionJobs";
import { TranscriptionList } from "./transcriptionList";
import { NewTranscriptionCard, stylesOf } from "./transcriptionNewCard";
import type { TranscriptionPortal } from "./transcriptionPortal";
import { TranscriptionProgress } from "./transcriptionProgress";

export interface TranscriptionsDeps {
  document: Document;
  portal: TranscriptionPortal;
  /** The file's length in seconds from its metadata, or null. */
  probeDuration(file: File): Promise<number | null>;
  copyText(text: string): Promise<void>;
  /** Opens the portal's plan page in the browser. */
  openPlan(): Promise<void>;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  now(): number;
  reportFault(error: unknown, source: string, metadata?: Record<string, unknown>): void;
}

/** The page's parts, made the first time it is opened. */
interface Drawn {
  root: HTMLElement;
  card: NewTranscriptionCard;
  progress: TranscriptionProgress;
  list: TranscriptionList;
}

export class TranscriptionsPage {
  readonly state: TranscribeState = initialTranscribeState();
  private readonly deps: TranscriptionsDeps;
  private readonly jobs: TranscriptionJobs;
  private styles: Choice[] = stylesOf({ ai_modes: [] });
  private drawn: Drawn | null = null;

  constructor(deps: TranscriptionsDeps) {
    this.deps = deps;
    this.jobs = new TranscriptionJobs({
      portal: deps.portal,
      setTimeout: (run, ms) => deps.setTimeout(run, ms),
      reportFault: (error, source, metadata) => deps.reportFault(error, source, metadata),
      state: this.state,
      view: {
        note: (text) => this.drawn?.card.note(text),
        drawNewCard: () => this.drawn?.card.draw(),
        drawProgress: () => this.drawn?.progress.draw(),
        drawList: () => this.drawn?.list.draw(),
        updateCostTexts: () => this.drawn?.card.updateCostTexts(),
      },
    });
  }

  /** Takes the named styles of the settings; the choices themselves last for the page's life. */
  initTranscriptions(settings: Pick<AppSettings, "ai_modes">): void {
    this.styles = stylesOf(settings);
  }

  /** Runs each time the page is opened: builds it once, draws it, refreshes the list. */
  async showTranscriptions(): Promise<void> {
    const drawn = this.build();
    if (!drawn) return;
    drawn.card.draw();
    drawn.list.draw();
    drawn.progress.draw();
    await this.jobs.refresh();
  }

  /** A file handed to the page, as the drop zone and its chooser do. */
  chooseFile(file: File): void {
    const state = this.state;
    state.file = file;
    state.durationSec = null;
    state.active = null;
    state.uploadPct = null;
    this.drawn?.card.draw();
    this.drawn?.progress.draw();
    this.deps
      .probeDuration(file)
      .catch(() => null)
      .then((length) => {
        if (state.file !== file) return;
        state.durationSec = length;
        this.drawn?.card.updateCostTexts();
      })
      .catch((error: unknown) => this.deps.reportFault(error, "desktop.transcribe.probe"));
  }

  /** Reads the list and the balance again. */
  refresh(): Promise<void> {
    return this.jobs.refresh();
  }

  private openJob(id: string): void {
    const job = this.state.jobs.find((j) => j.id === id);
    if (!job || !this.drawn) return;
    this.state.active = job;
    this.drawn.root.closest("section")?.scrollIntoView?.({ block: "start" });
    this.drawn.progress.draw();
    if (!finished.has(job.status)) this.jobs.startPolling();
  }

  private build(): Drawn | null {
    if (this.drawn) return this.drawn;
    const { deps, state } = this;
    const doc = deps.document;
    const root = doc.getElementById("transcribeBody");
    if (!root) return null;
    const reportFault = (error: unknown, source: string, metadata?: Record<string, unknown>) => deps.reportFault(error, source, metadata);
    const setTimeout = (run: () => void, ms: number) => deps.setTimeout(run, ms);
    const card = new NewTranscriptionCard({
      document: doc,
      state,
      styles: () => this.styles,
      chooseFile: (file) => this.chooseFile(file),
      transcribe: () => void this.jobs.transcribe(), // a failed start is shown in the note
      openPlan: () => deps.openPlan(),
      reportFault,
    });
    const cancel = new CancelDialog({
      document: doc,
      portal: deps.portal,
      refresh: () => this.jobs.refresh(),
      failed: (text) => progress.warn(text),
      reportFault,
    });
    const progress = new TranscriptionProgress({
      document: doc,
      state,
      now: () => deps.now(),
      portal: deps.portal,
      copyText: (text) => deps.copyText(text),
      setTimeout,
      reportFault,
      askCancel: (jobId) => cancel.open(jobId),
    });
    const list = new TranscriptionList({ document: doc, state, openJob: (id) => this.openJob(id) });
    root.replaceChildren(card.element, progress.element, list.element);
    this.drawn = { root, card, progress, list };
    return this.drawn;
  }
}
