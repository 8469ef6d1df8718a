// The page's one connection to the backend, made on first use, and the
// calls over it: the product's commands, typed by the contract
// (config/contract.json), and the host framework's own commands.

import type { Commands } from "../generated/contract";
import { HostConnection, type OpenSocket } from "./connection";
import { takeWindowToken } from "./token";

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]["args"];
export type ResultOf<K extends CommandName> = Commands[K]["result"];
/** The arguments of `invoke`: left out for a command that takes none. */
export type InvokeArgs<K extends CommandName> = string extends keyof ArgsOf<K> ? [args?: ArgsOf<K>] : [args: ArgsOf<K>];
/** A command of the host framework (docs/page-protocol.md), not of the product. */
export type HostCommand = `plugin:${string}|${string}`;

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

/** Calls a command of the contract; resolves with its result or rejects with its error text. */
export function invoke<K extends CommandName>(name: K, ...args: InvokeArgs<K>): Promise<ResultOf<K>> {
  return hostConnection().invoke<ResultOf<K>>(name, args[0] ?? {});
}

/** Calls a command of the host framework; its wrappers in this folder give the types. */
export function invokeHost<T>(cmd: HostCommand, args: Record<string, unknown> = {}): Promise<T> {
  return hostConnection().invoke<T>(cmd, args);
}
