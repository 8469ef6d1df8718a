// A fake account service for the tests: an HTTP server on 127.0.0.1 that
// speaks the part of the hosted service's wire that `@supabase/supabase-js`
// uses for Mirevo — auth (password sign-in, sign-up with or without e-mail
// confirmation, PKCE code exchange, refresh, user, sign-out, and an authorize
// page that hands a code back), REST over the tables the pages read and write
// (rows per user, the filters, orders, limits, upserts and counts the client
// sends), the remote functions, and signed storage URLs. Every user sees and
// changes only their own rows. CORS is open, so a page in Chromium can call it.
//
// Start it from a test:
//   const service = await FakeAccountService.start();      // a free port
//   const alice = service.addUser("alice@example.com", "password-1");
//   const client = createClient(service.url, service.anonKey, { auth: { ... } });
//   ...
//   await service.stop();
// `service.requests` records what arrived; `failNext` scripts one failure,
// `holdNext` keeps one request waiting.

import { createHash, createHmac, randomBytes, randomUUID } from "node:crypto";
import type { IncomingMessage, ServerResponse } from "node:http";
import { readBody, startLoopback, type LoopbackServer, type RecordedRequest } from "./loopback";

export type { RecordedRequest } from "./loopback";

export type Row = Record<string, unknown>;

export interface FakeUser {
  id: string;
  email: string;
  password: string;
  confirmed: boolean;
  /** The account the user's profile belongs to. */
  accountId: string;
  createdAt: string;
}

export interface ScriptedFailure {
  status: number;
  body: Row;
}

/** Who asks: the signed-in user's id and account, or nobody. */
interface Caller {
  userId: string | null;
  accountId: string | null;
}

/** A remote function: answers the rows, or a failure. */
export type RpcHandler = (caller: { userId: string; accountId: string }, args: Row) => unknown;

interface Policy {
  /** Whether the caller may see (and so update or delete) the row. */
  owns(row: Row, caller: Caller): boolean;
  /** Whether the caller may insert rows at all. */
  insert: boolean;
  /** Columns that make a row unique (the conflict target of an upsert). */
  key: string[];
  /** Column values a new row gets when the insert leaves them out. */
  defaults(caller: Caller): Row;
}

const byProfile = (row: Row, caller: Caller): boolean => caller.userId !== null && row["profile_id"] === caller.userId;
const now = (): string => new Date().toISOString();

const policies: Record<string, Policy> = {
  profiles: {
    owns: (row, caller) => caller.userId !== null && row["id"] === caller.userId,
    insert: false,
    key: ["id"],
    defaults: () => ({}),
  },
  settings: { owns: byProfile, insert: true, key: ["profile_id"], defaults: () => ({ updated_at: now() }) },
  history: {
    owns: byProfile,
    insert: true,
    key: ["id"],
    defaults: (caller) => ({
      id: randomUUID(),
      profile_id: caller.userId,
      created_at: now(),
      archived_at: null,
      session_id: null,
      audio_bucket: null,
      audio_path: null,
    }),
  },
  dictionary: {
    owns: (row, caller) => caller.accountId !== null && row["account_id"] === caller.accountId,
    insert: true,
    key: ["id"],
    defaults: () => ({ id: randomUUID(), created_at: now(), scope: "private", replacement: null, note: null }),
  },
  usage_events: {
    owns: byProfile,
    insert: true,
    key: ["id"],
    defaults: (caller) => ({ id: randomUUID(), profile_id: caller.userId, created_at: now() }),
  },
  announcements: {
    owns: (_row, caller) => caller.userId !== null,
    insert: false,
    key: ["id"],
    defaults: () => ({}),
  },
  announcement_dismissals: {
    owns: byProfile,
    insert: true,
    key: ["profile_id", "announcement_id"],
    defaults: () => ({ created_at: now() }),
  },
};

const jwtSecret = randomBytes(32);
const base64url = (data: Buffer | string): string => Buffer.from(data).toString("base64url");

function signJwt(payload: Row): string {
  const head = base64url(JSON.stringify({ alg: "HS256", typ: "JWT" }));
  const body = base64url(JSON.stringify(payload));
  const signature = createHmac("sha256", jwtSecret).update(`${head}.${body}`).digest();
  return `${head}.${body}.${base64url(signature)}`;
}

interface Session {
  userId: string;
  accessToken: string;
  refreshToken: string;
  expiresAt: number;
}

interface PendingCode {
  userId: string;
  challenge: string;
  method: string;
}

class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly body: Row,
  ) {
    super(typeof body["message"] === "string" ? body["message"] : `HTTP ${status}`);
  }
}

const authError = (status: number, code: string, msg: string): HttpError =>
  new HttpError(status, { code, error_code: code, msg, message: msg });
const restError = (status: number, code: string, message: string, details: string | null = null): HttpError =>
  new HttpError(status, { code, message, details, hint: null });

/** A cell as PostgREST writes it in a filter: objects as JSON. */
function cellText(value: unknown): string {
  return typeof value === "object" && value !== null ? JSON.stringify(value) : String(value);
}

function compare(a: unknown, b: string): number {
  const an = typeof a === "number" ? a : Number.NaN;
  const bn = Number(b);
  if (!Number.isNaN(an) && !Number.isNaN(bn)) return an - bn;
  const as = cellText(a);
  return as < b ? -1 : as > b ? 1 : 0;
}

/** One PostgREST filter ("eq.x", "not.is.null", "in.(a,b)", ...) on one column. */
function matchesFilter(row: Row, column: string, expression: string): boolean {
  let negate = false;
  let rest = expression;
  if (rest.startsWith("not.")) {
    negate = true;
    rest = rest.slice(4);
  }
  const dot = rest.indexOf(".");
  if (dot < 0) throw restError(400, "PGRST100", `failed to parse filter (${expression})`);
  const op = rest.slice(0, dot);
  const value = rest.slice(dot + 1);
  const cell = row[column];
  let result: boolean;
  switch (op) {
    case "eq":
      result = cell !== null && cell !== undefined && cellText(cell) === value;
      break;
    case "neq":
      result = cell !== null && cell !== undefined && cellText(cell) !== value;
      break;
    case "gt":
    case "gte":
    case "lt":
    case "lte": {
      if (cell === null || cell === undefined) {
        result = false;
        break;
      }
      const c = compare(cell, value);
      result = op === "gt" ? c > 0 : op === "gte" ? c >= 0 : op === "lt" ? c < 0 : c <= 0;
      break;
    }
    case "is":
      result =
        value === "null" ? cell === null || cell === undefined : value === "true" ? cell === true : cell === false;
      break;
    case "in": {
      const list = value.replace(/^\(|\)$/g, "").split(",").map((v) => v.replace(/^"|"$/g, ""));
      result = cell !== null && cell !== undefined && list.includes(cellText(cell));
      break;
    }
    default:
      throw restError(400, "PGRST100", `unsupported operator ${op}`);
  }
  return negate ? !result : result;
}

const reservedParams = new Set(["select", "order", "limit", "offset", "on_conflict", "columns"]);

function applyQuery(rows: Row[], query: URLSearchParams): Row[] {
  let out = rows.filter((row) => {
    for (const [column, expression] of query) {
      if (reservedParams.has(column)) continue;
      if (!matchesFilter(row, column, expression)) return false;
    }
    return true;
  });
  const order = query.get("order");
  if (order) {
    const keys = order.split(",").map((part) => {
      const [column = "", ...mods] = part.split(".");
      return { column, desc: mods.includes("desc"), nullsFirst: mods.includes("nullsfirst") };
    });
    out = [...out].sort((a, b) => {
      for (const key of keys) {
        const x = a[key.column];
        const y = b[key.column];
        const xNull = x === null || x === undefined;
        const yNull = y === null || y === undefined;
        if (xNull || yNull) {
          if (xNull && yNull) continue;
          // PostgreSQL puts nulls last in ascending order and first in descending.
          const nullsFirst = key.nullsFirst || key.desc;
          return xNull === nullsFirst ? -1 : 1;
        }
        const c = compare(x, cellText(y));
        if (c !== 0) return key.desc ? -c : c;
      }
      return 0;
    });
  }
  const offset = Number(query.get("offset") ?? 0);
  const limit = query.get("limit");
  return out.slice(offset, limit === null ? undefined : offset + Number(limit));
}

function project(row: Row, select: string | null): Row {
  if (select === null || select === "*" || select === "") return { ...row };
  const out: Row = {};
  for (const column of select.split(",")) {
    if (column === "*") Object.assign(out, row);
    else out[column] = row[column] ?? null;
  }
  return out;
}

function preferOf(req: IncomingMessage): Set<string> {
  const raw = req.headers["prefer"];
  const text = Array.isArray(raw) ? raw.join(",") : (raw ?? "");
  return new Set(
    text
      .split(",")
      .map((p) => p.trim())
      .filter((p) => p !== ""),
  );
}

export interface FakeAccountServiceOptions {
  port?: number;
  /** Whether a new sign-up must confirm its e-mail address before it gets a session (the default). */
  requireEmailConfirmation?: boolean;
  /** Seconds an access token lives. */
  accessTokenSeconds?: number;
}

export class FakeAccountService {
  /** The project URL, e.g. "http://127.0.0.1:40123". */
  readonly url: string;
  /** The publishable key every request must carry in `apikey`. */
  readonly anonKey: string;
  readonly requests: RecordedRequest[] = [];
  readonly users = new Map<string, FakeUser>();
  requireEmailConfirmation: boolean;
  accessTokenSeconds: number;

  private readonly loopback: LoopbackServer;
  private readonly tables = new Map<string, Row[]>();
  private readonly rpcs = new Map<string, RpcHandler>();
  private readonly sessions = new Map<string, Session>();
  private readonly codes = new Map<string, PendingCode>();
  private readonly objects = new Map<string, { owner: string; bytes: Buffer }>();
  private readonly signedUrls = new Map<string, string>();
  private readonly failures: { method: string; path: string; failure: ScriptedFailure }[] = [];
  private readonly holds: { method: string; path: string; until: Promise<unknown> }[] = [];
  /** The e-mail address the authorize page signs in as (the provider's chosen account). */
  private oauthEmail: string | null = null;

  private constructor(loopback: LoopbackServer, options: FakeAccountServiceOptions) {
    this.loopback = loopback;
    this.url = loopback.origin;
    this.anonKey = `sb_publishable_${randomBytes(24).toString("base64url").replace(/-/g, "_").slice(0, 31)}`;
    this.requireEmailConfirmation = options.requireEmailConfirmation ?? true;
    this.accessTokenSeconds = options.accessTokenSeconds ?? 3600;
    for (const table of Object.keys(policies)) this.tables.set(table, []);
    this.rpcs.set("can_i_dictate", () => [{ allowed: true, reason: "ok" }]);
    this.rpcs.set("my_plan_summary", () => [
      {
        plan_id: "free",
        plan_name: "Free",
        status: "active",
        meter: "token",
        allowance: null,
        period: null,
        used: 0,
        wallet_balance: 0,
      },
    ]);
    this.rpcs.set("list_plans", () => []);
  }

  static async start(options: FakeAccountServiceOptions = {}): Promise<FakeAccountService> {
    const loopback = await startLoopback(options.port);
    const instance = new FakeAccountService(loopback, options);
    loopback.setHandler((req, res) => instance.handle(req, res));
    return instance;
  }

  stop(): Promise<void> {
    return this.loopback.stop();
  }

  /** A confirmed user with a profile row (no display name). */
  addUser(email: string, password: string, profile: Row = {}): FakeUser {
    const user = this.createUser(email, password, true);
    Object.assign(this.profileOf(user.id), profile);
    return user;
  }

  userByEmail(email: string): FakeUser | undefined {
    return [...this.users.values()].find((u) => u.email === email.toLowerCase());
  }

  confirmUser(email: string): void {
    const user = this.userByEmail(email);
    if (!user) throw new Error(`no user ${email}`);
    user.confirmed = true;
  }

  /** Every row of a table, of every user, as stored (the live objects). */
  rows(table: string): Row[] {
    const rows = this.tables.get(table);
    if (!rows) throw new Error(`no table ${table}`);
    return rows;
  }

  /** Stores rows as given (for a user's rows, give `profile_id` or `account_id` as the table needs). */
  insertRows(table: string, rows: Row[]): void {
    this.rows(table).push(...rows.map((r) => ({ ...r })));
  }

  setRpc(name: string, handler: RpcHandler): void {
    this.rpcs.set(name, handler);
  }

  removeRpc(name: string): void {
    this.rpcs.delete(name);
  }

  /** A stored file that only `owner` may sign URLs for. */
  putObject(bucket: string, path: string, owner: string, bytes: Buffer = Buffer.from("RIFF")): void {
    this.objects.set(`${bucket}/${path}`, { owner, bytes });
  }

  /** The next request with this method whose path ends with `pathSuffix` is answered only once `until` settles. */
  holdNext(method: string, pathSuffix: string, until: Promise<unknown>): void {
    this.holds.push({ method: method.toUpperCase(), path: pathSuffix, until });
  }

  /** The next request with this method whose path ends with `pathSuffix` is answered with the failure. */
  failNext(method: string, pathSuffix: string, failure: ScriptedFailure): void {
    this.failures.push({ method: method.toUpperCase(), path: pathSuffix, failure });
  }

  /** The account the authorize page signs in as. */
  setOAuthAccount(email: string): void {
    this.oauthEmail = email.toLowerCase();
  }

  /** The user a live access token belongs to (how the portal checks its callers), or null. */
  userForToken(token: string): FakeUser | null {
    const session = this.sessions.get(token);
    if (!session || session.expiresAt * 1000 <= Date.now()) return null;
    return this.users.get(session.userId) ?? null;
  }

  /** Ends every session of the user at the service (as a sign-out elsewhere or an expiry would). */
  revokeSessions(userId: string): void {
    for (const [token, session] of this.sessions) if (session.userId === userId) this.sessions.delete(token);
  }

  private createUser(email: string, password: string, confirmed: boolean): FakeUser {
    const user: FakeUser = {
      id: randomUUID(),
      email: email.toLowerCase(),
      password,
      confirmed,
      accountId: randomUUID(),
      createdAt: now(),
    };
    this.users.set(user.id, user);
    this.rows("profiles").push({
      id: user.id,
      account_id: user.accountId,
      display_name: null,
      first_name: null,
      last_name: null,
      phone_country_code: null,
      phone_number: null,
      training_consent: null,
    });
    return user;
  }

  private profileOf(userId: string): Row {
    const row = this.rows("profiles").find((r) => r["id"] === userId);
    if (!row) throw new Error(`no profile for ${userId}`);
    return row;
  }

  private userJson(user: FakeUser): Row {
    return {
      id: user.id,
      aud: "authenticated",
      role: "authenticated",
      email: user.email,
      email_confirmed_at: user.confirmed ? user.createdAt : null,
      confirmation_sent_at: user.confirmed ? null : user.createdAt,
      created_at: user.createdAt,
      updated_at: user.createdAt,
      app_metadata: { provider: "email", providers: ["email"] },
      user_metadata: {},
      identities: [],
      is_anonymous: false,
    };
  }

  private newSession(user: FakeUser): Row {
    const issued = Math.floor(Date.now() / 1000);
    const expiresAt = issued + this.accessTokenSeconds;
    const sessionId = randomUUID();
    const accessToken = signJwt({
      sub: user.id,
      email: user.email,
      aud: "authenticated",
      role: "authenticated",
      iat: issued,
      exp: expiresAt,
      session_id: sessionId,
      iss: `${this.url}/auth/v1`,
    });
    const refreshToken = randomBytes(16).toString("hex");
    const session: Session = { userId: user.id, accessToken, refreshToken, expiresAt };
    this.sessions.set(accessToken, session);
    this.sessions.set(`refresh:${refreshToken}`, session);
    return {
      access_token: accessToken,
      token_type: "bearer",
      expires_in: this.accessTokenSeconds,
      expires_at: expiresAt,
      refresh_token: refreshToken,
      user: this.userJson(user),
    };
  }

  /** The caller of a request: the anonymous key alone, or a live access token. */
  private callerOf(req: IncomingMessage): Caller {
    const apikey = req.headers["apikey"];
    if (apikey !== this.anonKey) throw restError(401, "PGRST301", "Invalid API key");
    const auth = req.headers["authorization"] ?? "";
    const token = auth.startsWith("Bearer ") ? auth.slice(7) : "";
    if (token === "" || token === this.anonKey) return { userId: null, accountId: null };
    const user = this.userForToken(token);
    if (!user) throw restError(401, "PGRST303", "JWT expired");
    return { userId: user.id, accountId: user.accountId };
  }

  private async handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const origin = req.headers["origin"];
    res.setHeader("Access-Control-Allow-Origin", typeof origin === "string" ? origin : "*");
    res.setHeader("Vary", "Origin");
    res.setHeader("Access-Control-Expose-Headers", "Content-Range, X-Supabase-Api-Version");
    if (req.method === "OPTIONS") {
      res.setHeader("Access-Control-Allow-Methods", "GET, HEAD, POST, PATCH, PUT, DELETE, OPTIONS");
      res.setHeader("Access-Control-Allow-Headers", req.headers["access-control-request-headers"] ?? "*");
      res.setHeader("Access-Control-Max-Age", "600");
      res.writeHead(204).end();
      return;
    }
    const url = new URL(req.url ?? "/", this.url);
    const body = await readBody(req);
    const recorded: RecordedRequest = {
      method: req.method ?? "GET",
      path: url.pathname,
      query: url.searchParams,
      headers: { ...req.headers },
      body,
      userId: null,
    };
    this.requests.push(recorded);
    const held = this.holds.findIndex((h) => h.method === recorded.method && url.pathname.endsWith(h.path));
    if (held >= 0) {
      const [hold] = this.holds.splice(held, 1);
      await hold?.until.catch(() => undefined);
    }
    try {
      const scripted = this.failures.findIndex((f) => f.method === recorded.method && url.pathname.endsWith(f.path));
      if (scripted >= 0) {
        const [entry] = this.failures.splice(scripted, 1);
        if (entry) throw new HttpError(entry.failure.status, entry.failure.body);
      }
      if (url.pathname.startsWith("/auth/v1/")) {
        res.setHeader("X-Supabase-Api-Version", "2024-01-01");
        this.handleAuth(req, res, url, body, recorded);
      } else if (url.pathname.startsWith("/rest/v1/rpc/")) {
        this.handleRpc(req, res, url, body, recorded);
      } else if (url.pathname.startsWith("/rest/v1/")) {
        this.handleRest(req, res, url, body, recorded);
      } else if (url.pathname.startsWith("/storage/v1/")) {
        this.handleStorage(req, res, url, body, recorded);
      } else {
        throw restError(404, "not_found", `no route ${url.pathname}`);
      }
    } catch (error) {
      const failure = error instanceof HttpError ? error : restError(500, "XX000", String(error));
      if (!res.headersSent) {
        res.writeHead(failure.status, { "Content-Type": "application/json" });
        res.end(JSON.stringify(failure.body));
      }
    }
  }

  private sendJson(res: ServerResponse, status: number, value: unknown, headers: Record<string, string> = {}): void {
    res.writeHead(status, { "Content-Type": "application/json; charset=utf-8", ...headers });
    res.end(JSON.stringify(value));
  }

  private handleAuth(
    req: IncomingMessage,
    res: ServerResponse,
    url: URL,
    body: unknown,
    recorded: RecordedRequest,
  ): void {
    const route = url.pathname.slice("/auth/v1".length);
    const input = (typeof body === "object" && body !== null ? body : {}) as Row;
    const text = (key: string): string => (typeof input[key] === "string" ? input[key] : "");
    // The authorize page is opened by a browser, not by the client: no key.
    if (route === "/authorize" && req.method === "GET") {
      this.authorize(res, url);
      return;
    }
    if (req.headers["apikey"] !== this.anonKey) throw authError(401, "no_api_key", "Invalid API key");

    if (route === "/signup" && req.method === "POST") {
      const email = text("email").trim().toLowerCase();
      const password = text("password");
      if (email === "" || !email.includes("@")) throw authError(400, "validation_failed", "Unable to validate email address: invalid format");
      if (password.length < 6) throw authError(422, "weak_password", "Password should be at least 6 characters.");
      if (this.userByEmail(email)) throw authError(422, "user_already_exists", "User already registered");
      const user = this.createUser(email, password, !this.requireEmailConfirmation);
      recorded.userId = user.id;
      this.sendJson(res, 200, user.confirmed ? this.newSession(user) : this.userJson(user));
      return;
    }
    if (route === "/token" && req.method === "POST") {
      const grant = url.searchParams.get("grant_type");
      if (grant === "password") {
        const user = this.userByEmail(text("email").trim());
        if (!user || user.password !== text("password")) throw authError(400, "invalid_credentials", "Invalid login credentials");
        if (!user.confirmed) throw authError(400, "email_not_confirmed", "Email not confirmed");
        recorded.userId = user.id;
        this.sendJson(res, 200, this.newSession(user));
        return;
      }
      if (grant === "pkce") {
        const pending = this.codes.get(text("auth_code"));
        const verifier = text("code_verifier");
        if (!pending) throw authError(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
        const expected =
          pending.method === "plain" ? verifier : createHash("sha256").update(verifier).digest("base64url");
        if (expected !== pending.challenge) throw authError(403, "bad_code_verifier", "code challenge does not match previously saved code verifier");
        this.codes.delete(text("auth_code"));
        const user = this.users.get(pending.userId);
        if (!user) throw authError(404, "user_not_found", "User not found");
        recorded.userId = user.id;
        this.sendJson(res, 200, this.newSession(user));
        return;
      }
      if (grant === "refresh_token") {
        const session = this.sessions.get(`refresh:${text("refresh_token")}`);
        const user = session ? this.users.get(session.userId) : undefined;
        if (!session || !user) throw authError(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
        this.sessions.delete(`refresh:${session.refreshToken}`);
        this.sessions.delete(session.accessToken);
        recorded.userId = user.id;
        this.sendJson(res, 200, this.newSession(user));
        return;
      }
      throw authError(400, "unsupported_grant_type", `unsupported grant type ${grant ?? ""}`);
    }
    const session = this.sessions.get((req.headers["authorization"] ?? "").replace(/^Bearer /, ""));
    if (route === "/user" && req.method === "GET") {
      const user = session ? this.users.get(session.userId) : undefined;
      if (!session || !user || session.expiresAt * 1000 <= Date.now()) throw authError(403, "bad_jwt", "invalid JWT: unable to parse or verify signature");
      recorded.userId = user.id;
      this.sendJson(res, 200, this.userJson(user));
      return;
    }
    if (route === "/logout" && req.method === "POST") {
      if (!session) throw authError(403, "session_not_found", "Session from session_id claim in JWT does not exist");
      recorded.userId = session.userId;
      const scope = url.searchParams.get("scope") ?? "global";
      for (const [key, s] of [...this.sessions]) {
        if (scope === "global" ? s.userId === session.userId : s === session) this.sessions.delete(key);
      }
      res.writeHead(204).end();
      return;
    }
    throw authError(404, "not_found", `no auth route ${route}`);
  }

  /**
   * The provider's page: signs in as the account chosen with
   * `setOAuthAccount` and sends the browser back to `redirect_to` with a code
   * for the PKCE exchange.
   */
  private authorize(res: ServerResponse, url: URL): void {
    const redirect = url.searchParams.get("redirect_to");
    const challenge = url.searchParams.get("code_challenge");
    const method = (url.searchParams.get("code_challenge_method") ?? "s256").toLowerCase();
    if (!redirect || !challenge) throw authError(400, "validation_failed", "redirect_to and code_challenge are required");
    if (this.oauthEmail === null) throw authError(400, "validation_failed", "no account chosen for the provider");
    const user = this.userByEmail(this.oauthEmail) ?? this.createUser(this.oauthEmail, randomUUID(), true);
    const code = randomUUID();
    this.codes.set(code, { userId: user.id, challenge, method });
    const back = new URL(redirect);
    back.searchParams.set("code", code);
    res.writeHead(302, { Location: back.toString() }).end();
  }

  /** A code for the PKCE exchange as the authorize page would hand back, for tests that skip the browser. */
  issueAuthCode(email: string, codeChallenge: string, method = "s256"): string {
    const user = this.userByEmail(email);
    if (!user) throw new Error(`no user ${email}`);
    const code = randomUUID();
    this.codes.set(code, { userId: user.id, challenge: codeChallenge, method });
    return code;
  }

  private handleRest(req: IncomingMessage, res: ServerResponse, url: URL, body: unknown, recorded: RecordedRequest): void {
    const caller = this.callerOf(req);
    recorded.userId = caller.userId;
    const table = decodeURIComponent(url.pathname.slice("/rest/v1/".length));
    const policy = policies[table];
    const stored = this.tables.get(table);
    if (!policy || !stored) {
      throw restError(404, "PGRST205", `Could not find the table 'public.${table}' in the schema cache`);
    }
    const query = url.searchParams;
    const prefer = preferOf(req);
    const visible = stored.filter((row) => policy.owns(row, caller));
    const select = query.get("select");
    const representation = prefer.has("return=representation");
    let result: Row[];
    let status = 200;

    switch (req.method) {
      case "GET":
      case "HEAD":
        result = applyQuery(visible, query);
        break;
      case "POST": {
        if (!policy.insert) throw restError(403, "42501", `permission denied for table ${table}`);
        const input = Array.isArray(body) ? (body as Row[]) : [body as Row];
        const upsert = [...prefer].find((p) => p.startsWith("resolution="));
        const key = query.get("on_conflict")?.split(",") ?? policy.key;
        result = [];
        for (const given of input) {
          const row: Row = { ...policy.defaults(caller), ...given };
          if (!policy.owns(row, caller)) {
            throw restError(403, "42501", `new row violates row-level security policy for table "${table}"`);
          }
          const existing = stored.find((r) => key.every((k) => cellText(r[k]) === cellText(row[k])));
          if (existing) {
            if (!upsert) {
              throw restError(409, "23505", `duplicate key value violates unique constraint "${table}_pkey"`, `Key (${key.join(", ")}) already exists.`);
            }
            if (!policy.owns(existing, caller)) {
              throw restError(403, "42501", `new row violates row-level security policy (USING expression) for table "${table}"`);
            }
            if (upsert === "resolution=merge-duplicates") {
              Object.assign(existing, given);
              result.push(existing);
            }
            continue;
          }
          stored.push(row);
          result.push(row);
        }
        status = 201;
        break;
      }
      case "PATCH": {
        const patch = (typeof body === "object" && body !== null ? body : {}) as Row;
        result = applyQuery(visible, query);
        for (const row of result) {
          const next = { ...row, ...patch };
          if (!policy.owns(next, caller)) {
            throw restError(403, "42501", `new row violates row-level security policy for table "${table}"`);
          }
          Object.assign(row, patch);
        }
        break;
      }
      case "DELETE": {
        result = applyQuery(visible, query);
        const gone = new Set(result);
        this.tables.set(table, stored.filter((row) => !gone.has(row)));
        break;
      }
      default:
        throw restError(405, "PGRST117", `unsupported method ${req.method ?? ""}`);
    }

    const headers: Record<string, string> = {};
    const countAsked = [...prefer].some((p) => p.startsWith("count="));
    if (countAsked) {
      const total = req.method === "GET" || req.method === "HEAD" ? applyQuery(visible, withoutPaging(query)).length : result.length;
      headers["Content-Range"] = result.length === 0 ? `*/${total}` : `0-${result.length - 1}/${total}`;
    }
    const reading = req.method === "GET" || req.method === "HEAD";
    if (!reading && !representation) {
      res.writeHead(status === 201 ? 201 : 204, headers).end();
      return;
    }
    const rows = result.map((row) => project(row, select));
    const accept = String(req.headers["accept"] ?? "");
    if (accept.startsWith("application/vnd.pgrst.object+json")) {
      if (rows.length !== 1) {
        throw restError(406, "PGRST116", "JSON object requested, multiple (or no) rows returned", `The result contains ${rows.length} rows`);
      }
      this.sendJson(res, status, rows[0], headers);
      return;
    }
    if (req.method === "HEAD") {
      res.writeHead(status, headers).end();
      return;
    }
    this.sendJson(res, status, rows, headers);
  }

  private handleRpc(req: IncomingMessage, res: ServerResponse, url: URL, body: unknown, recorded: RecordedRequest): void {
    const caller = this.callerOf(req);
    recorded.userId = caller.userId;
    const name = decodeURIComponent(url.pathname.slice("/rest/v1/rpc/".length));
    const handler = this.rpcs.get(name);
    if (!handler) {
      throw new HttpError(404, {
        code: "PGRST202",
        message: `Could not find the function public.${name} without parameters in the schema cache`,
        details: "Searched for the function public." + name + " without parameters",
        hint: null,
      });
    }
    if (caller.userId === null || caller.accountId === null) {
      throw restError(401, "42501", `permission denied for function ${name}`);
    }
    const args = (typeof body === "object" && body !== null ? body : {}) as Row;
    this.sendJson(res, 200, handler({ userId: caller.userId, accountId: caller.accountId }, args));
  }

  private handleStorage(req: IncomingMessage, res: ServerResponse, url: URL, body: unknown, recorded: RecordedRequest): void {
    const route = url.pathname.slice("/storage/v1".length);
    if (route.startsWith("/object/sign/") && req.method === "GET") {
      const key = decodeURIComponent(route.slice("/object/sign/".length));
      const object = this.objects.get(key);
      if (!object || this.signedUrls.get(url.searchParams.get("token") ?? "") !== key) {
        throw new HttpError(400, { statusCode: "400", error: "InvalidJWT", message: "invalid signature" });
      }
      res.writeHead(200, { "Content-Type": "application/octet-stream" }).end(object.bytes);
      return;
    }
    const caller = this.callerOf(req);
    recorded.userId = caller.userId;
    if (route.startsWith("/object/sign/") && req.method === "POST") {
      const key = decodeURIComponent(route.slice("/object/sign/".length));
      const object = this.objects.get(key);
      const expiresIn = (body as Row | null)?.["expiresIn"];
      if (typeof expiresIn !== "number" || expiresIn <= 0) {
        throw new HttpError(400, { statusCode: "400", error: "invalid_request", message: "expiresIn must be a positive number" });
      }
      if (!object || object.owner !== caller.userId) {
        throw new HttpError(400, { statusCode: "404", error: "not_found", message: "Object not found" });
      }
      const token = randomBytes(16).toString("hex");
      this.signedUrls.set(token, key);
      this.sendJson(res, 200, { signedURL: `/object/sign/${key}?token=${token}` });
      return;
    }
    throw new HttpError(404, { statusCode: "404", error: "not_found", message: `no storage route ${route}` });
  }
}

function withoutPaging(query: URLSearchParams): URLSearchParams {
  const copy = new URLSearchParams(query);
  copy.delete("limit");
  copy.delete("offset");
  return copy;
}
