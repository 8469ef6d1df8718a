// One window's connection to the backend: the WebSocket to /ipc, the hello
// with the window token, calls queued until the welcome, replies matched to
// their calls, and events handed to the page's listeners in arrival order.

import { emitFrame, helloFrame, invokeFrame, parseServerMessage, type Welcome } from "./protocol";

/**
 * What the connection needs from a socket; the browser's WebSocket in the
 * pages, a fake in tests. The handlers are called after `OpenSocket` returns.
 */
export interface SocketHandlers {
  open(): void;
  message(text: string): void;
  closed(code: number, reason: string): void;
}

export interface SocketPort {
  send(text: string): void;
  close(): void;
}

export type OpenSocket = (handlers: SocketHandlers) => SocketPort;

export interface HostEvent<T> {
  readonly event: string;
  readonly payload: T;
}

export type EventHandler<T> = (event: HostEvent<T>) => void;
export type UnlistenFn = () => void;

/** The code the backend closes the socket with when the hello carries a wrong token. */
export const POLICY_VIOLATION = 1008;

export const NO_TOKEN_TEXT = "no window token: this page was not opened by Mirevo";

/** How a lost connection waits before it tries again; the browser's timer in the pages, a fake in tests. */
export type RetryTimer = (retry: () => void, delayMs: number) => void;

/** The first wait before a reconnect, doubled after each failed try up to the last. */
export const RECONNECT_FIRST_MS = 100;
export const RECONNECT_MOST_MS = 5000;

interface PendingCall {
  resolve(value: unknown): void;
  reject(error: string): void;
}

// A listener that throws must not keep the others from their event; the
// error still surfaces as an uncaught error of the page.
function reportListenerError(error: unknown): void {
  const report = (globalThis as { reportError?: (e: unknown) => void }).reportError;
  if (typeof report === "function") report(error);
  else
    setTimeout(() => {
      throw error;
    }, 0);
}

export class HostConnection {
  #state: "connecting" | "ready" | "closed" = "connecting";
  #closedText = "";
  #nextId = 1;
  readonly #outbox: string[] = [];
  readonly #pending = new Map<number, PendingCall>();
  readonly #listeners = new Map<string, Set<EventHandler<unknown>>>();
  #socket: SocketPort | null = null;
  #welcome: Welcome | null = null;
  #settleReady!: { resolve(w: Welcome): void; reject(error: string): void };
  readonly #token: string | null;
  readonly #open: OpenSocket;
  readonly #retry: RetryTimer;
  #retryDelay = RECONNECT_FIRST_MS;

  /** Resolves with the welcome (the window's label and the application version); rejects when the connection ends first. */
  readonly ready: Promise<Welcome>;

  constructor(token: string | null, open: OpenSocket, retry: RetryTimer = (fn, ms) => void setTimeout(fn, ms)) {
    this.ready = new Promise<Welcome>((resolve, reject) => {
      this.#settleReady = { resolve, reject };
    });
    // Nobody has to wait for the welcome; a failed connection shows in the calls.
    this.ready.catch(() => undefined);
    this.#token = token;
    this.#open = open;
    this.#retry = retry;
    if (!token) {
      this.#close(NO_TOKEN_TEXT);
      return;
    }
    this.#connect();
  }

  #connect(): void {
    const token = this.#token;
    if (!token || this.#state === "closed") return;
    let socket: SocketPort | null = null;
    // Each socket's handlers act only while it is the current one: a late
    // close of a socket already replaced must not end its successor.
    const current = () => socket !== null && this.#socket === socket;
    try {
      socket = this.#open({
        open: () => {
          if (current()) socket?.send(helloFrame(token));
        },
        message: (text) => {
          if (current()) this.#receive(text);
        },
        closed: (code, reason) => {
          if (current()) this.#lost(code, reason);
        },
      });
      this.#socket = socket;
    } catch (error) {
      // A socket the browser will not even make (a bad address, a refused
      // policy) fails the calls like a lost connection instead of throwing.
      this.#close(`cannot connect to Mirevo: ${String(error)}`);
    }
  }

  // A refused hello is final (the token is not this run's); any other close
  // fails the calls that were waiting and tries again, waiting longer after
  // each failed try. Calls made meanwhile wait for the next welcome.
  #lost(code: number, reason: string): void {
    const text = closedText(code, reason);
    if (this.#state === "connecting" && code === POLICY_VIOLATION) {
      this.#close(text);
      return;
    }
    this.#state = "connecting";
    this.#socket = null;
    const calls = [...this.#pending.values()];
    this.#pending.clear();
    for (const call of calls) call.reject(`${text}; reconnecting`);
    const delay = this.#retryDelay;
    this.#retryDelay = Math.min(this.#retryDelay * 2, RECONNECT_MOST_MS);
    this.#retry(() => this.#connect(), delay);
  }

  get label(): string | null {
    return this.#welcome?.label ?? null;
  }

  get version(): string | null {
    return this.#welcome?.version ?? null;
  }

  get closed(): boolean {
    return this.#state === "closed";
  }

  invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- host calls reject with the text (docs/page-protocol.md)
    if (this.#state === "closed") return Promise.reject(this.#closedText);
    const id = this.#nextId++;
    return new Promise<T>((resolve, reject) => {
      this.#pending.set(id, { resolve, reject });
      this.#send(invokeFrame(id, cmd, args));
    });
  }

  emit(event: string, payload: unknown, target?: string): Promise<void> {
    // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- host calls reject with the text (docs/page-protocol.md)
    if (this.#state === "closed") return Promise.reject(this.#closedText);
    this.#send(emitFrame(event, payload, target));
    return Promise.resolve();
  }

  listen<T>(event: string, handler: EventHandler<T>): UnlistenFn {
    let handlers = this.#listeners.get(event);
    if (!handlers) {
      handlers = new Set();
      this.#listeners.set(event, handlers);
    }
    // Each registration is its own entry, so the same function listening twice is called twice.
    const entry: EventHandler<unknown> = (e) => handler(e as HostEvent<T>);
    handlers.add(entry);
    return () => {
      const set = this.#listeners.get(event);
      set?.delete(entry);
      if (set?.size === 0) this.#listeners.delete(event);
    };
  }

  /** Ends the connection from the page's side; pending and later calls fail with `text`. */
  close(text = "the page closed its connection to Mirevo"): void {
    if (this.#state === "closed") return;
    const socket = this.#socket;
    this.#close(text);
    socket?.close();
  }

  #send(frame: string): void {
    if (this.#state === "ready") this.#socket?.send(frame);
    else this.#outbox.push(frame);
  }

  #receive(text: string): void {
    const message = parseServerMessage(text);
    if (!message || this.#state === "closed") return;
    switch (message.type) {
      case "welcome": {
        if (this.#state !== "connecting") return;
        this.#state = "ready";
        this.#retryDelay = RECONNECT_FIRST_MS;
        const first = this.#welcome === null;
        this.#welcome = message;
        const queued = this.#outbox.splice(0);
        for (const frame of queued) this.#socket?.send(frame);
        if (first) this.#settleReady.resolve(message);
        return;
      }
      case "reply": {
        const call = this.#pending.get(message.id);
        if (!call) return;
        this.#pending.delete(message.id);
        if (message.ok) call.resolve(message.value);
        else call.reject(message.error);
        return;
      }
      case "event": {
        const handlers = this.#listeners.get(message.event);
        if (!handlers) return;
        const event: HostEvent<unknown> = { event: message.event, payload: message.payload };
        for (const handler of [...handlers]) {
          try {
            handler(event);
          } catch (error) {
            reportListenerError(error);
          }
        }
        return;
      }
    }
  }

  #close(text: string): void {
    if (this.#state === "closed") return;
    this.#state = "closed";
    this.#closedText = text;
    this.#outbox.length = 0;
    this.#socket = null;
    const calls = [...this.#pending.values()];
    this.#pending.clear();
    for (const call of calls) call.reject(text);
    this.#settleReady.reject(text);
  }
}

function closedText(code: number, reason: string): string {
  if (code === POLICY_VIOLATION) return `Mirevo refused this window's connection${reason ? `: ${reason}` : ""}`;
  return `the connection to Mirevo closed (code ${code}${reason ? `: ${reason}` : ""})`;
}
