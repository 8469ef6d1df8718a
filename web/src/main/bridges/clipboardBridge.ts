// The main page's side of the clipboard panel's Dictations tab: the recent
// dictations the panel offers beside the clipboard history, kept here in
// memory (newest first) from the History page's fresh dictations and the
// server's history, and the panel's edits and deletes saved through the
// account data. Only the panel may ask (the contract's senders, enforced by
// the backend); the History page's `dictation-recorded` comes from this page.

import type { DictationItem, DictationRecord, PageHost, UnlistenFn } from "../../host/event";
import type { Timers } from "../../timers";
import type { HistoryRow } from "../account/accountData";
import type { HistoryRowRef } from "../account/portal";

export const panelLimits = Object.freeze({ maxDictations: 100, historyWaitMs: 6_000 });

/** The account data the bridge reads and writes. */
export interface PanelHistory {
  /** Null when the read failed (the reader reported it). */
  listHistory(limit: number): Promise<HistoryRow[] | null>;
  editHistoryText(row: HistoryRowRef, text: string): Promise<string | null>;
  deleteHistoryRow(row: HistoryRowRef): Promise<string | null>;
}

export interface ClipboardBridgeDeps {
  host: Pick<PageHost<"main">, "listen" | "emit">;
  history: PanelHistory;
  timers: Pick<Timers, "setTimeout" | "clearTimeout">;
  reportFault(error: unknown, source: string, metadata?: Record<string, unknown>): void;
}

const slowText = "history fetch for the clipboard panel timed out";

function recordOf(row: HistoryRow): DictationRecord {
  return { id: row.id, text: row.text, created_at: row.created_at, mode: row.mode ?? "", session_id: row.session_id ?? "" };
}

function textOf(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** A dictation id as the panel compares them: text; null when there is none. */
function idOf(payload: unknown): string | null {
  if (typeof payload !== "object" || payload === null) return null;
  const id = (payload as Record<string, unknown>)["id"];
  if (typeof id === "number" && Number.isFinite(id)) return String(id);
  return typeof id === "string" && id !== "" ? id : null;
}

export class ClipboardBridge {
  /** The dictations offered to the panel, newest first. */
  panelDictations: DictationRecord[] = [];
  readonly #deps: ClipboardBridgeDeps;
  /** Counts the sign-outs: a history read started before one belongs to the account that left. */
  #account = 0;

  constructor(deps: ClipboardBridgeDeps) {
    this.#deps = deps;
  }

  async listen(): Promise<UnlistenFn[]> {
    const { host } = this.#deps;
    return [
      await host.listen("clipboard-request-dictations", () => void this.answerRequest()),
      await host.listen("dictation-recorded", (e) => this.recorded(e.payload)),
      await host.listen("clipboard-edit-dictation", (e) => void this.edit(e.payload)),
      await host.listen("clipboard-delete-dictation", (e) => void this.remove(e.payload)),
    ];
  }

  /**
   * What the list already holds goes out at once; then the server's history,
   * unless it takes too long, in which case the panel keeps what it got.
   */
  async answerRequest(): Promise<void> {
    const account = this.#account;
    if (this.panelDictations.length > 0) await this.#send();
    let timer: unknown;
    const late = new Promise<"late">((resolve) => {
      timer = this.#deps.timers.setTimeout(() => resolve("late"), panelLimits.historyWaitMs);
    });
    try {
      const rows = await Promise.race([this.#deps.history.listHistory(panelLimits.maxDictations), late]);
      if (account !== this.#account) return;
      if (rows === "late") {
        this.#deps.reportFault(new Error(slowText), "desktop.clipboardDictationsSlow");
        return;
      }
      if (rows === null) {
        // The panel keeps what it holds; an empty one still gets its answer.
        if (this.panelDictations.length === 0) await this.#send();
        return;
      }
      const fetched = rows.map(recordOf);
      const texts = new Set(fetched.map((r) => r.text));
      const local = this.panelDictations.filter((d) => d.id.startsWith("local-") && !texts.has(d.text));
      this.panelDictations = [...local, ...fetched].slice(0, panelLimits.maxDictations);
      await this.#send();
    } catch (error) {
      this.#deps.reportFault(error, "desktop.clipboardDictations");
      if (this.panelDictations.length === 0) await this.#send();
    } finally {
      this.#deps.timers.clearTimeout(timer);
    }
  }

  /** Sign-out: the panel's Dictations tab is emptied at once, and a read still under way is dropped. */
  forgetAccount(): Promise<void> {
    this.#account += 1;
    this.panelDictations = [];
    return this.#send();
  }

  /** A fresh dictation goes first; an older one of the same text gives way to it. */
  recorded(payload: unknown): void {
    const id = idOf(payload);
    if (id === null) return;
    const p = payload as Record<string, unknown>;
    const entry: DictationRecord = {
      id,
      text: textOf(p["text"]),
      created_at: textOf(p["created_at"]),
      mode: textOf(p["mode"]),
      session_id: textOf(p["session_id"]),
    };
    const rest = this.panelDictations.filter((d) => d.text !== entry.text);
    this.panelDictations = [entry, ...rest].slice(0, panelLimits.maxDictations);
    void this.#send();
  }

  /** The panel already shows the new text; the list follows whether or not the save succeeds. */
  async edit(payload: unknown): Promise<void> {
    const id = idOf(payload);
    const text = typeof payload === "object" && payload !== null ? (payload as Record<string, unknown>)["text"] : null;
    if (id === null || typeof text !== "string") return;
    const row = this.#row(id);
    this.panelDictations = this.panelDictations.map((d) => (d.id === id ? { ...d, text } : d));
    await this.#write(() => this.#deps.history.editHistoryText(row, text), "desktop.clipboardEditDictation", id);
  }

  /** The panel already dropped the entry; so does the list, whether or not the delete succeeds. */
  async remove(payload: unknown): Promise<void> {
    const id = idOf(payload);
    if (id === null) return;
    const row = this.#row(id);
    this.panelDictations = this.panelDictations.filter((d) => d.id !== id);
    await this.#write(() => this.#deps.history.deleteHistoryRow(row), "desktop.clipboardDeleteDictation", id);
  }

  #row(id: string): HistoryRowRef {
    return this.panelDictations.find((d) => d.id === id) ?? { id };
  }

  async #write(run: () => Promise<string | null>, source: string, id: string): Promise<void> {
    let failure: unknown = null;
    try {
      const answer = await run();
      if (answer !== null) failure = new Error(answer);
    } catch (error) {
      failure = error;
    }
    if (failure !== null) this.#deps.reportFault(failure, source, { id });
  }

  #send(): Promise<void> {
    const items: DictationItem[] = this.panelDictations.map(({ id, text, created_at, mode }) => ({
      id,
      text,
      created_at,
      mode,
    }));
    // A panel that is not connected asks again when it opens.
    return this.#deps.host.emit("clipboard-dictations", items).catch(() => undefined);
  }
}
