// "Empty archive" on the Archive page: shown while the page holds archived
// rows, it deletes them all for good on a second press.

import { byId } from "../shared/dom";
import { wireTwoPressWords } from "./listPages";

const emptyArchiveWords = Object.freeze({ rest: "Empty archive", armed: "Delete everything?" });

export interface EmptyArchiveDeps {
  document: Document;
  setTimeout: (run: () => void, ms: number) => unknown;
  log: (line: string) => void;
  emptyArchive: () => Promise<string | null>;
  /** Whether the page holds rows to delete (the first press arms only then). */
  hasRows: () => boolean;
  /** The archive is empty now: the page lets its rows go. */
  emptied: () => void;
}

export class EmptyArchiveButton {
  private readonly deps: EmptyArchiveDeps;

  constructor(deps: EmptyArchiveDeps) {
    this.deps = deps;
  }

  private button(): HTMLButtonElement | null {
    return byId(this.deps.document, "archiveEmpty");
  }

  wire(): void {
    const { deps } = this;
    const button = this.button();
    if (!button) return;
    wireTwoPressWords(button, emptyArchiveWords, {
      setTimeout: deps.setTimeout,
      canArm: deps.hasRows,
      confirm: () => {
        button.disabled = true;
        button.textContent = "Deleting…";
        void deps.emptyArchive().then((error) => {
          button.disabled = false;
          button.textContent = emptyArchiveWords.rest;
          if (error !== null) {
            deps.log(`✗ empty archive: ${error}`);
            return;
          }
          deps.log("archive emptied");
          deps.emptied();
        });
      },
    });
  }

  /** Shown or hidden with the rows; a redraw disarms it unless a delete is under way. */
  draw(shown: boolean): void {
    const button = this.button();
    if (!button) return;
    button.hidden = !shown;
    if (!button.disabled && button.textContent !== emptyArchiveWords.rest) button.textContent = emptyArchiveWords.rest;
  }
}
