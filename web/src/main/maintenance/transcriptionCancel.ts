// The dialog that asks before a running job is cancelled: Escape, a click
// outside it or "Keep transcribing" close it while nothing is under way;
// "Cancel transcription" asks the portal, and the list is read again either way.

import { element } from "../shared/dom";
import { button } from "./transcriptionElements";
import { TranscribeError, type TranscriptionPortal } from "./transcriptionPortal";

export interface CancelDeps {
  document: Document;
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
    const doc = this.deps.document;
    const backdrop = element(doc, "div", { class: "modal tx-cancel-modal" });
    const title = element(doc, "h2", { id: "txCancelTitle", text: "Cancel this transcription?" });
    const box = element(doc, "div", { class: "modal-box", role: "dialog", "aria-modal": "true", "aria-labelledby": title.id });
    const actions = element(doc, "div", { class: "modal-actions" });
    const close = (): void => {
      this.showing = false;
      doc.removeEventListener("keydown", onKey, true);
      backdrop.remove();
    };
    const onKey = (event: KeyboardEvent): void => {
      if (event.key === "Escape" && !confirm.disabled) close();
    };
    const keep = button(doc, "Keep transcribing", "ghost", close);
    const confirm = button(doc, "Cancel transcription", "danger", () => {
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
      element(doc, "p", { text: "It will stop now and won't finish. You can upload the file again later if you change your mind." }),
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
