// The speech-engine client: one WebSocket to the switchboard, opened with the
// user's access token. It opens a session per dictation, streams each audio
// piece as binary frames the moment it is cut, commits at release and waits
// for the final text; the same socket carries the page's error reports and
// corrections. Retrying is the callers' business, never the client's.

import { buildSettings } from "../../build-settings";
import { type ErrorReport, reportFault } from "../shared/errors";
import { mergeWavPieces, pieceRate, wavHeaderBytes } from "./wav";

export const engineLimits = Object.freeze({
  frameBytes: 16_384,
  commitWaitMs: 30_000,
  connectTimeoutMs: 15_000,
  commitDeadlineMs: 240_000,
  sampleRate: pieceRate,
});

export type StatusKind = "connection" | "engine-warming" | "engine-error";

export interface StartParams {
  mode: string;
  model: string;
  client: string;
  appContext?: string;
  aiModeId?: string;
}

export interface EngineFinal {
  type: "transcript.final";
  session_id: string;
  text: string;
  latency_ms: number;
  duration_ms: number;
  timing?: { asr_ms?: number; llm_ms?: number; overhead_ms?: number };
  [field: string]: unknown;
}

export interface SessionEntry {
  buffered: Uint8Array[];
  sentAny: boolean;
  gen: number;
}

export interface PendingCommit {
  resolve(final: EngineFinal): void;
  reject(error: Error): void;
  timer: unknown;
  deadlineAt: number;
}

// ---------------------------------------------------------------------------
// What the client needs from the platform, so that tests drive it with a fake
// socket and a fake clock.

export interface SocketHandlers {
  onOpen(): void;
  onError(): void;
  onClose(): void;
  onMessage(data: unknown): void;
}

export interface EngineSocket {
  isOpen(): boolean;
  send(data: string | Uint8Array): void;
  close(): void;
}

export type SocketFactory = (address: string, handlers: SocketHandlers) => EngineSocket;

export interface EngineClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const systemClock: EngineClock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export const browserSocket: SocketFactory = (address, handlers) => {
  const ws = new WebSocket(address);
  ws.binaryType = "arraybuffer";
  ws.onopen = () => handlers.onOpen();
  ws.onerror = () => handlers.onError();
  ws.onclose = () => handlers.onClose();
  ws.onmessage = (event: MessageEvent<unknown>) => handlers.onMessage(event.data);
  return {
    isOpen: () => ws.readyState === WebSocket.OPEN,
    send: (data) => ws.send(data),
    close: () => ws.close(),
  };
};

export interface EngineClientOptions {
  createSocket?: SocketFactory;
  clock?: EngineClock;
  /** Whether a plain ws: address on this computer may be used (the developer engine card is on). */
  insecureLocalAllowed?: () => boolean;
}

// ---------------------------------------------------------------------------
// Where the token may go

function isLoopbackHost(hostname: string): boolean {
  const host = hostname.toLowerCase();
  if (host === "localhost" || host === "[::1]" || host === "::1") return true;
  return /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
}

/**
 * The access token only ever goes to a wss: address. A plain ws: address is
 * accepted for this computer alone, and only while the developer engine card
 * is on.
 */
export function engineAddressAllowed(url: string, insecureLocalAllowed: boolean): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol === "wss:") return true;
  return parsed.protocol === "ws:" && insecureLocalAllowed && isLoopbackHost(parsed.hostname);
}

export function engineSocketAddress(url: string, token: string): string {
  return `${url.replace(/\/+$/, "")}/?token=${encodeURIComponent(token)}`;
}

function closeQuietly(socket: EngineSocket): void {
  try {
    socket.close();
  } catch {
    // Already closed, or never opened.
  }
}

function fail(message: string): Error {
  return new Error(message);
}

const lost = "switchboard connection lost";

// ---------------------------------------------------------------------------

export class EngineClient {
  readonly url: string;
  readonly getToken: () => Promise<string | null | undefined>;
  readonly onStatus: (text: string, kind: StatusKind) => void;
  readonly onDelta: (sessionId: string, seq: number, text: string) => void;
  readonly onNotificationNew: () => void;
  readonly onAppend: (sessionId: string, seq: number, text: string) => void;

  ws: EngineSocket | null = null;
  readonly sessions = new Map<string, SessionEntry>();
  readonly pending = new Map<string, PendingCommit>();
  counter = 0;
  connGeneration = 0;

  private readonly createSocket: SocketFactory;
  private readonly clock: EngineClock;
  private readonly insecureLocalAllowed: () => boolean;
  private connecting: Promise<void> | null = null;
  /** Raised by each disconnect; an attempt begun before it may not open. */
  private epoch = 0;

  constructor(
    url: string,
    getToken: () => Promise<string | null | undefined>,
    onStatus: (text: string, kind: StatusKind) => void = () => undefined,
    onDelta: (sessionId: string, seq: number, text: string) => void = () => undefined,
    onNotificationNew: () => void = () => undefined,
    onAppend: (sessionId: string, seq: number, text: string) => void = () => undefined,
    options: EngineClientOptions = {},
  ) {
    this.url = url;
    this.getToken = getToken;
    this.onStatus = onStatus;
    this.onDelta = onDelta;
    this.onNotificationNew = onNotificationNew;
    this.onAppend = onAppend;
    this.createSocket = options.createSocket ?? browserSocket;
    this.clock = options.clock ?? systemClock;
    this.insecureLocalAllowed = options.insecureLocalAllowed ?? devEngineCardEnabled;
  }

  connected(): boolean {
    return this.ws !== null && this.ws.isOpen();
  }

  /** Opens the socket unless it is open; overlapping calls share one attempt. */
  connect(): Promise<void> {
    if (this.connected()) return Promise.resolve();
    // A socket that is closing but has not said so yet is lost now: its
    // sessions belong to it, and the gateway will not know them on the new one.
    if (this.ws) this.lose(this.ws);
    if (!this.connecting) {
      const attempt = this.openSocket();
      this.connecting = attempt;
      const clear = () => {
        if (this.connecting === attempt) this.connecting = null;
      };
      attempt.then(clear, clear);
    }
    return this.connecting;
  }

  private async openSocket(): Promise<void> {
    const epoch = this.epoch;
    const token = await this.getToken();
    if (epoch !== this.epoch) throw fail(lost);
    if (!token) throw fail("not signed in");
    if (!engineAddressAllowed(this.url, this.insecureLocalAllowed())) {
      throw fail(`cannot reach the switchboard at ${this.url} (the access token is only sent to a wss: address)`);
    }
    const address = engineSocketAddress(this.url, token);
    await new Promise<void>((resolve, reject) => {
      let settled = false;
      let opened = false;
      let socket: EngineSocket | null = null;
      const timer = this.clock.setTimeout(() => {
        if (settled) return;
        settled = true;
        if (socket) closeQuietly(socket);
        reject(fail(`cannot reach the switchboard at ${this.url} (connect timed out)`));
      }, engineLimits.connectTimeoutMs);
      const unreachable = () => {
        if (settled) return;
        settled = true;
        this.clock.clearTimeout(timer);
        reject(fail(`cannot reach the switchboard at ${this.url}`));
      };
      socket = this.createSocket(address, {
        onOpen: () => {
          if (settled || !socket) return;
          settled = true;
          this.clock.clearTimeout(timer);
          if (epoch !== this.epoch) {
            // Disconnected while this attempt was under way: an open,
            // authenticated socket must not outlive it (a sign-out).
            closeQuietly(socket);
            reject(fail(lost));
            return;
          }
          opened = true;
          this.ws = socket;
          this.onStatus("connected", "connection");
          resolve();
        },
        onError: unreachable,
        onClose: () => {
          // A socket that closes before it opened never reached the server.
          if (!opened) return unreachable();
          if (socket) this.lose(socket);
        },
        onMessage: (data) => {
          // Only the current socket speaks: a replaced one's sessions are gone.
          if (opened && this.ws === socket) this.onMessage(data);
        },
      });
    });
  }

  /**
   * Forgets the socket before closing it, so the close is not a lost
   * connection, and ends an attempt still under way. The sessions go with the
   * socket: the gateway ends them with it, so their commits fail at once.
   */
  disconnect(): void {
    const old = this.ws;
    this.ws = null;
    this.epoch += 1;
    this.connecting = null;
    if (old) closeQuietly(old);
    this.failAll(lost);
  }

  /** The socket is gone by itself: said once, and every session fails with it. */
  private lose(socket: EngineSocket): void {
    if (this.ws !== socket) return;
    this.ws = null;
    this.onStatus("disconnected", "connection");
    this.failAll(lost);
  }

  async start(params: StartParams): Promise<string> {
    await this.connect();
    this.counter += 1;
    const sessionId = `lm-${this.clock.now().toString(36)}-${this.counter}`;
    this.sessions.set(sessionId, { buffered: [], sentAny: false, gen: this.connGeneration });
    try {
      this.sendJson({
        type: "session.start",
        session_id: sessionId,
        mode: params.mode,
        model: params.model,
        sample_rate: engineLimits.sampleRate,
        app_context: params.appContext,
        client: params.client,
        ai_mode_id: params.aiModeId,
      });
    } catch (error) {
      this.sessions.delete(sessionId);
      throw error;
    }
    return sessionId;
  }

  streamFrames(bytes: Uint8Array): void {
    const ws = this.ws;
    if (!ws) throw fail(lost);
    for (let offset = 0; offset < bytes.length; offset += engineLimits.frameBytes) {
      ws.send(bytes.subarray(offset, Math.min(offset + engineLimits.frameBytes, bytes.length)));
    }
  }

  sendAudio(sessionId: string, wav: Uint8Array): void {
    const session = this.sessions.get(sessionId);
    if (!session) return;
    if (this.connected()) {
      try {
        this.streamFrames(wav);
        this.sendJson({ type: "audio.flush", session_id: sessionId });
        session.sentAny = true;
        return;
      } catch {
        // Kept below and sent with the commit.
      }
    }
    session.buffered.push(wav);
  }

  commit(sessionId: string): Promise<EngineFinal> {
    const entry = this.sessions.get(sessionId);
    this.sessions.delete(sessionId);
    if (!this.connected()) return Promise.reject(fail(lost));
    if (!entry) return Promise.reject(fail(this.connGeneration > 0 ? lost : "unknown session"));
    if (entry.gen !== this.connGeneration) return Promise.reject(fail(lost));
    try {
      const merged = mergeWavPieces(entry.buffered, engineLimits.sampleRate);
      if (merged.length > wavHeaderBytes) this.streamFrames(merged);
      if (!entry.sentAny && entry.buffered.length === 0) {
        this.sendJson({ type: "session.cancel", session_id: sessionId });
        return Promise.reject(fail("no speech captured"));
      }
    } catch {
      return Promise.reject(fail(lost));
    }
    return new Promise<EngineFinal>((resolve, reject) => {
      const commit: PendingCommit = {
        resolve,
        reject,
        timer: null,
        deadlineAt: this.clock.now() + engineLimits.commitDeadlineMs,
      };
      this.pending.set(sessionId, commit);
      this.armWait(sessionId, commit, engineLimits.commitWaitMs);
      try {
        this.sendJson({ type: "session.commit", session_id: sessionId });
      } catch {
        this.settle(sessionId, commit)?.reject(fail(lost));
      }
    });
  }

  cancel(sessionId: string): void {
    this.sessions.delete(sessionId);
    if (!this.connected()) return;
    try {
      this.sendJson({ type: "session.cancel", session_id: sessionId });
    } catch {
      // The session is forgotten either way.
    }
  }

  reportError(report: ErrorReport): boolean {
    return this.sendIfOpen({
      type: "error.report",
      name: report.name,
      message: report.message,
      stack: report.stack,
      source: report.source,
      metadata: report.metadata,
    });
  }

  submitCorrection(pair: Record<string, unknown>): boolean {
    const fields = Object.fromEntries(Object.entries(pair).filter(([key]) => key !== "type"));
    return this.sendIfOpen({ type: "correction.submit", ...fields });
  }

  failAll(message: string): void {
    const waiting = [...this.pending.values()];
    this.pending.clear();
    this.sessions.clear();
    this.connGeneration += 1;
    for (const commit of waiting) {
      this.clock.clearTimeout(commit.timer);
      commit.reject(fail(message));
    }
  }

  onMessage(data: unknown): void {
    if (typeof data !== "string") return;
    let msg: unknown;
    try {
      msg = JSON.parse(data);
    } catch {
      return;
    }
    if (typeof msg !== "object" || msg === null) return;
    const m = msg as Record<string, unknown>;
    const sessionId = m["session_id"] as string;
    switch (m["type"]) {
      case "transcript.final": {
        const commit = this.pending.get(sessionId);
        if (commit) this.settle(sessionId, commit)?.resolve(m as EngineFinal);
        break;
      }
      case "transcript.delta":
        this.onDelta(sessionId, m["seq"] as number, m["text"] as string);
        break;
      case "transcript.append":
        this.onAppend(sessionId, m["seq"] as number, m["text"] as string);
        break;
      case "transcript.status": {
        const commit = this.pending.get(sessionId);
        if (commit) this.armWait(sessionId, commit, this.statusWaitMs(commit, m["wait_ms"]));
        this.onStatus(m["message"] as string, "engine-warming");
        break;
      }
      case "error": {
        const text = `${String(m["code"])}: ${String(m["message"])}`;
        const commit = sessionId != null ? this.pending.get(sessionId) : undefined;
        if (commit) {
          this.settle(sessionId, commit)?.reject(fail(text));
        } else {
          this.onStatus(`engine error: ${String(m["code"])} (${String(m["message"])})`, "engine-error");
          this.failAll(text);
        }
        break;
      }
      case "notification.new":
        this.onNotificationNew();
        break;
      default:
        break;
    }
  }

  /** Each status grants at most its own wait, never past the commit's deadline. */
  statusWaitMs(commit: PendingCommit, waitMs: unknown): number {
    const asked = typeof waitMs === "number" && Number.isFinite(waitMs) ? waitMs : engineLimits.commitWaitMs;
    return Math.max(0, Math.min(asked, commit.deadlineAt - this.clock.now()));
  }

  private armWait(sessionId: string, commit: PendingCommit, ms: number): void {
    this.clock.clearTimeout(commit.timer);
    commit.timer = this.clock.setTimeout(() => {
      this.settle(sessionId, commit)?.reject(fail("timed out waiting for the engine"));
    }, ms);
  }

  /** Stops the commit's timer and removes it, once; answers it for settling. */
  private settle(sessionId: string, commit: PendingCommit): PendingCommit | undefined {
    if (this.pending.get(sessionId) !== commit) return undefined;
    this.clock.clearTimeout(commit.timer);
    this.pending.delete(sessionId);
    return commit;
  }

  private sendJson(message: Record<string, unknown>): void {
    const ws = this.ws;
    if (!ws) throw fail(lost);
    // Absent fields are undefined and JSON leaves them out.
    ws.send(JSON.stringify(message));
  }

  private sendIfOpen(message: Record<string, unknown>): boolean {
    if (!this.connected()) return false;
    try {
      this.sendJson(message);
      return true;
    } catch {
      return false;
    }
  }
}

// ---------------------------------------------------------------------------
// The live-engine setting

export interface LiveEngineConfig {
  enabled: boolean;
  url: string;
}

export const liveEngineKey = "lm-live-engine";
export const devEngineCardKey = "lm-dev-engine-config";
/** The engine on this computer, for development. */
export const localEngineUrl = "ws://127.0.0.1:5209";

type KeyValueStore = Pick<Storage, "getItem" | "setItem">;

function pageStorage(): KeyValueStore {
  return window.localStorage;
}

export function devEngineCardEnabled(storage?: KeyValueStore): boolean {
  try {
    return (storage ?? pageStorage()).getItem(devEngineCardKey) === "1";
  } catch {
    return false;
  }
}

export function liveEngineDefaults(buildUrl: string): LiveEngineConfig {
  const url = buildUrl.trim();
  return { enabled: true, url: url !== "" ? url : localEngineUrl };
}

export interface LiveEngineConfigSources {
  storage?: KeyValueStore;
  /** The engine address the pages were built with. */
  buildUrl?: string;
  report?: (error: unknown, source: string) => void;
}

export function loadLiveEngineConfig(sources: LiveEngineConfigSources = {}): LiveEngineConfig {
  const defaults = liveEngineDefaults(sources.buildUrl ?? buildSettings.NEXT_PUBLIC_SWITCHBOARD_WS_URL);
  const report = sources.report ?? reportFault;
  try {
    const storage = sources.storage ?? pageStorage();
    const raw = storage.getItem(liveEngineKey);
    const parsed: unknown = raw === null ? {} : JSON.parse(raw);
    const stored = typeof parsed === "object" && parsed !== null ? (parsed as Record<string, unknown>) : {};
    let enabled = typeof stored["enabled"] === "boolean" ? stored["enabled"] : true;
    const url = stored["url"];
    // Outside the developer mode the live engine cannot stay switched off.
    if (!enabled && !devEngineCardEnabled(storage)) enabled = true;
    return { enabled, url: typeof url === "string" && url.trim() !== "" ? url.trim() : defaults.url };
  } catch (error) {
    report(error, "desktop.liveConfigParse");
    return { ...defaults };
  }
}

export function saveLiveEngineConfig(config: LiveEngineConfig, storage?: KeyValueStore): void {
  (storage ?? pageStorage()).setItem(liveEngineKey, JSON.stringify({ enabled: config.enabled, url: config.url }));
}
