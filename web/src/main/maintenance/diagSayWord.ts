// "Say a word": one press starts listening, the next sends what was said the
// whole way to text and shows it with the time it took.

import { byId } from "../shared/dom";
import { failureReason, seconds, type DiagCallbacks, type ReportFault } from "./diagDeps";

export interface SayWordDeps {
  document: Document;
  callbacks: Pick<DiagCallbacks, "sayWordStart" | "sayWordFinish">;
  reportFault: ReportFault;
}

interface SayWordElements {
  button: HTMLButtonElement;
  message: HTMLElement;
  result: HTMLElement;
}

/** The "Say a word" card; it does nothing when the page's markup is missing. */
export class SayWordCard {
  private readonly deps: SayWordDeps;
  private listening = false;

  constructor(deps: SayWordDeps) {
    this.deps = deps;
    const elements = sayWordElements(deps.document);
    if (!elements) return;
    elements.button.addEventListener("click", () => {
      if (!this.listening) this.listen(elements);
      else this.finish(elements);
    });
  }

  private listen({ button, message, result }: SayWordElements): void {
    result.textContent = "";
    message.textContent = "Listening… speak now, then press Stop.";
    // A callback that throws at once fails like one that rejects.
    Promise.resolve()
      .then(() => this.deps.callbacks.sayWordStart())
      .then(
        () => {
          this.listening = true;
          button.textContent = "Stop and show";
        },
        (error: unknown) => {
          message.textContent = failureReason(error);
        },
      );
  }

  private finish({ button, message, result }: SayWordElements): void {
    button.disabled = true;
    message.textContent = "Working…";
    Promise.resolve()
      .then(() => this.deps.callbacks.sayWordFinish())
      .then(
        ({ text, latencyMs }) => {
          result.textContent = text === "" ? "(nothing was heard)" : text;
          message.textContent =
            text === ""
              ? "The engine answered, but heard no words. Try again, a little louder."
              : `Came back in ${seconds(latencyMs)}s.`;
        },
        (error: unknown) => {
          const reason = failureReason(error);
          if (/no speech/i.test(reason)) {
            message.textContent = "No speech was heard. Try again, and speak after you press the button.";
          } else {
            message.textContent = `That didn't go through: ${reason}`;
            this.deps.reportFault(error, "desktop.diag.sayWord");
          }
        },
      )
      .finally(() => {
        this.listening = false;
        button.textContent = "Say a word";
        button.disabled = false;
      });
  }
}

function sayWordElements(doc: Document): SayWordElements | null {
  const button = byId(doc, "diagSayBtn");
  const message = byId(doc, "diagSayMsg");
  const result = byId(doc, "diagSayResult");
  return button && message && result ? { button, message, result } : null;
}
