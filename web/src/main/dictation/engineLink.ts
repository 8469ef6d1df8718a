// The engine client's one socket over its life: opened with the user's
// access token on demand (overlapping callers share one attempt, which gives
// up after 15 s), closed when asked, and lost when it goes by itself. Only
// the current socket speaks; a frame goes out only while it is open.

import { engineAddressAllowed, engineSocketAddress } from "./engineAddress";
import { engineLimits, type Frame, type StatusKind } from "./engineFrames";
import type { EngineClock, EngineSocket, SocketFactory } from "./engineSocket";

export const connectionLost = "switchboard connection lost";

export interface EngineLinkDeps {
  url: string;
  getToken(): Promise<string | null | undefined>;
  onStatus(text: string, kind: StatusKind): void;
  createSocket: SocketFactory;
  clock: Pick<EngineClock, "setTimeout" | "clearTimeout">;
  /** Whether a plain ws: address on this computer may be used. */
  insecureLocalAllowed(): boolean;
  /** A frame from the current socket. */
  onMessage(data: unknown): void;
  /** The socket went by itself: everything begun on it goes with it. */
  onLost(): void;
}

function closeQuietly(socket: EngineSocket): void {
  try {
    socket.close();
  } catch {
    // Already closed, or never opened.
  }
}

export class EngineLink {
  private readonly deps: EngineLinkDeps;
  private ws: EngineSocket | null = null;
  private connecting: Promise<void> | null = null;
  /** Raised by each disconnect; an attempt begun before it may not open. */
  private epoch = 0;

  constructor(deps: EngineLinkDeps) {
    this.deps = deps;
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

  /**
   * Forgets the socket before closing it, so the close is not a lost
   * connection, and ends an attempt still under way.
   */
  disconnect(): void {
    const old = this.ws;
    this.ws = null;
    this.epoch += 1;
    this.connecting = null;
    if (old) closeQuietly(old);
  }

  send(frame: Frame): void {
    const ws = this.ws;
    if (!ws) throw new Error(connectionLost);
    ws.send(JSON.stringify(frame));
  }

  /** Sends a message only while the socket is open; answers whether it went. */
  sendIfOpen(frame: Frame): boolean {
    if (!this.connected()) return false;
    try {
      this.send(frame);
      return true;
    } catch {
      return false;
    }
  }

  /** Sends the bytes as binary frames of at most the protocol's frame size. */
  sendBinary(bytes: Uint8Array): void {
    const ws = this.ws;
    if (!ws) throw new Error(connectionLost);
    for (let offset = 0; offset < bytes.length; offset += engineLimits.frameBytes) {
      ws.send(bytes.subarray(offset, Math.min(offset + engineLimits.frameBytes, bytes.length)));
    }
  }

  private async openSocket(): Promise<void> {
    const { url, clock } = this.deps;
    const epoch = this.epoch;
    const token = await this.deps.getToken();
    if (epoch !== this.epoch) throw new Error(connectionLost);
    if (!token) throw new Error("not signed in");
    if (!engineAddressAllowed(url, this.deps.insecureLocalAllowed())) {
      throw new Error(`cannot reach the switchboard at ${url} (the access token is only sent to a wss: address)`);
    }
    const address = engineSocketAddress(url, token);
    await new Promise<void>((resolve, reject) => {
      let settled = false;
      let opened = false;
      let socket: EngineSocket | null = null;
      const timer = clock.setTimeout(() => {
        if (settled) return;
        settled = true;
        if (socket) closeQuietly(socket);
        reject(new Error(`cannot reach the switchboard at ${url} (connect timed out)`));
      }, engineLimits.connectTimeoutMs);
      const unreachable = () => {
        if (settled) return;
        settled = true;
        clock.clearTimeout(timer);
        reject(new Error(`cannot reach the switchboard at ${url}`));
      };
      socket = this.deps.createSocket(address, {
        onOpen: () => {
          if (settled || !socket) return;
          settled = true;
          clock.clearTimeout(timer);
          if (epoch !== this.epoch) {
            // Disconnected while this attempt was under way: an open,
            // authenticated socket must not outlive it (a sign-out).
            closeQuietly(socket);
            reject(new Error(connectionLost));
            return;
          }
          opened = true;
          this.ws = socket;
          this.deps.onStatus("connected", "connection");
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
          if (opened && this.ws === socket) this.deps.onMessage(data);
        },
      });
    });
  }

  /** The socket is gone by itself: said once, and everything begun on it fails. */
  private lose(socket: EngineSocket): void {
    if (this.ws !== socket) return;
    this.ws = null;
    this.deps.onStatus("disconnected", "connection");
    this.deps.onLost();
  }
}
