// The page's one connection to the backend, made on first use.

import { HostConnection, type OpenSocket } from "./connection";
import { takeWindowToken } from "./token";

let shared: HostConnection | null = null;

function sessionStore(): Storage | null {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

function browserSocket(url: string): OpenSocket {
  return (handlers) => {
    const socket = new WebSocket(url);
    socket.addEventListener("open", () => handlers.open());
    socket.addEventListener("message", (e: MessageEvent<unknown>) => {
      if (typeof e.data === "string") handlers.message(e.data);
    });
    socket.addEventListener("close", (e: CloseEvent) => handlers.closed(e.code, e.reason));
    return {
      send: (text) => socket.send(text),
      close: () => socket.close(1000),
    };
  };
}

export function hostConnection(): HostConnection {
  if (!shared) {
    const token = takeWindowToken(window.location, window.history, sessionStore());
    const scheme = window.location.protocol === "https:" ? "wss" : "ws";
    shared = new HostConnection(token, browserSocket(`${scheme}://${window.location.host}/ipc`));
  }
  return shared;
}

/** Calls a backend command; resolves with its value or rejects with its error text. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return hostConnection().invoke<T>(cmd, args);
}
