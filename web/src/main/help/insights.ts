// Insights: words, speed, dictations and the day streak counted afresh from
// the history each time the page opens, and the server's metered usage.

import type { HistoryRow } from "../account/accountData";
import { countWords, wpmMinAudioMs } from "../dictation/corrections";
import type { Report } from "../account/portal";
import { byId, setText } from "../shared/dom";

export const insightsRowLimit = 2_000;

export interface InsightsStats {
  words: number;
  todayWords: number;
  streak: number;
  /** Null with less than `wpmMinAudioMs` of timed audio. */
  wpm: number | null;
  dictations: number;
  /** The rows filled the read's limit, so older ones were not counted. */
  capped: boolean;
}

function localMidnight(date: Date): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

/** Calendar days from `time` back to today, by local midnights (0 today, 1 yesterday); null when it does not parse. */
export function dayOffset(time: string, now: Date): number | null {
  const date = new Date(time);
  if (Number.isNaN(date.getTime())) return null;
  // Rounded: a day with a daylight-saving change is 23 or 25 hours long.
  return Math.round((localMidnight(now) - localMidnight(date)) / 86_400_000);
}

export function insightsStats(rows: readonly Pick<HistoryRow, "text" | "created_at" | "duration_ms">[], now: Date): InsightsStats {
  let words = 0;
  let todayWords = 0;
  let timedWords = 0;
  let timedMs = 0;
  const days = new Set<number>();
  for (const row of rows) {
    const n = countWords(row.text);
    words += n;
    const offset = dayOffset(row.created_at, now);
    if (offset !== null) {
      days.add(offset);
      if (offset === 0) todayWords += n;
    }
    if (typeof row.duration_ms === "number" && row.duration_ms > 0) {
      timedWords += n;
      timedMs += row.duration_ms;
    }
  }
  let streak = 0;
  for (let day = days.has(0) ? 0 : 1; days.has(day); day++) streak++;
  return {
    words,
    todayWords,
    streak,
    wpm: timedMs >= wpmMinAudioMs ? Math.round(timedWords / (timedMs / 60_000)) : null,
    dictations: rows.length,
    capped: rows.length >= insightsRowLimit,
  };
}

const grouped = (n: number): string => n.toLocaleString("en-US");

export function usageLine(counts: { allTime: number; week: number }): string {
  const noun = counts.allTime === 1 ? " dictation" : " dictations";
  return `${grouped(counts.allTime)}${noun} all-time · ${grouped(counts.week)} in the last 7 days`;
}

export interface InsightsDeps {
  document: Document;
  currentUserEmail: () => Promise<string | null>;
  /** Null when the history could not be read. */
  listHistory: (limit: number) => Promise<HistoryRow[] | null>;
  readUsageCounts: () => Promise<{ allTime: number; week: number } | null>;
  report: Report;
  now: () => number;
}

export const insightsTexts = Object.freeze({
  signedOut: "Sign in to see your numbers.",
  nothing: "Nothing to count yet, dictate once and the numbers start.",
  failed: "Could not load your numbers just now.",
});

export class Insights {
  private readonly deps: InsightsDeps;

  constructor(deps: InsightsDeps) {
    this.deps = deps;
  }

  async renderInsights(): Promise<void> {
    const { deps } = this;
    const doc = deps.document;
    try {
      if ((await deps.currentUserEmail()) === null) {
        this.numbers("-", "-", "-", "-");
        setText(doc, "insightsNote", insightsTexts.signedOut);
        return;
      }
      const rows = await deps.listHistory(insightsRowLimit);
      if (rows === null) {
        setText(doc, "insightsNote", insightsTexts.failed);
        return;
      }
      const stats = insightsStats(rows, new Date(deps.now()));
      this.numbers(grouped(stats.words), stats.wpm === null ? "-" : String(stats.wpm), String(stats.streak), grouped(stats.dictations));
      const note =
        rows.length === 0
          ? insightsTexts.nothing
          : `${grouped(stats.todayWords)} words today.${stats.capped ? " Counted from your most recent 2,000 dictations." : ""}`;
      setText(doc, "insightsNote", note);
    } catch (error) {
      deps.report(error, "desktop.insightsLoad");
      setText(doc, "insightsNote", insightsTexts.failed);
    }
  }

  async renderUsageCard(): Promise<void> {
    const { deps } = this;
    const card = byId(deps.document, "usageCard");
    const counts = (await deps.currentUserEmail().catch(() => null)) === null ? null : await deps.readUsageCounts();
    if (card) card.hidden = counts === null;
    if (counts) setText(deps.document, "usageLine", usageLine(counts));
  }

  private numbers(words: string, wpm: string, streak: string, dictations: string): void {
    const doc = this.deps.document;
    setText(doc, "insWords", words);
    setText(doc, "insWpm", wpm);
    setText(doc, "insStreak", streak);
    setText(doc, "insDictations", dictations);
  }
}
