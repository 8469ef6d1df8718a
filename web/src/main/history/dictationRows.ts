// A dictation's row in the History card: its text, its meta line, and Play,
// Copy, Edit (the text edited in place) and Archive.

import type { HistoryRow } from "../account/accountData";
import type { HistoryRowRef } from "../account/portal";
import { element } from "../shared/dom";
import { copyButton, editRows, iconButton, metaLine, playButton, runRowWrite, yiddishText, type RowEnv } from "./historyRow";

export interface DictationRowsDeps extends RowEnv {
  editHistoryText: (row: HistoryRowRef, text: string) => Promise<string | null>;
  /** The row is in the Archive now (and the log says so): History lets it go. */
  archived: (row: HistoryRow) => void;
}

export class DictationRows {
  private readonly deps: DictationRowsDeps;

  constructor(deps: DictationRowsDeps) {
    this.deps = deps;
  }

  /** The row's element, with its actions wired. */
  make(row: HistoryRow): HTMLElement {
    const { deps } = this;
    const doc = deps.document;
    const node = element(doc, "div", { class: "hrow" });
    const text = yiddishText(doc, row.text);
    const meta = element(doc, "div", { class: "meta", text: metaLine(row, false, deps.locale) });
    const actions = element(doc, "div", { class: "hactions" });
    const play = playButton(deps, row, deps.historyAudioUrl, meta);
    if (play) actions.append(play);
    actions.append(copyButton(deps, () => row.text, "desktop.historyCopy"), this.editButton(row, node, text, actions), this.archiveButton(row));
    node.append(text, meta, actions);
    return node;
  }

  /** "Edit": a box in place of the text and the actions, with Save and Cancel. */
  private editButton(row: HistoryRow, node: HTMLElement, text: HTMLElement, actions: HTMLElement): HTMLButtonElement {
    const { deps } = this;
    const doc = deps.document;
    const button = iconButton(doc, "pen", "Edit");
    button.addEventListener("click", () => {
      if (node.querySelector(".heditor")) return;
      const editor = element(doc, "div", { class: "heditor" });
      const box = element(doc, "textarea");
      box.dir = "rtl";
      box.lang = "yi";
      box.value = row.text;
      box.rows = editRows(row.text);
      const save = element(doc, "button", { class: "primary", text: "Save" });
      save.type = "button";
      const cancel = element(doc, "button", { class: "ghost", text: "Cancel" });
      cancel.type = "button";
      const close = (): void => {
        editor.remove();
        text.hidden = false;
        actions.hidden = false;
      };
      cancel.addEventListener("click", close);
      save.addEventListener("click", () => {
        const next = box.value;
        if (next.trim() === row.text.trim()) {
          close();
          return;
        }
        save.disabled = true;
        save.textContent = "Saving…";
        void deps.editHistoryText(row, next).then((error) => {
          if (error !== null) {
            save.disabled = false;
            save.textContent = "Save";
            deps.log(`✗ edit: ${error}`);
            return;
          }
          row.text = next;
          text.textContent = next;
          deps.log("dictation updated");
          close();
        });
      });
      editor.append(box, save, cancel);
      text.hidden = true;
      actions.hidden = true;
      text.after(editor);
      box.focus();
    });
    return button;
  }

  private archiveButton(row: HistoryRow): HTMLButtonElement {
    const { deps } = this;
    const button = iconButton(deps.document, "archive", "Archive");
    button.addEventListener("click", () =>
      runRowWrite(button, deps.log, "archive", () => deps.setHistoryArchived(row, true), () => {
        deps.log("dictation archived");
        deps.archived(row);
      }),
    );
    return button;
  }
}
