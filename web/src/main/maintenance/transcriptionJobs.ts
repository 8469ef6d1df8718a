// The page's state and its jobs on the portal: a chosen file signed, sent
// straight to storage with its progress, and committed as a job (once more
// after a short wait, since storage may not show a fresh upload at once); the
// list of jobs and the balance read again and again while a job runs, each
// wait longer than the last; and whether a running job looks slow or stuck.
// The drawing is the page's: this part says when to draw through `JobsView`.

import { coversFile, notEnoughText, transcriptionLimits } from "./transcriptionIntake";
import { TranscribeError, type JobList, type TranscribeRequest, type TranscriptionJob, type TranscriptionPortal } from "./transcriptionPortal";

export interface TranscribeState {
  file: File | null;
  durationSec: number | null;
  mode: string;
  correction: string;
  styleId: string;
  balance: number;
  unlimited: boolean;
  jobs: TranscriptionJob[];
  active: TranscriptionJob | null;
  uploading: boolean;
  uploadPct: number | null;
  polling: boolean;
}

export function initialTranscribeState(): TranscribeState {
  return {
    file: null,
    durationSec: null,
    mode: "yiddish",
    correction: "format",
    styleId: "",
    balance: 0,
    unlimited: false,
    jobs: [],
    active: null,
    uploading: false,
    uploadPct: null,
    polling: false,
  };
}

/** The statuses a job ends in. */
export const finished: ReadonlySet<string> = new Set(["done", "failed", "canceled"]);

/** The waits between the list reads while a job runs. */
export function nextPollDelay(previous: number): number {
  return Math.min(Math.round(previous * transcriptionLimits.pollGrowth), transcriptionLimits.maxPollMs);
}

export type StallVerdict = "ok" | "slow" | "stuck";

/** Remembers when a job's progress last moved. */
export class StallWatch {
  private jobId: string | null = null;
  private progress = -1;
  private since = 0;

  verdict(job: TranscriptionJob, now: number): StallVerdict {
    const progress = Math.round(job.progress ?? 0);
    if (job.id !== this.jobId || progress > this.progress) {
      this.jobId = job.id;
      this.progress = progress;
      this.since = now;
      return "ok";
    }
    if (job.status !== "processing") return "ok";
    const still = now - this.since;
    if (still >= transcriptionLimits.stuckMs) return "stuck";
    if (still >= transcriptionLimits.slowMs) return "slow";
    return "ok";
  }
}

/** What the page draws again when the jobs' state changes. */
export interface JobsView {
  /** The line under the "New transcription" card. */
  note(text: string): void;
  drawNewCard(): void;
  drawProgress(): void;
  drawList(): void;
  /** The balance changed: the chosen file's cost texts follow. */
  updateCostTexts(): void;
}

export interface JobsDeps {
  portal: Pick<TranscriptionPortal, "sign" | "upload" | "commit" | "list">;
  setTimeout(run: () => void, ms: number): unknown;
  reportFault(error: unknown, source: string, metadata?: Record<string, unknown>): void;
  state: TranscribeState;
  view: JobsView;
}

function detailOf(error: TranscribeError): string {
  return `${error.status ?? "?"} ${error.slug ?? ""}`.trim();
}

export class TranscriptionJobs {
  private readonly deps: JobsDeps;

  constructor(deps: JobsDeps) {
    this.deps = deps;
  }

  /** Sends the chosen file with the chosen output and correction, and follows its job. */
  async transcribe(): Promise<void> {
    const { state, view, portal } = this.deps;
    const file = state.file;
    if (!file || state.uploading) return;
    if (!coversFile(state)) {
      view.updateCostTexts();
      return;
    }
    const durationSec = state.durationSec;
    const req: TranscribeRequest = {
      size: file.size,
      fileName: file.name,
      contentType: file.type,
      mode: state.mode,
      durationSec,
      correction: state.correction,
      styleId: state.styleId,
    };
    state.uploading = true;
    state.uploadPct = null;
    state.file = null;
    state.durationSec = null;
    view.note("");
    view.drawNewCard();
    view.drawProgress();
    try {
      let signed: Record<string, unknown>;
      try {
        signed = await portal.sign(req);
      } catch (error) {
        if (error instanceof TranscribeError && error.code === "http") {
          this.deps.reportFault(new Error(`transcribe sign ${detailOf(error)}`), "desktop.transcribe.sign");
        }
        throw error;
      }
      const upload = signed["upload"] as { signedUrl?: unknown; path?: unknown } | undefined;
      const signedUrl = upload?.signedUrl;
      const path = upload?.path;
      if (typeof signedUrl !== "string" || typeof path !== "string" || signedUrl === "" || path === "") {
        this.deps.reportFault(new Error("transcribe sign returned no url"), "desktop.transcribe.sign");
        throw new TranscribeError("The transcription could not be started.", "http");
      }
      await portal.upload(signedUrl, file, (share) => {
        state.uploadPct = share;
        view.drawProgress();
      });
      const committed = await this.commitWithRetry(path, req);
      const job = committed["job"];
      if (typeof job !== "object" || job === null || typeof (job as { id?: unknown }).id !== "string") {
        this.deps.reportFault(new Error("transcribe commit returned no job"), "desktop.transcribe.commit");
        throw new TranscribeError("The transcription could not be started.", "http");
      }
      state.uploading = false;
      state.uploadPct = null;
      state.active = job as TranscriptionJob;
      view.drawProgress();
      this.startPolling();
      await this.refresh();
    } catch (error) {
      state.uploading = false;
      state.uploadPct = null;
      state.file = file;
      state.durationSec = durationSec;
      if (error instanceof TranscribeError) {
        if (typeof error.balance === "number") state.balance = error.balance;
        view.note(
          error.code === "not_enough_tokens" && typeof error.needed === "number"
            ? notEnoughText(error.needed, error.balance ?? state.balance)
            : error.message,
        );
      } else {
        this.deps.reportFault(error, "desktop.transcribe.start");
        view.note("The transcription could not be started.");
      }
      view.drawNewCard();
      view.drawProgress();
    }
  }

  /** Reads the list and the balance again, and draws what changed. */
  async refresh(): Promise<void> {
    const { state, view } = this.deps;
    let answer: JobList;
    try {
      answer = await this.deps.portal.list();
    } catch (error) {
      if (error instanceof TranscribeError) {
        view.note(error.message);
      } else {
        this.deps.reportFault(error, "desktop.transcribe.refresh");
        view.note("Could not refresh your transcriptions.");
      }
      return;
    }
    const costChanged = answer.balance !== state.balance || answer.unlimited !== state.unlimited;
    state.jobs = answer.jobs;
    state.balance = answer.balance;
    state.unlimited = answer.unlimited;
    const activeId = state.active?.id;
    const fresh = activeId !== undefined ? answer.jobs.find((j) => j.id === activeId) : undefined;
    if (fresh) state.active = fresh;
    view.note("");
    view.drawList();
    view.drawProgress();
    if (costChanged) view.updateCostTexts();
  }

  /** Reads the list until the shown job has ended, unless it already does. */
  startPolling(): void {
    const state = this.deps.state;
    if (state.polling) return;
    state.polling = true;
    // Each read shows its own failure in the note.
    void (async () => {
      let delay: number = transcriptionLimits.firstPollMs;
      for (;;) {
        await this.wait(delay);
        if (!state.polling) return;
        await this.refresh();
        if (!state.polling || !state.active || finished.has(state.active.status)) {
          state.polling = false;
          return;
        }
        delay = nextPollDelay(delay);
      }
    })();
  }

  private wait(ms: number): Promise<void> {
    return new Promise((resolve) => this.deps.setTimeout(resolve, ms));
  }

  private async commitWithRetry(path: string, req: TranscribeRequest): Promise<Record<string, unknown>> {
    const portal = this.deps.portal;
    try {
      return await portal.commit(path, req);
    } catch (error) {
      const retry = error instanceof TranscribeError && error.status === 400 && error.slug === "upload not found";
      if (!retry) {
        if (error instanceof TranscribeError && error.code === "http") {
          this.deps.reportFault(new Error(`transcribe commit ${detailOf(error)}`), "desktop.transcribe.commit");
        }
        throw error;
      }
    }
    // Storage may not show a fresh upload at once.
    await this.wait(transcriptionLimits.commitRetryMs);
    try {
      return await portal.commit(path, req);
    } catch (error) {
      if (error instanceof TranscribeError && error.code === "http") {
        this.deps.reportFault(new Error(`transcribe commit retry ${detailOf(error)}`), "desktop.transcribe.commit");
      }
      throw error;
    }
  }
}
