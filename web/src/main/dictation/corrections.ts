// Two small pieces beside the dictation road: the session statistics of the
// Home page (counted from real dictations only, since the page loaded) and
// the correction outbox, a queue in local storage that goes to the speech
// engine over its socket each time the engine connects.

import { byId, type PageId } from "../shared/dom";
import { reportFault } from "../shared/errors";

// ---------------------------------------------------------------------------
// Session statistics

/** What the dictation controller hands over after each delivered dictation. */
export interface SessionResult {
  sessionId: string;
  /** The engine's final text as received, before any voice trigger replaced it. */
  text: string;
  mode: string;
  at: number;
  /** The final's audio length. */
  durationMs: number;
}

/** The least audio before an average words per minute means anything. */
export const wpmMinAudioMs = 3_000;

export function countWords(text: string): number {
  return text.split(/\s+/).filter((part) => part !== "").length;
}

export interface StatsElements {
  byId(id: PageId): { textContent: string | null } | null;
}

const documentElements: StatsElements = { byId: (id) => byId(document, id) };

export class SessionStats {
  dictations = 0;
  words = 0;
  audioMs = 0;
  private readonly elements: StatsElements;

  constructor(elements: StatsElements = documentElements) {
    this.elements = elements;
  }

  recordSessionStats(result: SessionResult): void {
    this.dictations += 1;
    this.words += countWords(result.text);
    if (result.durationMs > 0) this.audioMs += result.durationMs;
    this.show("statCount", String(this.dictations));
    this.show("statWords", String(this.words));
    this.show("statWpm", this.wordsPerMinute());
  }

  /** Sign-out: the session's counts were the account's; they start again from nothing. */
  reset(): void {
    this.dictations = 0;
    this.words = 0;
    this.audioMs = 0;
    this.show("statCount", "0");
    this.show("statWords", "0");
    this.show("statWpm", this.wordsPerMinute());
  }

  wordsPerMinute(): string {
    if (this.audioMs < wpmMinAudioMs) return "-";
    return String(Math.round(this.words / (this.audioMs / 60_000)));
  }

  private show(id: PageId, text: string): void {
    const element = this.elements.byId(id);
    if (element) element.textContent = text;
  }
}

// ---------------------------------------------------------------------------
// Correction outbox

export const correctionOutboxKey = "lm-correction-outbox";

/** One queued correction, sent as it is stored. */
export type CorrectionEntry = Record<string, unknown>;

/** Answers true when the entry was sent. */
export type CorrectionSender = (entry: CorrectionEntry) => boolean;

type KeyValueStore = Pick<Storage, "getItem" | "setItem">;

export interface OutboxDeps {
  storage?: KeyValueStore;
  log(line: string): void;
  report?: (error: unknown, source: string, metadata?: Record<string, unknown>) => void;
}

export class CorrectionOutbox {
  private sender: CorrectionSender | null = null;
  private flushing = false;
  private readonly deps: OutboxDeps;
  private readonly report: (error: unknown, source: string, metadata?: Record<string, unknown>) => void;

  constructor(deps: OutboxDeps) {
    this.deps = deps;
    this.report = deps.report ?? reportFault;
  }

  setCorrectionSender(sender: CorrectionSender | null): void {
    this.sender = sender;
  }

  /** The update flow waits while this is true. */
  isFlushingOutbox(): boolean {
    return this.flushing;
  }

  /** Sends what the sender takes; what it refuses stays queued, in order, for the next connect. */
  flushCorrectionOutbox(): void {
    const sender = this.sender;
    if (!sender) return;
    const entries = this.read();
    if (entries.length === 0) return;
    this.flushing = true;
    try {
      const refused = entries.filter((entry) => !sender(entry));
      if (refused.length < entries.length) {
        this.storage().setItem(correctionOutboxKey, JSON.stringify(refused));
        this.deps.log(`uploaded ${entries.length - refused.length} saved correction(s)`);
      }
    } catch (error) {
      this.report(error, "desktop.outboxFlush", { pairs: entries.length });
    } finally {
      this.flushing = false;
    }
  }

  private storage(): KeyValueStore {
    return this.deps.storage ?? window.localStorage;
  }

  /** The queue, oldest first; an unreadable one counts as empty and is left as stored. */
  private read(): CorrectionEntry[] {
    let raw: string | null;
    try {
      raw = this.storage().getItem(correctionOutboxKey);
    } catch {
      return [];
    }
    if (raw === null) return [];
    try {
      const parsed: unknown = JSON.parse(raw);
      return Array.isArray(parsed) ? (parsed as CorrectionEntry[]) : [];
    } catch (error) {
      this.report(error, "desktop.outboxParse");
      return [];
    }
  }
}
