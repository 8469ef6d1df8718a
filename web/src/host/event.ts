// Commands and events: the page-side library every page imports.

import { hostConnection } from "./core";
import type { EventHandler, UnlistenFn } from "./connection";

export { invoke } from "./core";
export type { EventHandler, HostEvent, UnlistenFn } from "./connection";

/** Calls `handler` for every `event` that reaches this page, until the returned function is called. */
export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  return Promise.resolve(hostConnection().listen(event, handler));
}

/** Like `listen`, for the next `event` only. */
export function once<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const unlisten = hostConnection().listen<T>(event, (e) => {
    unlisten();
    handler(e);
  });
  return Promise.resolve(unlisten);
}

/** Sends `event` to every page, this one included. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return hostConnection().emit(event, payload);
}

/** Sends `event` to the page of the window labelled `label` only. */
export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return hostConnection().emit(event, payload, label);
}
