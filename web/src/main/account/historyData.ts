// The user's dictations in the account service: History and the Archive, the
// edit of a row's text, a row's recording, and the dictation counts Insights
// shows.

import { hasText, must, rows, type AccountRequests } from "./accountRequests";
import { isLocalRow, type HistoryRowRef, type Portal } from "./portal";

export const goneDictationText = "That dictation no longer exists.";
/** The most rows one read of History or the Archive brings; History holds no more than this. */
export const listReadLimit = 500;
const weekMs = 604_800_000;

export interface HistoryRow {
  id: string;
  created_at: string;
  text: string;
  mode: string | null;
  duration_ms: number | null;
  session_id: string | null;
  audio_bucket: string | null;
  audio_path: string | null;
  archived_at?: string | null;
}

const historyColumns = "id, created_at, text, mode, duration_ms, session_id, audio_bucket, audio_path";

export interface HistoryDataDeps {
  requests: Pick<AccountRequests, "read" | "write">;
  /** For the edit of a server's history row, which the portal does. */
  portal: Pick<Portal, "editServerHistoryText">;
  now: () => number;
}

export class HistoryData {
  private readonly deps: HistoryDataDeps;

  constructor(deps: HistoryDataDeps) {
    this.deps = deps;
  }

  listHistory(limit = listReadLimit): Promise<HistoryRow[] | null> {
    return this.deps.requests.read<HistoryRow[] | null>("desktop.historyRead", [], null, async (c) => {
      const data = must(
        await c
          .from("history")
          .select(historyColumns)
          .is("archived_at", null)
          .order("created_at", { ascending: false })
          .limit(limit),
      );
      return rows<HistoryRow>(data).filter((r) => hasText(r.text));
    });
  }

  listArchive(limit = listReadLimit): Promise<HistoryRow[] | null> {
    return this.deps.requests.read<HistoryRow[] | null>("desktop.archiveRead", [], null, async (c) => {
      const data = must(
        await c
          .from("history")
          .select(`${historyColumns}, archived_at`)
          .not("archived_at", "is", null)
          .order("archived_at", { ascending: false })
          .limit(limit),
      );
      return rows<HistoryRow>(data).filter((r) => hasText(r.text));
    });
  }

  /** A local row is found by its session id in the service; the server's own rows are edited by the portal. */
  editHistoryText(row: HistoryRowRef, text: string): Promise<string | null> {
    if (!isLocalRow(row)) return this.deps.portal.editServerHistoryText(row, text);
    return this.deps.requests.write("desktop.historyEdit", async (c) => {
      const changed = must(await c.from("history").update({ text }).eq("session_id", row.session_id).select("id"));
      return rows(changed).length > 0 ? null : goneDictationText;
    });
  }

  historyAudioUrl(row: HistoryRow, seconds = 3600): Promise<string | null> {
    if (!hasText(row.audio_bucket) || !hasText(row.audio_path)) return Promise.resolve(null);
    return this.deps.requests.read(
      "desktop.historyAudio",
      null,
      null,
      async (c) => {
        const answer = await c.storage.from(row.audio_bucket ?? "").createSignedUrl(row.audio_path ?? "", seconds);
        return must<{ signedUrl: string } | null>(answer)?.signedUrl ?? null;
      },
      { historyId: row.id },
    );
  }

  readUsageCounts(): Promise<{ allTime: number; week: number } | null> {
    return this.deps.requests.read("desktop.usageRead", null, null, async (c) => {
      const count = () => c.from("usage_events").select("*", { count: "exact", head: true }).eq("type", "dictation");
      const since = new Date(this.deps.now() - weekMs).toISOString();
      const [all, week] = await Promise.all([count(), count().gte("created_at", since)]);
      must(all);
      must(week);
      return { allTime: all.count ?? 0, week: week.count ?? 0 };
    });
  }
}
