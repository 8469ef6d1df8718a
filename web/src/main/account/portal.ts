// The portal web service's JSON API as the main page uses it. Requests leave
// from the backend (the host's page-side HTTP, inside the scope the backend
// grants this window), carry the signed-in user's access token, and never
// throw: a failure is reported under the caller's source and answered with a
// neutral value, so a page only decides what to show.

import { toError } from "../shared/errors";

/** What the page reads of an answer; the host's `HostResponse` is one. */
export interface PortalResponse {
  readonly status: number;
  readonly ok: boolean;
  text(): Promise<string>;
}

export type PortalFetch = (
  url: string,
  init: { method: string; headers: Record<string, string>; body?: string | null },
) => Promise<PortalResponse>;

export type Report = (error: unknown, source: string, metadata?: Record<string, unknown>) => void;

export interface PortalDeps {
  /** The portal's origin as the build set it; trailing slashes are dropped here. */
  origin: string;
  fetch: PortalFetch;
  /** The access token of the current session, or null while signed out. */
  accessToken: () => Promise<string | null>;
  report: Report;
}

export const signedOutText = "You are signed out.";
export const portalMissingText = "portal not configured";

/** The origin without trailing slashes; "" when not set. */
export function portalOrigin(setting: string): string {
  return setting.trim().replace(/\/+$/, "");
}

/** A history row as the history pages hold it; only what the portal needs. */
export interface HistoryRowRef {
  id: string;
  session_id?: string | null;
}

/** A row the page made itself for a fresh dictation, before the server's copy arrived. */
export function isLocalRow(row: HistoryRowRef): row is HistoryRowRef & { session_id: string } {
  return row.id.startsWith("local-") && typeof row.session_id === "string" && row.session_id !== "";
}

export interface PortalNotification {
  id: unknown;
  title: string;
  body: string;
  created_at: string;
  track_reads: boolean;
  read_at: string | null;
}

// Statuses that mean "not now" (a gateway between us and the portal, or a
// token about to be refreshed): the reader shows its empty state, no report.
const quietGetStatuses: ReadonlySet<number> = new Set([401, 502, 503, 504]);

async function bodyJson(response: PortalResponse): Promise<unknown> {
  try {
    return JSON.parse(await response.text()) as unknown;
  } catch {
    return undefined;
  }
}

function errorField(body: unknown): string | null {
  if (typeof body !== "object" || body === null) return null;
  const error = (body as Record<string, unknown>)["error"];
  return typeof error === "string" && error.trim() !== "" ? error : null;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** How the portal finds a row: a local one by its session, the server's own by its id. */
function rowKey(row: HistoryRowRef): Record<string, string> {
  return isLocalRow(row) ? { sessionId: row.session_id } : { id: row.id };
}

export class Portal {
  private readonly deps: PortalDeps;
  private readonly origin: string;

  constructor(deps: PortalDeps) {
    this.deps = deps;
    this.origin = portalOrigin(deps.origin);
  }

  private async headers(): Promise<Record<string, string> | null> {
    const token = await this.deps.accessToken().catch(() => null);
    return token ? { Authorization: `Bearer ${token}` } : null;
  }

  /** Null on success, else the error text for the caller to show. */
  async portalPost(path: string, body: unknown, source: string): Promise<string | null> {
    const auth = await this.headers();
    if (!auth) return signedOutText;
    if (this.origin === "") return portalMissingText;
    let response: PortalResponse;
    try {
      response = await this.deps.fetch(this.origin + path, {
        method: "POST",
        headers: { ...auth, "Content-Type": "application/json" },
        body: JSON.stringify(body),
      });
    } catch (error) {
      this.deps.report(error, source, { path });
      return toError(error).message;
    }
    if (response.ok) return null;
    const message = errorField(await bodyJson(response)) ?? `HTTP ${response.status}`;
    // A 404 is an answer the caller expects (a row already gone), not a fault.
    if (response.status !== 404) this.deps.report(new Error(message), source, { path, status: response.status });
    return message;
  }

  /** `asked` false when nothing was sent (signed out, no portal); `body` the parsed JSON, or null. */
  private async portalRead(path: string, source: string): Promise<{ asked: boolean; body: unknown }> {
    const auth = await this.headers();
    if (!auth || this.origin === "") return { asked: false, body: null };
    let response: PortalResponse;
    try {
      response = await this.deps.fetch(this.origin + path, { method: "GET", headers: auth });
    } catch {
      return { asked: true, body: null };
    }
    if (!response.ok) {
      if (!quietGetStatuses.has(response.status)) {
        this.deps.report(new Error(`HTTP ${response.status}`), source, { path, status: response.status });
      }
      return { asked: true, body: null };
    }
    return { asked: true, body: (await bodyJson(response)) ?? null };
  }

  /** The parsed JSON body, or null. */
  async portalGet(path: string, source: string): Promise<unknown> {
    return (await this.portalRead(path, source)).body;
  }

  /** Empty while nobody is signed in; null when the read failed, so a page keeps what it shows. */
  async listNotifications(): Promise<PortalNotification[] | null> {
    const { asked, body } = await this.portalRead("/api/notifications", "desktop.notificationsRead");
    if (!asked) return [];
    if (!Array.isArray(body)) return null;
    return body
      .filter((n): n is Record<string, unknown> => typeof n === "object" && n !== null && text((n as Record<string, unknown>)["title"]).trim() !== "")
      .map((n) => ({
        id: n["id"],
        title: text(n["title"]),
        body: text(n["body"]),
        created_at: text(n["created_at"]),
        track_reads: n["track_reads"] === true,
        read_at: typeof n["read_at"] === "string" ? n["read_at"] : null,
      }));
  }

  /** 0 while nobody is signed in; null when the read failed. */
  async unreadNotificationCount(): Promise<number | null> {
    const { asked, body } = await this.portalRead("/api/notifications?meta=1", "desktop.notificationsMeta");
    if (!asked) return 0;
    if (body === null) return null;
    const unread = typeof body === "object" && body !== null ? (body as Record<string, unknown>)["unread"] : undefined;
    return typeof unread === "number" && unread > 0 ? unread : 0;
  }

  async markNotificationsRead(ids: readonly unknown[]): Promise<void> {
    if (ids.length === 0) return;
    await this.portalPost("/api/notifications/read", { ids }, "desktop.notificationsMarkRead");
  }

  async dismissNotification(id: unknown): Promise<void> {
    await this.portalPost("/api/notifications/dismiss", { ids: [id] }, "desktop.notificationsDismiss");
  }

  deleteHistoryRow(row: HistoryRowRef): Promise<string | null> {
    return this.portalPost("/api/history/delete", rowKey(row), "desktop.historyDelete");
  }

  setHistoryArchived(row: HistoryRowRef, archived: boolean): Promise<string | null> {
    return this.portalPost("/api/history/archive", { ...rowKey(row), archived }, "desktop.historyArchive");
  }

  emptyArchive(): Promise<string | null> {
    return this.portalPost("/api/history/archive", { op: "empty" }, "desktop.historyEmptyArchive");
  }

  /** The server's own rows; a local row is edited in the account service (see historyData.ts). */
  editServerHistoryText(row: HistoryRowRef, newText: string): Promise<string | null> {
    return this.portalPost("/api/history/edit", { id: row.id, text: newText }, "desktop.historyEdit");
  }
}
