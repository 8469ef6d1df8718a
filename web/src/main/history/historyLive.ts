// Live rows: a dictation shows in History the moment it lands, as a local row,
// until a read brings the server's copy of it. History holds no more rows than
// one read brings, its local rows included.

import { listReadLimit, type HistoryRow } from "../account/accountData";
import type { SessionResult } from "../dictation/corrections";

/** The local row of a landed dictation, made at `now`; none for a dictation without words. */
export function localHistoryRow(result: SessionResult, now: number): HistoryRow | null {
  if (result.text.trim() === "") return null;
  return {
    id: `local-${result.sessionId}`,
    created_at: new Date(now).toISOString(),
    text: result.text,
    mode: result.mode,
    duration_ms: result.durationMs,
    session_id: result.sessionId,
    audio_bucket: null,
    audio_path: null,
  };
}

/** Puts `row` first in `rows`, in place, dropping the oldest beyond what a read brings. */
export function addNewest(rows: HistoryRow[], row: HistoryRow): void {
  rows.unshift(row);
  if (rows.length > listReadLimit) rows.length = listReadLimit;
}

/**
 * The local rows the server does not have yet (no fetched row has their
 * text), then the fetched rows: the newest, as many as one read brings.
 */
export function mergeHistory(local: readonly HistoryRow[], fetched: readonly HistoryRow[]): HistoryRow[] {
  const texts = new Set(fetched.map((r) => r.text));
  return [...local.filter((r) => texts.has(r.text) === false), ...fetched].slice(0, listReadLimit);
}

export function isLocalHistoryRow(row: HistoryRow): boolean {
  return row.id.startsWith("local-");
}
