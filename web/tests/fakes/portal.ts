// A fake portal web service for the tests: an HTTP server on 127.0.0.1 with
// the JSON API under /api/ that the main page uses (notifications, history
// delete, archive and edit, the dictation mode list) and the browser pages of
// the sign-in hand-back (/auth/desktop, /auth/callback), /forgot-password and
// /plan. Callers are checked with the bearer token against the fake account
// service, and the history endpoints change that service's `history` rows, so
// both fakes tell one story. File transcription (/api/transcribe) signs
// uploads to a storage path of this server (/storage/...), takes the bytes
// with a PUT from the page's own networking, and moves each job one step on
// at every list read: queued, processing, done with `transcription.resultText`.
//
// Start it from a test (after the account service):
//   const portal = await FakePortal.start({ accounts: service });          // a free port
//   const portal = await FakePortal.start({ accounts: service, port: 5201 }); // the port a
//     test build of the backend admits in its page-side HTTP scope (config/grants.json)
//   ...
//   await portal.stop();
// `portal.requests` records what arrived; `respondOnce` scripts one answer.

import { randomUUID } from "node:crypto";
import type { IncomingMessage, ServerResponse } from "node:http";
import type { FakeAccountService, FakeUser, Row } from "./accountService";
import { readBody, startLoopback, type LoopbackServer, type RecordedRequest } from "./loopback";

export interface PortalNotification {
  id: string;
  title: string;
  body: string;
  created_at: string;
  track_reads: boolean;
  read_at: string | null;
  /** The user it belongs to. */
  userId: string;
}

export interface ScriptedAnswer {
  status: number;
  /** A value is sent as JSON; a text as it is. */
  body: unknown;
}

/** One transcription job as the portal lists it, with its owner and its stored file. */
export interface FakeTranscriptionJob {
  id: string;
  status: "queued" | "processing" | "done" | "failed" | "canceled";
  progress: number;
  result_text: string | null;
  error: string | null;
  kind: string;
  file_name: string;
  mode: string;
  created_at: string;
  userId: string;
  path: string;
}

export interface FakeTranscription {
  balance: number;
  unlimited: boolean;
  jobs: FakeTranscriptionJob[];
  /** The bytes stored under each signed path, with the type they were sent as. */
  stored: Map<string, { bytes: Buffer; contentType: string }>;
  /** The text a job answers when it is done. */
  resultText: string;
}

export class FakePortal {
  /** The origin, e.g. "http://127.0.0.1:5201". */
  readonly origin: string;
  readonly requests: RecordedRequest[] = [];
  readonly notifications: PortalNotification[] = [];
  /** The list `/api/dictation/modes` answers. */
  modes: unknown[] = [];
  readonly transcription: FakeTranscription = { balance: 5_000, unlimited: false, jobs: [], stored: new Map(), resultText: "" };
  /** The state the last `/auth/desktop` visit carried: the callback hands it back. */
  private desktopState: string | null = null;
  private readonly scripted: { method: string; path: string; answer: ScriptedAnswer }[] = [];
  private readonly loopback: LoopbackServer;
  private readonly accounts: FakeAccountService;

  private constructor(loopback: LoopbackServer, accounts: FakeAccountService) {
    this.loopback = loopback;
    this.origin = loopback.origin;
    this.accounts = accounts;
  }

  static async start(options: { accounts: FakeAccountService; port?: number }): Promise<FakePortal> {
    const loopback = await startLoopback(options.port);
    const instance = new FakePortal(loopback, options.accounts);
    loopback.setHandler((req, res) => instance.handle(req, res));
    return instance;
  }

  stop(): Promise<void> {
    return this.loopback.stop();
  }

  addNotification(user: FakeUser, fields: Partial<Omit<PortalNotification, "userId">> = {}): PortalNotification {
    const note: PortalNotification = {
      id: randomUUID(),
      title: "Notice",
      body: "",
      created_at: new Date().toISOString(),
      track_reads: true,
      read_at: null,
      ...fields,
      userId: user.id,
    };
    this.notifications.push(note);
    return note;
  }

  /** The next request with this method and path (without the query) gets this answer instead. */
  respondOnce(method: string, path: string, answer: ScriptedAnswer): void {
    this.scripted.push({ method: method.toUpperCase(), path, answer });
  }

  private async handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const url = new URL(req.url ?? "/", this.origin);
    // The page's own networking reaches storage and, in tests that run the
    // page without the backend, the API: any origin may call.
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.setHeader("Access-Control-Allow-Headers", "authorization, content-type");
    res.setHeader("Access-Control-Allow-Methods", "GET, POST, PUT");
    if (req.method === "OPTIONS") {
      res.writeHead(204).end();
      return;
    }
    if (url.pathname.startsWith("/storage/")) {
      await this.storage(req, url, res);
      return;
    }
    const body = await readBody(req);
    const auth = req.headers["authorization"] ?? "";
    const user = auth.startsWith("Bearer ") ? this.accounts.userForToken(auth.slice(7)) : null;
    const method = req.method ?? "GET";
    this.requests.push({ method, path: url.pathname, query: url.searchParams, headers: { ...req.headers }, body, userId: user?.id ?? null });

    const scripted = this.scripted.findIndex((s) => s.method === method && s.path === url.pathname);
    if (scripted >= 0) {
      const [entry] = this.scripted.splice(scripted, 1);
      if (entry) {
        send(res, entry.answer.status, entry.answer.body);
        return;
      }
    }
    try {
      this.route(method, url, body, user, res);
    } catch (error) {
      send(res, 500, { error: String(error) });
    }
  }

  private route(method: string, url: URL, body: unknown, user: FakeUser | null, res: ServerResponse): void {
    const path = url.pathname;
    // Browser pages: no token.
    if (method === "GET" && path === "/auth/desktop") {
      this.desktopState = url.searchParams.get("state");
      const go = url.searchParams.get("go");
      if (!go) return send(res, 400, "missing go");
      res.writeHead(302, { Location: go }).end();
      return;
    }
    if (method === "GET" && path === "/auth/callback") {
      const code = url.searchParams.get("code");
      if (!code || this.desktopState === null) return send(res, 400, "no sign-in under way");
      const back = `mirevo://auth?code=${encodeURIComponent(code)}&state=${encodeURIComponent(this.desktopState)}`;
      res.writeHead(302, { Location: back }).end();
      return;
    }
    if (method === "GET" && (path === "/forgot-password" || path === "/plan")) {
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(`<!doctype html><title>${path}</title>`);
      return;
    }
    if (method === "GET" && path === "/api/dictation/modes") {
      return send(res, 200, { modes: this.modes });
    }
    if (!path.startsWith("/api/")) return send(res, 404, { error: "not found" });
    if (!user) return send(res, 401, { error: "unauthorized" });

    const input = (typeof body === "object" && body !== null ? body : {}) as Row;
    const mine = this.notifications.filter((n) => n.userId === user.id);
    const ids = Array.isArray(input["ids"]) ? input["ids"].map(String) : [];
    if (method === "GET" && path === "/api/notifications") {
      if (url.searchParams.get("meta") === "1") {
        return send(res, 200, { unread: mine.filter((n) => n.track_reads && n.read_at === null).length });
      }
      return send(res, 200, mine.map(({ userId: _owner, ...rest }) => rest));
    }
    if (method === "POST" && path === "/api/notifications/read") {
      for (const n of mine) if (ids.includes(n.id) && n.read_at === null) n.read_at = new Date().toISOString();
      return send(res, 200, { ok: true });
    }
    if (method === "POST" && path === "/api/notifications/dismiss") {
      const gone = new Set(mine.filter((n) => ids.includes(n.id)));
      this.notifications.splice(0, this.notifications.length, ...this.notifications.filter((n) => !gone.has(n)));
      return send(res, 200, { ok: true });
    }
    if (method === "POST" && path.startsWith("/api/history/")) {
      return this.history(path, input, user, res);
    }
    if (path === "/api/transcribe") return this.transcribe(method, input, user, res);
    send(res, 404, { error: "not found" });
  }

  private async storage(req: IncomingMessage, url: URL, res: ServerResponse): Promise<void> {
    const chunks: Buffer[] = [];
    for await (const chunk of req) chunks.push(chunk as Buffer);
    const path = decodeURIComponent(url.pathname.slice("/storage/".length));
    this.requests.push({ method: req.method ?? "", path: url.pathname, query: url.searchParams, headers: { ...req.headers }, body: null, userId: null });
    const stored = this.transcription.stored.get(path);
    if (req.method === "PUT") {
      if (url.searchParams.get("token") !== signature(path)) return send(res, 403, { error: "bad signature" });
      this.transcription.stored.set(path, { bytes: Buffer.concat(chunks), contentType: String(req.headers["content-type"] ?? "") });
      return send(res, 200, { ok: true });
    }
    if (req.method === "GET" && stored) {
      res.writeHead(200, { "Content-Type": stored.contentType || "application/octet-stream" }).end(stored.bytes);
      return;
    }
    send(res, 404, { error: "not found" });
  }

  private transcribe(method: string, input: Row, user: FakeUser, res: ServerResponse): void {
    const t = this.transcription;
    const mine = t.jobs.filter((j) => j.userId === user.id);
    if (method === "GET") {
      for (const job of mine) {
        if (job.status === "queued") Object.assign(job, { status: "processing", progress: 50 });
        else if (job.status === "processing") Object.assign(job, { status: "done", progress: 100, result_text: t.resultText });
      }
      return send(res, 200, { jobs: mine.map(({ userId: _u, path: _p, ...job }) => job), balance: { balance: t.balance }, unlimited: t.unlimited });
    }
    const field = (name: string, fallback = ""): string => (typeof input[name] === "string" ? input[name] : fallback);
    const needed = Math.max(1, Math.ceil(Number(input["duration_sec"] ?? 0) * 10));
    switch (input["step"]) {
      case "sign": {
        if (!(Number(input["size"]) > 0)) return send(res, 400, { error: "size required" });
        if (!t.unlimited && needed > t.balance) return send(res, 402, { error: "not_enough_tokens", needed, balance: t.balance });
        const path = `${user.id}/${randomUUID()}-${field("fileName", "upload")}`;
        const signedUrl = `${this.origin}/storage/${encodeURIComponent(path)}?token=${signature(path)}`;
        return send(res, 200, { upload: { signedUrl, path } });
      }
      case "commit": {
        const path = field("path");
        const stored = t.stored.get(path);
        if (!stored || !path.startsWith(`${user.id}/`)) return send(res, 400, { error: "upload not found" });
        if (!t.unlimited) t.balance -= needed;
        const job: FakeTranscriptionJob = {
          id: randomUUID(),
          status: "queued",
          progress: 0,
          result_text: null,
          error: null,
          kind: field("contentType").startsWith("video/") ? "video" : "audio",
          file_name: field("fileName", "upload"),
          mode: field("mode"),
          created_at: new Date().toISOString(),
          userId: user.id,
          path,
        };
        t.jobs.unshift(job);
        const { userId: _u, path: _p, ...listed } = job;
        return send(res, 200, { job: listed });
      }
      case "playback": {
        const job = mine.find((j) => j.id === input["jobId"]);
        if (!job || !t.stored.has(job.path)) return send(res, 404, { error: "no audio" });
        return send(res, 200, { url: `${this.origin}/storage/${encodeURIComponent(job.path)}` });
      }
      case "cancel": {
        const job = mine.find((j) => j.id === input["jobId"]);
        if (!job) return send(res, 404, { error: "not found" });
        if (job.progress > 15 || job.status === "done") return send(res, 409, { error: "too late" });
        job.status = "canceled";
        return send(res, 200, { ok: true });
      }
      default:
        return send(res, 400, { error: "unknown step" });
    }
  }

  /** The user's history rows the body names: by `sessionId` for a local row, else by `id`. */
  private history(path: string, input: Row, user: FakeUser, res: ServerResponse): void {
    const all = this.accounts.rows("history");
    const owned = all.filter((r) => r["profile_id"] === user.id);
    const named = (): Row[] =>
      typeof input["sessionId"] === "string"
        ? owned.filter((r) => r["session_id"] === input["sessionId"])
        : owned.filter((r) => String(r["id"]) === String(input["id"]));
    if (path === "/api/history/archive" && input["op"] === "empty") {
      const gone = new Set(owned.filter((r) => r["archived_at"] !== null && r["archived_at"] !== undefined));
      all.splice(0, all.length, ...all.filter((r) => !gone.has(r)));
      return send(res, 200, { ok: true });
    }
    const rows = named();
    if (rows.length === 0) return send(res, 404, { error: "That dictation no longer exists." });
    if (path === "/api/history/delete") {
      const gone = new Set(rows);
      all.splice(0, all.length, ...all.filter((r) => !gone.has(r)));
      return send(res, 200, { ok: true });
    }
    if (path === "/api/history/archive") {
      if (typeof input["archived"] !== "boolean") return send(res, 400, { error: "archived must be true or false" });
      for (const r of rows) r["archived_at"] = input["archived"] ? new Date().toISOString() : null;
      return send(res, 200, { ok: true });
    }
    if (path === "/api/history/edit") {
      if (typeof input["text"] !== "string" || input["text"].trim() === "") return send(res, 400, { error: "text is required" });
      for (const r of rows) r["text"] = input["text"];
      return send(res, 200, { ok: true });
    }
    send(res, 404, { error: "not found" });
  }
}

/** The fake's signature of a storage path: enough to tell a signed URL from a made-up one. */
function signature(path: string): string {
  return Buffer.from(path).toString("base64url").slice(-16);
}

function send(res: ServerResponse, status: number, body: unknown): void {
  if (typeof body === "string") {
    res.writeHead(status, { "Content-Type": "text/plain; charset=utf-8" }).end(body);
  } else {
    res.writeHead(status, { "Content-Type": "application/json; charset=utf-8" }).end(JSON.stringify(body));
  }
}
