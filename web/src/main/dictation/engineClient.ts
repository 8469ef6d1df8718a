// The speech-engine client: one WebSocket to the switchboard, opened with the
// user's access token. It opens a session per dictation, streams each audio
// piece as binary frames the moment it is cut, commits at release and waits
// for the final text; the same socket carries the page's error reports and
// corrections. Retrying is the callers' business, never the client's. The
// client keeps the sessions and reads what the engine says; its parts:
//
//   engineLink.ts       the socket's life: connect, disconnect, lost
//   engineCommits.ts    the commits waiting for their final, and their deadlines
//   engineFrames.ts     the protocol's frames and limits
//   engineAddress.ts    where the access token may go
//   engineSocket.ts     the socket and clock it uses, the browser's by default

import type { ErrorReport } from "../shared/errors";
import { devEngineCardEnabled } from "./liveEngineConfig";
import { CommitWaits } from "./engineCommits";
import {
  correctionFrame,
  errorReportFrame,
  readFrame,
  sessionFrame,
  sessionStartFrame,
  engineLimits,
  type EngineFinal,
  type StartParams,
  type StatusKind,
} from "./engineFrames";
import { EngineLink, connectionLost } from "./engineLink";
import { browserSocket, systemClock, type EngineClock, type SocketFactory } from "./engineSocket";
import { mergeWavPieces, wavHeaderBytes } from "./wav";

export interface SessionEntry {
  buffered: Uint8Array[];
  sentAny: boolean;
  gen: number;
}

export interface EngineClientOptions {
  createSocket?: SocketFactory;
  clock?: EngineClock;
  /** Whether a plain ws: address on this computer may be used (the developer engine card is on). */
  insecureLocalAllowed?: () => boolean;
}

export class EngineClient {
  readonly url: string;
  readonly sessions = new Map<string, SessionEntry>();
  readonly commits: CommitWaits;
  counter = 0;
  connGeneration = 0;

  private readonly onStatus: (text: string, kind: StatusKind) => void;
  private readonly onDelta: (sessionId: string, seq: number, text: string) => void;
  private readonly onNotificationNew: () => void;
  private readonly onAppend: (sessionId: string, seq: number, text: string) => void;
  private readonly clock: EngineClock;
  private readonly link: EngineLink;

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
    this.onStatus = onStatus;
    this.onDelta = onDelta;
    this.onNotificationNew = onNotificationNew;
    this.onAppend = onAppend;
    this.clock = options.clock ?? systemClock;
    this.commits = new CommitWaits(this.clock);
    this.link = new EngineLink({
      url,
      getToken,
      onStatus,
      createSocket: options.createSocket ?? browserSocket,
      clock: this.clock,
      insecureLocalAllowed: options.insecureLocalAllowed ?? (() => devEngineCardEnabled()),
      onMessage: (data) => this.onMessage(data),
      // The sessions go with the socket: the gateway ends them with it.
      onLost: () => this.failAll(connectionLost),
    });
  }

  connected(): boolean {
    return this.link.connected();
  }

  /** Opens the socket unless it is open; overlapping calls share one attempt. */
  connect(): Promise<void> {
    return this.link.connect();
  }

  /**
   * Closes the socket, as asked (not a lost connection), and ends an attempt
   * still under way. The sessions go with the socket: the gateway ends them
   * with it, so their commits fail at once.
   */
  disconnect(): void {
    this.link.disconnect();
    this.failAll(connectionLost);
  }

  async start(params: StartParams): Promise<string> {
    await this.connect();
    this.counter += 1;
    const sessionId = `lm-${this.clock.now().toString(36)}-${this.counter}`;
    this.sessions.set(sessionId, { buffered: [], sentAny: false, gen: this.connGeneration });
    try {
      this.link.send(sessionStartFrame(sessionId, params));
    } catch (error) {
      this.sessions.delete(sessionId);
      throw error;
    }
    return sessionId;
  }

  sendAudio(sessionId: string, wav: Uint8Array): void {
    const session = this.sessions.get(sessionId);
    if (!session) return;
    if (this.connected()) {
      try {
        this.link.sendBinary(wav);
        this.link.send(sessionFrame("audio.flush", sessionId));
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
    if (!this.connected()) return Promise.reject(new Error(connectionLost));
    if (!entry) return Promise.reject(new Error(this.connGeneration > 0 ? connectionLost : "unknown session"));
    if (entry.gen !== this.connGeneration) return Promise.reject(new Error(connectionLost));
    try {
      const merged = mergeWavPieces(entry.buffered, engineLimits.sampleRate);
      if (merged.length > wavHeaderBytes) this.link.sendBinary(merged);
      if (!entry.sentAny && entry.buffered.length === 0) {
        this.link.send(sessionFrame("session.cancel", sessionId));
        return Promise.reject(new Error("no speech captured"));
      }
    } catch {
      return Promise.reject(new Error(connectionLost));
    }
    const final = this.commits.wait(sessionId);
    try {
      this.link.send(sessionFrame("session.commit", sessionId));
    } catch {
      this.commits.reject(sessionId, connectionLost);
    }
    return final;
  }

  cancel(sessionId: string): void {
    this.sessions.delete(sessionId);
    if (!this.connected()) return;
    try {
      this.link.send(sessionFrame("session.cancel", sessionId));
    } catch {
      // The session is forgotten either way.
    }
  }

  reportError(report: ErrorReport): boolean {
    return this.link.sendIfOpen(errorReportFrame(report));
  }

  submitCorrection(pair: Record<string, unknown>): boolean {
    return this.link.sendIfOpen(correctionFrame(pair));
  }

  /** Every session and waiting commit fails with the message. */
  private failAll(message: string): void {
    this.sessions.clear();
    this.connGeneration += 1;
    this.commits.rejectAll(message);
  }

  private onMessage(data: unknown): void {
    const m = readFrame(data);
    if (!m) return;
    const sessionId = m["session_id"] as string;
    switch (m["type"]) {
      case "transcript.final":
        this.commits.resolve(sessionId, m as EngineFinal);
        break;
      case "transcript.delta":
        this.onDelta(sessionId, m["seq"] as number, m["text"] as string);
        break;
      case "transcript.append":
        this.onAppend(sessionId, m["seq"] as number, m["text"] as string);
        break;
      case "transcript.status":
        this.commits.extend(sessionId, m["wait_ms"]);
        this.onStatus(m["message"] as string, "engine-warming");
        break;
      case "error": {
        const text = `${String(m["code"])}: ${String(m["message"])}`;
        const failedCommit = sessionId != null && this.commits.reject(sessionId, text);
        if (!failedCommit) {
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
}
