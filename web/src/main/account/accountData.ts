// The main page's reads and writes of the account service's tables, remote
// functions and storage. Every request runs as the signed-in user with the
// session the client holds; which rows a user may see is the service's
// decision. Nothing here throws: a failure is reported under the function's
// source and answered with a neutral value (an empty list, null, false), or
// with an error text for writes, which the pages show. The list readers
// answer null for a failed read, so a page tells it from an empty list.

import type { SupabaseClient } from "@supabase/supabase-js";
import { normalizeSettings, type AppSettings } from "../shared/definitions";
import { toError } from "../shared/errors";
import { asText, planOffersFromRows, planSummaryFromRows, type PlanOffer, type PlanSummary } from "./planView";
import { isLocalRow, type HistoryRowRef, type Portal, type Report } from "./portal";

/** The account client of the page, or null when the build has no account service. */
export type AccountClient = SupabaseClient;

export interface AccountDataDeps {
  client: AccountClient | null;
  report: Report;
  /** For the edit of a server's history row, which the portal does. */
  portal: Pick<Portal, "editServerHistoryText">;
  now?: () => number;
}

export const notSignedInText = "not signed in";
export const notConfiguredText = "supabase not configured";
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

export interface Announcement {
  id: unknown;
  version: string | null;
  title: string;
  body: string | null;
  published_at: string;
}

export interface DictionaryEntry {
  id: unknown;
  term: string;
  replacement: string | null;
  note: string | null;
  created_at: string;
}

export interface ProfileDetails {
  first_name: string | null;
  last_name: string | null;
  phone_country_code: string | null;
  phone_number: string | null;
  complete: boolean;
}

export interface ProfileDetailsInput {
  first_name: string;
  last_name: string;
  phone_country_code: string;
  phone_number: string;
}

export type PlanSummaryResult = { state: "signed_out" } | { state: "error" } | { state: "ok"; summary: PlanSummary };

type Row = Record<string, unknown>;

const historyColumns = "id, created_at, text, mode, duration_ms, session_id, audio_bucket, audio_path";

function hasText(value: unknown): boolean {
  return typeof value === "string" && value.trim() !== "";
}

function textOrNull(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

function trimmedOrNull(value: string): string | null {
  const trimmed = value.trim();
  return trimmed === "" ? null : trimmed;
}

/** The service's own message of a failure (what a page shows), not the composed report text. */
function messageOf(error: unknown): string {
  if (typeof error === "object" && error !== null) {
    const message = (error as Row)["message"];
    if (typeof message === "string" && message !== "") return message;
  }
  return toError(error).message;
}

function rows<T>(data: unknown): T[] {
  return Array.isArray(data) ? (data as T[]) : [];
}

/** Carries the service's error object (message, code, details, hint) to the reporter untouched. */
class ServiceFailure extends Error {
  constructor(readonly failure: unknown) {
    super(messageOf(failure));
  }
}

function unwrap(error: unknown): unknown {
  return error instanceof ServiceFailure ? error.failure : error;
}

export type AccountData = ReturnType<typeof createAccountData>;

export function createAccountData(deps: AccountDataDeps) {
  const { client, report } = deps;
  const now = deps.now ?? (() => Date.now());

  /** The signed-in user's id, or null when not configured or signed out. */
  async function userId(): Promise<string | null> {
    if (!client) return null;
    try {
      const { data } = await client.auth.getSession();
      return data.session?.user.id ?? null;
    } catch {
      return null;
    }
  }

  /**
   * Runs a read for the signed-in user: `signedOut` without a request when
   * nobody is, `fallback` (reported under `source`) when it fails.
   */
  async function read<T>(
    source: string,
    signedOut: T,
    fallback: T,
    run: (client: AccountClient, uid: string) => Promise<T>,
    metadata?: Record<string, unknown>,
  ): Promise<T> {
    const uid = await userId();
    if (!client || uid === null) return signedOut;
    try {
      return await run(client, uid);
    } catch (error) {
      report(unwrap(error), source, metadata);
      return fallback;
    }
  }

  /** Runs a write; the user id may be null (the service refuses then, or `needsUser` answers "not signed in"). */
  async function write(
    source: string,
    run: (client: AccountClient, uid: string | null) => Promise<string | null>,
    needsUser = true,
  ): Promise<string | null> {
    const uid = await userId();
    if (needsUser && uid === null) return notSignedInText;
    if (!client) return notSignedInText;
    try {
      return await run(client, uid);
    } catch (error) {
      report(unwrap(error), source);
      return messageOf(unwrap(error));
    }
  }

  /** Throws the service's error, so `read` and `write` report it as the service gave it. */
  function must<T>(answer: { data: unknown; error: unknown }): T {
    if (answer.error) throw new ServiceFailure(answer.error);
    return answer.data as T;
  }

  // --- announcements -------------------------------------------------------

  function listAnnouncements(limit = 50): Promise<Announcement[] | null> {
    return read<Announcement[] | null>("desktop.announcementsRead", [], null, async (c) => {
      const data = must(
        await c
          .from("announcements")
          .select("id, version, title, body, published_at")
          .not("published_at", "is", null)
          .order("published_at", { ascending: false })
          .limit(limit),
      );
      return rows<Announcement>(data).filter((a) => hasText(a.title));
    });
  }

  function dismissAnnouncement(id: unknown): Promise<boolean> {
    return read(
      "desktop.announcementDismiss",
      false,
      false,
      async (c, uid) => {
        must(
          await c
            .from("announcement_dismissals")
            .upsert({ profile_id: uid, announcement_id: id }, { onConflict: "profile_id,announcement_id", ignoreDuplicates: true }),
        );
        return true;
      },
      { id: typeof id === "string" || typeof id === "number" ? id : null },
    );
  }

  // --- profile -------------------------------------------------------------

  async function profileRow(c: AccountClient, uid: string, columns: string): Promise<Row | null> {
    return must<Row | null>(await c.from("profiles").select(columns).eq("id", uid).maybeSingle());
  }

  function readDisplayName(): Promise<string | null> {
    return read("desktop.profileRead", null, null, async (c, uid) => {
      const row = await profileRow(c, uid, "display_name");
      return textOrNull(row?.["display_name"]);
    });
  }

  function updateProfile(source: string, values: Row): Promise<string | null> {
    return write(source, async (c, uid) => {
      must(await c.from("profiles").update(values).eq("id", uid ?? ""));
      return null;
    });
  }

  function saveDisplayName(name: string): Promise<string | null> {
    return updateProfile("desktop.profileSave", { display_name: name.trim() === "" ? null : name });
  }

  function readProfileDetails(): Promise<ProfileDetails | null> {
    return read("desktop.profileDetailsRead", null, null, async (c, uid) => {
      const row = (await profileRow(c, uid, "first_name, last_name, phone_country_code, phone_number")) ?? {};
      const details = {
        first_name: textOrNull(row["first_name"]),
        last_name: textOrNull(row["last_name"]),
        phone_country_code: textOrNull(row["phone_country_code"]),
        phone_number: textOrNull(row["phone_number"]),
      };
      return {
        ...details,
        complete: hasText(details.first_name) && hasText(details.last_name) && hasText(details.phone_number),
      };
    });
  }

  function saveProfileDetails(details: ProfileDetailsInput): Promise<string | null> {
    const first = details.first_name.trim();
    const last = details.last_name.trim();
    return updateProfile("desktop.profileDetailsSave", {
      first_name: first,
      last_name: last,
      phone_country_code: details.phone_country_code,
      phone_number: details.phone_number.replace(/\D/g, ""),
      display_name: trimmedOrNull(`${first} ${last}`),
    });
  }

  function readTrainingConsent(): Promise<boolean | null> {
    return read("desktop.consentSettingRead", null, null, async (c, uid) => {
      const row = await profileRow(c, uid, "training_consent");
      return row?.["training_consent"] === true;
    });
  }

  function saveTrainingConsent(on: boolean): Promise<string | null> {
    return updateProfile("desktop.consentWrite", { training_consent: on });
  }

  // --- history -------------------------------------------------------------

  function listHistory(limit = listReadLimit): Promise<HistoryRow[] | null> {
    return read<HistoryRow[] | null>("desktop.historyRead", [], null, async (c) => {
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

  function listArchive(limit = listReadLimit): Promise<HistoryRow[] | null> {
    return read<HistoryRow[] | null>("desktop.archiveRead", [], null, async (c) => {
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
  function editHistoryText(row: HistoryRowRef, text: string): Promise<string | null> {
    if (!isLocalRow(row)) return deps.portal.editServerHistoryText(row, text);
    return write("desktop.historyEdit", async (c) => {
      const changed = must(await c.from("history").update({ text }).eq("session_id", row.session_id).select("id"));
      return rows(changed).length > 0 ? null : goneDictationText;
    });
  }

  function historyAudioUrl(row: HistoryRow, seconds = 3600): Promise<string | null> {
    if (!hasText(row.audio_bucket) || !hasText(row.audio_path)) return Promise.resolve(null);
    return read(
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

  function readUsageCounts(): Promise<{ allTime: number; week: number } | null> {
    return read("desktop.usageRead", null, null, async (c) => {
      const count = () => c.from("usage_events").select("*", { count: "exact", head: true }).eq("type", "dictation");
      const since = new Date(now() - weekMs).toISOString();
      const [all, week] = await Promise.all([count(), count().gte("created_at", since)]);
      must(all);
      must(week);
      return { allTime: all.count ?? 0, week: week.count ?? 0 };
    });
  }

  // --- dictionary ----------------------------------------------------------

  function listDictionary(): Promise<DictionaryEntry[] | null> {
    return read<DictionaryEntry[] | null>("desktop.dictionaryRead", [], null, async (c) => {
      const data = must(
        await c
          .from("dictionary")
          .select("id, term, replacement, note, created_at")
          .eq("scope", "private")
          .order("term", { ascending: true }),
      );
      return rows<DictionaryEntry>(data);
    });
  }

  function addDictionaryEntry(term: string, replacement: string, note: string): Promise<string | null> {
    return write(
      "desktop.dictionaryAdd",
      async (c) => {
        const profile = must<Row | null>(await c.from("profiles").select("id, account_id").maybeSingle());
        if (!profile) return notSignedInText;
        must(
          await c.from("dictionary").insert({
            scope: "private",
            account_id: profile["account_id"],
            term: term.trim(),
            replacement: trimmedOrNull(replacement),
            note: trimmedOrNull(note),
            created_by: profile["id"],
          }),
        );
        return null;
      },
      false,
    );
  }

  function deleteDictionaryEntry(id: unknown): Promise<string | null> {
    return write(
      "desktop.dictionaryDelete",
      async (c) => {
        must(await c.from("dictionary").delete().eq("id", id as string));
        return null;
      },
      false,
    );
  }

  // --- entitlement and plans -----------------------------------------------

  function probeEntitlement(): Promise<{ allowed: boolean; reason: string } | null> {
    return read("desktop.canIDictate", null, null, async (c) => {
      const answer = await c.rpc("can_i_dictate");
      // The function not existing (an older service) means "no answer", not a fault.
      if (answer.error?.code === "PGRST202") return null;
      const first = rows<Row>(must(answer))[0];
      if (!first) return null;
      const reason = first["reason"];
      return {
        allowed: first["allowed"] === true,
        reason: reason === undefined || reason === null ? "not_entitled" : asText(reason),
      };
    });
  }

  function readPlanSummary(): Promise<PlanSummaryResult> {
    return read<PlanSummaryResult>("desktop.planSummary", { state: "signed_out" }, { state: "error" }, async (c) => ({
      state: "ok",
      summary: planSummaryFromRows(must(await c.rpc("my_plan_summary"))),
    }));
  }

  function readPlanCatalogue(): Promise<PlanOffer[]> {
    return read("desktop.listPlans", [], [], async (c) => planOffersFromRows(must(await c.rpc("list_plans"))));
  }

  // --- settings ------------------------------------------------------------

  /** The normalised server copy (the defaults for a user without one), or null. */
  function fetchRemoteSettings(): Promise<AppSettings | null> {
    return read("desktop.remoteSettingsRead", null, null, async (c, uid) => {
      const row = must<Row | null>(await c.from("settings").select("data").eq("profile_id", uid).maybeSingle());
      return normalizeSettings(row?.["data"]);
    });
  }

  /** Null when the server holds the settings, else the error text. */
  async function saveRemoteSettings(settings: AppSettings): Promise<string | null> {
    if (!client) return notConfiguredText;
    return write("desktop.remoteSettingsSave", async (c, uid) => {
      must(
        await c
          .from("settings")
          .upsert({ profile_id: uid, data: settings, updated_at: new Date(now()).toISOString() }, { onConflict: "profile_id" }),
      );
      return null;
    });
  }

  return {
    userId,
    listAnnouncements,
    dismissAnnouncement,
    readDisplayName,
    saveDisplayName,
    readProfileDetails,
    saveProfileDetails,
    readTrainingConsent,
    saveTrainingConsent,
    listHistory,
    listArchive,
    editHistoryText,
    historyAudioUrl,
    readUsageCounts,
    listDictionary,
    addDictionaryEntry,
    deleteDictionaryEntry,
    probeEntitlement,
    readPlanSummary,
    readPlanCatalogue,
    fetchRemoteSettings,
    saveRemoteSettings,
  };
}
