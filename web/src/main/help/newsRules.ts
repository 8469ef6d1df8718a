// What's new's rules: which announcements are listed, the two lists as one,
// what counts as new, the badge's count, the deleted ids kept, and an
// announcement's body as shown.

import type { Announcement } from "../account/accountData";
import type { PortalNotification } from "../account/portal";

export interface NewsItem {
  kind: "announcement" | "notification";
  id: unknown;
  title: string;
  body: string;
  /** `published_at` of an announcement, `created_at` of a notification. */
  at: string;
  version: string | null;
  track_reads: boolean;
  read_at: string | null;
}

export interface UpdateOffer {
  version: string;
  note?: string | null;
}

export const newsKeys = Object.freeze({ lastSeen: "lm-news-last-seen", deleted: "lm-news-deleted" });
export const newsLimits = Object.freeze({ deletedIds: 300, refreshMs: 300_000, announcements: 50, armMs: 4_000 });

export function timeOf(text: string | null | undefined): number | null {
  if (typeof text !== "string" || text === "") return null;
  const t = Date.parse(text);
  return Number.isNaN(t) ? null : t;
}

/** -1, 0 or 1: dot-separated parts from the left, each the number its leading digits give (none: 0). */
export function compareVersions(a: string, b: string): -1 | 0 | 1 {
  const parts = (v: string) => v.split(".").map((p) => Number.parseInt(/^\d+/.exec(p)?.[0] ?? "0", 10));
  const [x, y] = [parts(a), parts(b)];
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d > 0 ? 1 : -1;
  }
  return 0;
}

export function sameVersion(a: string | null | undefined, b: string | null | undefined): boolean {
  const [x, y] = [(a ?? "").trim(), (b ?? "").trim()];
  return x !== "" && x === y;
}

/**
 * The announcements worth listing: those without a version, and the notes of
 * the installed version and of newer ones. Everything while the installed
 * version is unknown.
 */
export function versionFilter<T extends { version: string | null }>(announcements: readonly T[], installed: string): T[] {
  if (installed.trim() === "") return [...announcements];
  return announcements.filter((a) => {
    const version = (a.version ?? "").trim();
    return version === "" || compareVersions(version, installed.trim()) >= 0;
  });
}

/** Both lists as one, newest first; a time that does not parse sorts last. */
export function mergeNewsItems(announcements: readonly Announcement[], notifications: readonly PortalNotification[]): NewsItem[] {
  const items: NewsItem[] = [
    ...announcements.map((a): NewsItem => ({
      kind: "announcement",
      id: a.id,
      title: a.title,
      body: a.body ?? "",
      at: a.published_at,
      version: a.version,
      track_reads: false,
      read_at: null,
    })),
    ...notifications.map((n): NewsItem => ({
      kind: "notification",
      id: n.id,
      title: n.title,
      body: n.body,
      at: n.created_at,
      version: null,
      track_reads: n.track_reads,
      read_at: n.read_at,
    })),
  ];
  const rank = (item: NewsItem) => timeOf(item.at) ?? Number.NEGATIVE_INFINITY;
  return items.sort((a, b) => rank(b) - rank(a));
}

function laterThanSeen(item: NewsItem, lastSeen: string | null): boolean {
  const at = timeOf(item.at);
  if (at === null) return false;
  const seen = timeOf(lastSeen);
  return seen === null || at > seen;
}

/** A notification whose reads the portal keeps: new until read. */
export const tracked = (item: NewsItem): boolean => item.kind === "notification" && item.track_reads;

export function isNewsItemNew(item: NewsItem, lastSeen: string | null): boolean {
  return tracked(item) ? item.read_at === null : laterThanSeen(item, lastSeen);
}

/** The untracked items after the last-seen mark, the server's unread count, and one for a ready update. */
export function newsBadgeCount(items: readonly NewsItem[], lastSeen: string | null, unread: number, updatePending: boolean): number {
  const fresh = items.filter((item) => !tracked(item) && laterThanSeen(item, lastSeen)).length;
  return fresh + Math.max(0, unread) + (updatePending ? 1 : 0);
}

export function badgeText(count: number): string {
  return count > 9 ? "9+" : String(count);
}

/** The deleted ids with `id` last, the newest `newsLimits.deletedIds` only. */
export function rememberDeleted(ids: readonly string[], id: string): string[] {
  return [...ids.filter((x) => x !== id), id].slice(-newsLimits.deletedIds);
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

const buildStamp = /(^|[ \t])Built \d{4}-\d{2}-\d{2}(?:[ T]\d{1,2}:\d{2}(?::\d{2})?)?\.?(?=\s|$)/gm;

/**
 * An announcement's body as shown: without build stamps and stray blanks;
 * for the installed version, "… is available." reads "… is installed.".
 */
export function announcementBody(body: string, version: string | null, installed: string): string {
  let text = body
    .replace(buildStamp, "$1")
    .replace(/[ \t]{2,}/g, " ")
    .replace(/[ \t]+(?=\r?\n)/g, "")
    .trim();
  const own = (version ?? "").trim();
  if (sameVersion(own, installed)) {
    const available = new RegExp(`\\bMirevo\\s+${escapeRegExp(own)}\\s+is\\s+available\\.`, "i");
    text = text.replace(available, `Mirevo ${own} is installed.`);
  }
  return text;
}

/** An id as the key the deleted list and the comparisons use. */
export function idKey(id: unknown): string {
  return typeof id === "string" ? id : JSON.stringify(id) ?? "";
}
