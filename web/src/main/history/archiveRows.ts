// An archived dictation's row on the Archive page: its text, its meta line
// with the day it was archived, and Play, Copy, Restore and Delete forever
// (two presses).

import type { HistoryRow } from "../account/accountData";
import type { HistoryRowRef } from "../account/portal";
import { element } from "../shared/dom";
import { copyButton, metaLine, playButton, runRowWrite, yiddishText, type RowEnv } from "./historyRow";
import { twoPressButton } from "./listPages";

/** The words of Delete forever, at rest and armed for the second press. */
const deleteWords = Object.freeze({ rest: "Delete forever", armed: "Really delete?" });

export interface ArchiveRowsDeps extends RowEnv {
  deleteHistoryRow: (row: HistoryRowRef) => Promise<string | null>;
  /** The row was restored or deleted (and the log says so): the page lets it go. */
  gone: (row: HistoryRow) => void;
}

export class ArchiveRows {
  private readonly deps: ArchiveRowsDeps;

  constructor(deps: ArchiveRowsDeps) {
    this.deps = deps;
  }

  /** The row's element, with its actions wired. */
  make(row: HistoryRow): HTMLElement {
    const { deps } = this;
    const doc = deps.document;
    const node = element(doc, "div", { class: "hrow" });
    const meta = element(doc, "div", { class: "meta", text: metaLine(row, true, deps.locale) });
    const actions = element(doc, "div", { class: "hactions" });
    const play = playButton(deps, row, deps.historyAudioUrl, meta);
    if (play) actions.append(play);
    actions.append(copyButton(deps, () => row.text, "desktop.archiveCopy"), this.restoreButton(row), this.deleteButton(row));
    node.append(yiddishText(doc, row.text), meta, actions);
    return node;
  }

  /** A write of one row; success takes the row off the page. */
  private write(button: HTMLButtonElement, row: HistoryRow, run: () => Promise<string | null>, what: string, done: string): void {
    const { deps } = this;
    runRowWrite(button, deps.log, what, run, () => {
      deps.log(done);
      deps.gone(row);
    });
  }

  private restoreButton(row: HistoryRow): HTMLButtonElement {
    const button = element(this.deps.document, "button", { text: "Restore" });
    button.type = "button";
    button.addEventListener("click", () =>
      this.write(button, row, () => this.deps.setHistoryArchived(row, false), "restore", "dictation restored"),
    );
    return button;
  }

  private deleteButton(row: HistoryRow): HTMLButtonElement {
    const { deps } = this;
    const button: HTMLButtonElement = twoPressButton(
      deps.document,
      "ghost danger",
      deleteWords,
      {
        setTimeout: deps.setTimeout,
        confirm: () => this.write(button, row, () => deps.deleteHistoryRow(row), "delete", "dictation deleted permanently"),
      },
    );
    return button;
  }
}
