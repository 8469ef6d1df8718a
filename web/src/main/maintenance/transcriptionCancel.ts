// The dialog that asks before a running job is cancelled: Escape, a click
// outside it or "Keep transcribing" close it while nothing is under way;
// "Cancel transcription" asks the portal, and the list is read again either way.

import { button, type Make } from "./transcriptionElements";
import { TranscribeError, type TranscriptionPortal } from "./transcriptionPortal";

export interface CancelDeps {
  document: Document;
  make: Make;
  portal: Pick<TranscriptionPortal, "cancel">;
  refresh(): Promise<void>;
  /** The portal refused: the progress card says so. */
  failed(text: string): void;
  reportFault(error: unknown, source: string, metadata?: Record<string, unknown>): void;
}

export class CancelDialog {
  private readonly deps: CancelDeps;
  private showing = false;

  constructor(deps: CancelDeps) {
    this.deps = deps;
  }

  open(jobId: string): void {
    if (this.showing) return;
    this.showing = true;
    const { make, document: doc } = this.deps;
    const backdrop = make("div", "modal tx-cancel-modal");
    const box = make("div", "modal-box");
    box.setAttribute("role", "dialog");
    box.setAttribute("aria-modal", "true");
    const title = make("h2", "", "Cancel this transcription?");
    title.id = "txCancelTitle";
    box.setAttribute("aria-labelledby", title.id);
    const actions = make("div", "modal-actions");
    const close = (): void => {
      this.showing = false;
      doc.removeEventListener("keydown", onKey, true);
      backdrop.remove();
    };
    const onKey = (event: KeyboardEvent): void => {
      if (event.key === "Escape" && !confirm.disabled) close();
    };
    const keep = button(make, "Keep transcribing", "ghost", close);
    const confirm = button(make, "Cancel transcription", "danger", () => {
      keep.disabled = true;
      confirm.disabled = true;
      confirm.textContent = "Canceling…";
      this.deps.portal.cancel(jobId).then(
        () => {
          close();
          void this.deps.refresh(); // the read shows its own failure in the note
        },
        (error: unknown) => {
          close();
          if (!(error instanceof TranscribeError)) this.deps.reportFault(error, "desktop.transcribe.cancel");
          this.deps.failed("Could not cancel. Please try again.");
          void this.deps.refresh(); // the read shows its own failure in the note
        },
      );
    });
    actions.append(keep, confirm);
    box.append(
      title,
      make("p", "", "It will stop now and won't finish. You can upload the file again later if you change your mind."),
      actions,
    );
    backdrop.append(box);
    backdrop.addEventListener("click", (event) => {
      if (event.target === backdrop && !confirm.disabled) close();
    });
    doc.addEventListener("keydown", onKey, true);
    doc.body.append(backdrop);
    confirm.focus();
  }
}
