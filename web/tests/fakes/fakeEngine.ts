// A fake speech engine for the tests: a WebSocket server on the loopback
// interface that speaks the switchboard's side of the engine protocol. It
// records what the page sends (sessions, WAV pieces with their frames, error
// reports, corrections), checks the wire rules as it goes, and answers with
// whatever the test scripts: finals, streamed text, status, errors, delays and
// dropped connections. On its web side it answers the gateway's `/modes` (the
// server's custom output modes) to any page.

import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { WebSocketServer, type RawData, type WebSocket } from "ws";

export const maxFrameBytes = 16_384;

export interface ReceivedPiece {
  /** The whole piece as it arrived: a WAV file. */
  bytes: Uint8Array;
  /** The sizes of the binary frames it came in. */
  frames: number[];
  /** Closed by `audio.flush`, or the rest sent with `session.commit`. */
  via: "flush" | "commit";
}

export interface FakeSession {
  id: string;
  start: Record<string, unknown>;
  connection: FakeConnection;
  pieces: ReceivedPiece[];
  committed: boolean;
  cancelled: boolean;
  /** The seq of the last delta or append sent for the session. */
  seq: number;
}

export type EngineAction =
  | { type: "final"; text: string; latency_ms?: number; duration_ms?: number; timing?: Record<string, number> }
  | { type: "append"; text: string; seq?: number }
  | { type: "delta"; text: string; seq?: number }
  | { type: "status"; message: string; wait_ms?: number }
  /** `session: false` sends the error without a session id. */
  | { type: "error"; code: string; message: string; session?: boolean }
  | { type: "notification" }
  | { type: "delay"; ms: number }
  /** Closes the connection from the server's side. */
  | { type: "drop" }
  /** Any text frame, as it is. */
  | { type: "raw"; data: string };

export interface EngineScript {
  onStart?(session: FakeSession): EngineAction[];
  onPiece?(session: FakeSession, piece: ReceivedPiece): EngineAction[];
  /** Without it a commit is answered with a final of `finalText`. */
  onCommit?(session: FakeSession): EngineAction[];
}

export interface FakeConnection {
  token: string | null;
  socket: WebSocket;
  /** The sessions started on this connection: as on the gateway, only they exist for it. */
  sessions: Map<string, FakeSession>;
  /** Every text message received, parsed, in order. */
  messages: Record<string, unknown>[];
  open: boolean;
}

export interface FakeEngineOptions {
  /** 0 (the default) picks a free port. */
  port?: number;
  /** When set, connections with another token are refused with 401. */
  token?: string;
  script?: EngineScript;
  finalText?: string;
  /** The custom output modes `/modes` answers; none by default. */
  modes?: unknown[];
}

/** What a 16 kHz mono 16-bit WAV piece must look like; answers the problems found. */
export function wavProblems(bytes: Uint8Array): string[] {
  const problems: string[] = [];
  if (bytes.length < 44) return [`a piece of ${bytes.length} bytes has no WAV header`];
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const ascii = (offset: number) => String.fromCharCode(...bytes.subarray(offset, offset + 4));
  const expect = (what: string, actual: unknown, wanted: unknown) => {
    if (actual !== wanted) problems.push(`${what} is ${String(actual)}, not ${String(wanted)}`);
  };
  const data = bytes.length - 44;
  expect("chunk id", ascii(0), "RIFF");
  expect("RIFF length", view.getUint32(4, true), 36 + data);
  expect("format", ascii(8), "WAVE");
  expect("fmt chunk", ascii(12), "fmt ");
  expect("fmt length", view.getUint32(16, true), 16);
  expect("encoding", view.getUint16(20, true), 1);
  expect("channels", view.getUint16(22, true), 1);
  expect("sample rate", view.getUint32(24, true), 16_000);
  expect("byte rate", view.getUint32(28, true), 32_000);
  expect("block align", view.getUint16(32, true), 2);
  expect("bits per sample", view.getUint16(34, true), 16);
  expect("data chunk", ascii(36), "data");
  expect("data length", view.getUint32(40, true), data);
  return problems;
}

/** The 16-bit samples of a WAV piece. */
export function wavSamples(bytes: Uint8Array): Int16Array {
  const copy = bytes.slice(44);
  return new Int16Array(copy.buffer, 0, Math.floor(copy.length / 2));
}

/** Audio length of a 16 kHz mono 16-bit WAV piece in milliseconds. */
export function wavMs(bytes: Uint8Array): number {
  return ((bytes.length - 44) / 2 / 16_000) * 1000;
}

function toBytes(data: RawData): Uint8Array {
  if (Array.isArray(data)) return new Uint8Array(Buffer.concat(data));
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  return new Uint8Array(data.buffer, data.byteOffset, data.byteLength).slice();
}

/** A text frame's text, whichever form `ws` hands it in. */
export function frameText(data: RawData): string {
  return new TextDecoder().decode(toBytes(data));
}

export class FakeEngine {
  /** Every session started on any connection, by id, for the tests to look at. */
  readonly sessions = new Map<string, FakeSession>();
  readonly connections: FakeConnection[] = [];
  /** Breaches of the wire rules seen, and scripted answers that failed; a test expects none. */
  readonly protocolErrors: string[] = [];
  script: EngineScript;
  finalText: string;

  private readonly server: WebSocketServer;
  private readonly web: Server;
  private readonly waiters = new Set<() => void>();

  private constructor(server: WebSocketServer, web: Server, options: FakeEngineOptions) {
    this.server = server;
    this.web = web;
    this.script = options.script ?? {};
    this.finalText = options.finalText ?? "ok";
    server.on("connection", (socket, request) => this.accept(socket, request));
  }

  static start(options: FakeEngineOptions = {}): Promise<FakeEngine> {
    return new Promise((resolve, reject) => {
      const web = createServer((request, response) => {
        const found = new URL(request.url ?? "/", "http://127.0.0.1").pathname === "/modes";
        response.writeHead(found ? 200 : 404, { "content-type": "application/json", "access-control-allow-origin": "*" });
        response.end(found ? JSON.stringify({ modes: options.modes ?? [] }) : "{}");
      });
      const server = new WebSocketServer({
        server: web,
        verifyClient: (info: { req: IncomingMessage }, done: (ok: boolean, code?: number) => void) => {
          const token = new URL(info.req.url ?? "/", "ws://127.0.0.1").searchParams.get("token");
          done(options.token === undefined || token === options.token, 401);
        },
      });
      web.once("error", reject);
      web.listen(options.port ?? 0, "127.0.0.1", () => resolve(new FakeEngine(server, web, options)));
    });
  }

  /** The address the page connects to. */
  get url(): string {
    return `ws://127.0.0.1:${(this.web.address() as AddressInfo).port}`;
  }

  /** Every text message of every connection, in arrival order per connection. */
  messages(type?: string): Record<string, unknown>[] {
    const all = this.connections.flatMap((c) => c.messages);
    return type ? all.filter((m) => m["type"] === type) : all;
  }

  /** Resolves once the check passes; it is tried again after every message the engine receives. */
  waitFor<T>(check: () => T | undefined | false | null, timeoutMs = 10_000, what = "the fake engine"): Promise<T> {
    return new Promise((resolve, reject) => {
      const tryIt = () => {
        const value = check();
        if (value === undefined || value === false || value === null) return false;
        this.waiters.delete(tryIt);
        clearTimeout(timer);
        resolve(value);
        return true;
      };
      const timer = setTimeout(() => {
        this.waiters.delete(tryIt);
        reject(new Error(`timed out waiting for ${what}`));
      }, timeoutMs);
      if (!tryIt()) this.waiters.add(tryIt);
    });
  }

  /** Sends one message to every open connection. */
  broadcast(message: Record<string, unknown>): void {
    for (const c of this.connections) if (c.open) c.socket.send(JSON.stringify(message));
  }

  /** Closes every connection from the server's side. */
  dropAll(): void {
    for (const c of this.connections) if (c.open) c.socket.terminate();
  }

  close(): Promise<void> {
    for (const c of this.connections) c.socket.terminate();
    return new Promise((resolve) => this.server.close(() => this.web.close(() => resolve())));
  }

  private notify(): void {
    for (const waiter of [...this.waiters]) waiter();
  }

  private accept(socket: WebSocket, request: IncomingMessage): void {
    const token = new URL(request.url ?? "/", "ws://127.0.0.1").searchParams.get("token");
    const connection: FakeConnection = { token, socket, sessions: new Map(), messages: [], open: true };
    this.connections.push(connection);
    // Binary frames since the last flush or commit: they belong to the next one.
    let frames: Uint8Array[] = [];
    socket.on("message", (data, isBinary) => {
      if (isBinary) {
        const bytes = toBytes(data);
        if (bytes.length > maxFrameBytes) this.protocolErrors.push(`a binary frame of ${bytes.length} bytes`);
        if (bytes.length === 0) this.protocolErrors.push("an empty binary frame");
        frames.push(bytes);
      } else {
        const taken = frames;
        frames = [];
        this.onText(connection, frameText(data), taken);
      }
      this.notify();
    });
    socket.on("close", () => {
      connection.open = false;
      this.notify();
    });
    this.notify();
  }

  private piece(frames: Uint8Array[], via: ReceivedPiece["via"]): ReceivedPiece {
    const total = frames.reduce((n, f) => n + f.length, 0);
    const bytes = new Uint8Array(total);
    let offset = 0;
    for (const f of frames) {
      bytes.set(f, offset);
      offset += f.length;
    }
    for (const problem of wavProblems(bytes)) this.protocolErrors.push(`piece (${via}): ${problem}`);
    frames.slice(0, -1).forEach((f, i) => {
      if (f.length !== maxFrameBytes) this.protocolErrors.push(`frame ${i} of a piece holds ${f.length} bytes`);
    });
    return { bytes, frames: frames.map((f) => f.length), via };
  }

  private onText(connection: FakeConnection, text: string, frames: Uint8Array[]): void {
    let msg: Record<string, unknown>;
    try {
      msg = JSON.parse(text) as Record<string, unknown>;
    } catch {
      this.protocolErrors.push(`a text frame that is not JSON: ${text.slice(0, 80)}`);
      return;
    }
    connection.messages.push(msg);
    const type = msg["type"];
    const id = typeof msg["session_id"] === "string" ? msg["session_id"] : "";
    // A session lives on the connection that started it and ends with it.
    const session = connection.sessions.get(id);
    const needsSession = () => {
      if (!session) this.protocolErrors.push(`${String(type)} for an unknown session ${id}`);
      return session;
    };
    if (frames.length > 0 && type !== "audio.flush" && type !== "session.commit") {
      this.protocolErrors.push(`audio frames followed by ${String(type)}`);
    }
    switch (type) {
      case "session.start": {
        if (connection.sessions.has(id)) this.protocolErrors.push(`session ${id} started twice`);
        if (msg["sample_rate"] !== 16_000) this.protocolErrors.push(`sample_rate ${String(msg["sample_rate"])}`);
        const started: FakeSession = {
          id,
          start: msg,
          connection,
          pieces: [],
          committed: false,
          cancelled: false,
          seq: 0,
        };
        connection.sessions.set(id, started);
        this.sessions.set(id, started);
        this.answer(started, this.script.onStart?.(started) ?? []);
        break;
      }
      case "audio.flush": {
        const s = needsSession();
        if (!s) break;
        if (frames.length === 0) this.protocolErrors.push(`audio.flush without audio for ${id}`);
        const piece = this.piece(frames, "flush");
        s.pieces.push(piece);
        this.answer(s, this.script.onPiece?.(s, piece) ?? []);
        break;
      }
      case "session.commit": {
        const s = needsSession();
        if (!s) break;
        if (frames.length > 0) s.pieces.push(this.piece(frames, "commit"));
        s.committed = true;
        const actions = this.script.onCommit?.(s) ?? [{ type: "final", text: this.finalText }];
        this.answer(s, actions);
        break;
      }
      case "session.cancel": {
        const s = needsSession();
        if (s) s.cancelled = true;
        break;
      }
      case "error.report":
      case "correction.submit":
        break;
      default:
        this.protocolErrors.push(`an unknown message type ${String(type)}`);
    }
  }

  /**
   * Plays a scripted answer. Not awaited: while it waits out a delay, the
   * frames that follow are received as a real engine would; a failure is
   * recorded with the breaches, for the test to see.
   */
  private answer(session: FakeSession, actions: EngineAction[]): void {
    this.play(session, actions).catch((error: unknown) => {
      this.protocolErrors.push(`the scripted answer to ${session.id} failed: ${String(error)}`);
      this.notify();
    });
  }

  private async play(session: FakeSession, actions: EngineAction[]): Promise<void> {
    const socket = session.connection.socket;
    const send = (message: Record<string, unknown>) => {
      if (session.connection.open) socket.send(JSON.stringify(message));
    };
    for (const action of actions) {
      switch (action.type) {
        case "delay":
          await new Promise((resolve) => setTimeout(resolve, action.ms));
          break;
        case "drop":
          socket.terminate();
          break;
        case "raw":
          if (session.connection.open) socket.send(action.data);
          break;
        case "final": {
          const audioMs = session.pieces.reduce((ms, p) => ms + wavMs(p.bytes), 0);
          send({
            type: "transcript.final",
            session_id: session.id,
            text: action.text,
            latency_ms: action.latency_ms ?? 120,
            duration_ms: action.duration_ms ?? Math.round(audioMs),
            ...(action.timing ? { timing: action.timing } : {}),
          });
          break;
        }
        case "append":
        case "delta":
          session.seq = action.seq ?? session.seq + 1;
          send({ type: `transcript.${action.type}`, session_id: session.id, seq: session.seq, text: action.text });
          break;
        case "status":
          send({
            type: "transcript.status",
            session_id: session.id,
            message: action.message,
            ...(action.wait_ms !== undefined ? { wait_ms: action.wait_ms } : {}),
          });
          break;
        case "error":
          send({
            type: "error",
            code: action.code,
            message: action.message,
            ...(action.session === false ? {} : { session_id: session.id }),
          });
          break;
        case "notification":
          send({ type: "notification.new" });
          break;
      }
    }
  }
}
