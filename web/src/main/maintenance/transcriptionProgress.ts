// The card of the job in view: the upload's share while the file goes up;
// then the job's status and progress, a word when it looks slow or stuck, a
// Cancel while it is early enough (or stuck); and at the end the result with
// Copy and, for audio, Play. Portal texts only ever go in through textContent.

import { element } from "../shared/dom";
import { button } from "./transcriptionElements";
import { transcriptionLimits } from "./transcriptionIntake";
import { StallWatch, finished, type TranscribeState } from "./transcriptionJobs";
import type { TranscriptionJob, TranscriptionPortal } from "./transcriptionPortal";

const statusWords: Readonly<Record<string, { word: string; share: number }>> = Object.freeze({
  queued: { word: "Waiting to start…", share: 5 },
  processing: { word: "Transcribing…", share: 55 },
  done: { word: "Done", share: 100 },
  failed: { word: "Failed", share: 100 },
  canceled: { word: "Canceled", share: 100 },
});

export interface ProgressDeps {
  document: Document;
  state: TranscribeState;
  now(): number;
  portal: Pick<TranscriptionPortal, "playback">;
  copyText(text: string): Promise<void>;
  setTimeout(run: () => void, ms: number): unknown;
  reportFault(error: unknown, source: string, metadata?: Record<string, unknown>): void;
  /** Asks whether to cancel the job. */
  askCancel(jobId: string): void;
}

export class TranscriptionProgress {
  readonly element: HTMLElement;
  private readonly deps: ProgressDeps;
  private readonly stall = new StallWatch();
  /** What the card shows, so that a read that changes nothing does not draw it again. */
  private drawnKey = "";
  private audio: HTMLAudioElement | null = null;

  constructor(deps: ProgressDeps) {
    this.deps = deps;
    this.element = element(deps.document, "div", { class: "card", hidden: true });
  }

  draw(): void {
    const { document: doc, state } = this.deps;
    const card = this.element;
    if (state.uploading) {
      this.drawnKey = "";
      this.stopAudio();
      card.hidden = false;
      const pct = state.uploadPct === null ? null : Math.max(0, Math.min(100, Math.round(state.uploadPct * 100)));
      const message = pct === null ? "Uploading your file…" : pct >= 100 ? "Finishing…" : `Uploading your file… ${pct}%`;
      card.replaceChildren(element(doc, "div", { class: "cardtitle", text: "Transcribing" }), element(doc, "div", { class: "tx-progress-msg", text: message }), this.bar(pct));
      return;
    }
    const job = state.active;
    if (!job) {
      this.drawnKey = "";
      this.stopAudio();
      card.hidden = true;
      card.replaceChildren();
      return;
    }
    const verdict = this.stall.verdict(job, this.deps.now());
    const progress = Math.max(0, Math.min(100, Math.round(job.progress ?? 0)));
    const key = [job.id, job.status, Boolean(job.result_text), progress, verdict].join("|");
    if (key === this.drawnKey) return;
    this.drawnKey = key;
    this.stopAudio();
    card.hidden = false;
    card.replaceChildren();
    const head = element(doc, "div", { class: "tx-progress-head" });
    const title =
      job.status === "done" ? "Result" : job.status === "failed" ? "Transcription failed" : job.status === "canceled" ? "Canceled" : "Transcribing";
    head.append(element(doc, "div", { class: "cardtitle", text: title }));
    if (finished.has(job.status)) {
      const close = button(doc, "×", "ghost", () => {
        this.stopAudio();
        state.active = null;
        state.polling = false;
        this.draw();
      });
      close.title = "Close";
      close.setAttribute("aria-label", "Close");
      head.append(close);
    }
    card.append(head);
    if (job.status !== "done") {
      const message =
        job.status === "failed"
          ? job.error || "The transcription failed."
          : job.status === "canceled"
            ? "Canceled"
            : job.status === "processing"
              ? `Transcribing… ${progress}%`
              : (statusWords[job.status]?.word ?? "Waiting to start…");
      card.append(element(doc, "div", { class: "tx-progress-msg", dir: job.status === "failed" ? "auto" : undefined, text: message }));
      if (job.status === "processing" && verdict !== "ok") {
        card.append(
          verdict === "slow"
            ? element(doc, "div", { class: "meta", text: "Still working. This one is taking a little longer than usual, and it will keep retrying on its own…" })
            : element(doc, "div", { class: "tx-warn", text: "This seems stuck. We have been notified. You can cancel and try again." }),
        );
      }
      card.append(
        job.status === "processing"
          ? this.bar(progress)
          : job.status === "queued"
            ? this.bar(null)
            : this.bar(statusWords[job.status]?.share ?? 100, " fail"),
      );
      if (job.status === "queued" || job.status === "processing") {
        const cancellable = progress <= transcriptionLimits.cancelUpToProgress || verdict === "stuck";
        const cancel = button(doc, "Cancel transcription", "ghost", () => this.deps.askCancel(job.id));
        if (!cancellable) {
          cancel.disabled = true;
          cancel.title = "Too far along to cancel - the transcription is almost done.";
        }
        card.append(cancel);
        if (!cancellable) card.append(element(doc, "div", { class: "meta", text: "Too far along to cancel now." }));
      }
    }
    if (job.status === "done" && job.result_text) this.drawResult(job, job.result_text);
  }

  /** Draws the card afresh with a warning under it. */
  warn(text: string): void {
    this.drawnKey = "";
    this.draw();
    this.element.append(element(this.deps.document, "div", { class: "tx-warn", text }));
  }

  private stopAudio(): void {
    if (!this.audio) return;
    this.audio.pause();
    this.audio.remove();
    this.audio = null;
  }

  private bar(share: number | null, extra = ""): HTMLElement {
    const doc = this.deps.document;
    const fill = element(doc, "div", { class: share === null ? "tx-bar-fill indeterminate" : `tx-bar-fill${extra}` });
    if (share !== null) fill.style.width = `${share}%`;
    return element(doc, "div", { class: "tx-bar" }, [fill]);
  }

  private drawResult(job: TranscriptionJob, text: string): void {
    const doc = this.deps.document;
    const result = element(doc, "div", { class: "tx-result", dir: "auto", text });
    const actions = element(doc, "div", { class: "tx-choices" });
    const message = element(doc, "div", { class: "meta" });
    if (job.kind === "audio") actions.append(this.playButton(job.id, actions, message));
    const copy = button(doc, "Copy", "ghost", () => {
      this.deps.copyText(text).then(
        () => {
          copy.textContent = "Copied";
          this.deps.setTimeout(() => (copy.textContent = "Copy"), transcriptionLimits.copiedMs);
        },
        (error: unknown) => {
          this.deps.reportFault(error, "desktop.transcribe.copy");
          copy.textContent = "Press Ctrl+C";
        },
      );
    });
    actions.append(copy);
    this.element.append(result, actions, message);
  }

  /** Play: the job's stored audio in a player put after `actions`, failures told in `message`. */
  private playButton(jobId: string, actions: HTMLElement, message: HTMLElement): HTMLButtonElement {
    const doc = this.deps.document;
    const play = button(doc, "Play", "ghost", () => {
      play.textContent = "Loading…";
      play.disabled = true;
      message.textContent = "";
      this.deps.portal.playback(jobId).then(
        (url) => {
          play.textContent = "Play";
          play.disabled = false;
          if (url === null) {
            message.textContent = "No audio stored for this one.";
            return;
          }
          play.hidden = true;
          this.stopAudio();
          const player = element(doc, "audio", { controls: true, src: url });
          const failed = (): void => {
            this.deps.reportFault(new Error("playback element error"), "desktop.transcribe.play");
            message.textContent = "The audio could not be played. Please try again.";
            if (this.audio === player) this.audio = null;
            player.remove();
            play.hidden = false;
          };
          player.addEventListener("error", failed);
          this.audio = player;
          actions.after(player);
          Promise.resolve()
            .then(() => player.play())
            .catch(failed);
        },
        () => {
          play.textContent = "Play";
          play.disabled = false;
          message.textContent = "Could not load the audio. Please try again.";
        },
      );
    });
    return play;
  }
}
