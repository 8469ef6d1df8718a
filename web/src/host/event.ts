// Commands and events: the page-side library every page imports. Names,
// arguments, results and payloads are typed by the contract
// (config/contract.json, generated into src/generated/contract.ts), and a
// page can send only the events its window may send.

import type { Events, PageWindow } from "../generated/contract";
import type { EventHandler, UnlistenFn } from "./connection";
import { hostConnection, invoke, type CommandName, type InvokeArgs, type ResultOf } from "./core";

export { invoke } from "./core";
export type { ArgsOf, CommandName, InvokeArgs, ResultOf } from "./core";
export type { EventHandler, HostEvent, UnlistenFn } from "./connection";
export type * from "../generated/contract";

export type EventName = keyof Events;
export type PayloadOf<E extends EventName> = Events[E]["payload"];
export type SendersOf<E extends EventName> = Events[E]["senders"];
/** The events the page of window `W` may send. */
export type SendableBy<W extends PageWindow> = {
  [E in EventName]: [W] extends [SendersOf<E>] ? E : never;
}[EventName];
/** The payload of `emit`: left out for an event without one. */
export type PayloadArgs<E extends EventName> = [PayloadOf<E>] extends [null] ? [payload?: null] : [payload: PayloadOf<E>];

/** Calls `handler` for every `event` that reaches this page, until the returned function is called. */
export function listen<E extends EventName>(event: E, handler: EventHandler<PayloadOf<E>>): Promise<UnlistenFn> {
  return Promise.resolve(hostConnection().listen(event, handler));
}

/** Like `listen`, for the next `event` only. */
export function once<E extends EventName>(event: E, handler: EventHandler<PayloadOf<E>>): Promise<UnlistenFn> {
  const unlisten = hostConnection().listen<PayloadOf<E>>(event, (e) => {
    unlisten();
    handler(e);
  });
  return Promise.resolve(unlisten);
}

/** What the page of window `W` sends to the pages. */
export interface PageEvents<W extends PageWindow> {
  /** Sends `event` to every page, this one included. */
  emit<E extends SendableBy<W>>(event: E, ...payload: PayloadArgs<E>): Promise<void>;
  /** Sends `event` to the page of the window `label` only. */
  emitTo<E extends SendableBy<W>>(label: PageWindow, event: E, ...payload: PayloadArgs<E>): Promise<void>;
}

/**
 * The sender of the page of `window`; each page entry makes its own once. The
 * backend refuses an event the contract does not let this window send, and a
 * page connected as another window is refused here.
 */
export function pageEvents<W extends PageWindow>(window: W): PageEvents<W> {
  const send = (event: EventName, payload: unknown, target?: PageWindow): Promise<void> => {
    const connection = hostConnection();
    const label = connection.label;
    if (label !== null && label !== window) {
      // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- the host library rejects with a text, as the backend's calls do
      return Promise.reject(`this page is the ${label} window's, so it cannot send ${event} as the ${window} window`);
    }
    return connection.emit(event, payload ?? null, target);
  };
  return {
    emit: (event, ...payload) => send(event, payload[0]),
    emitTo: (label, event, ...payload) => send(event, payload[0], label),
  };
}

/**
 * The host calls a page's logic makes, as one value the page hands it: the
 * functions above in the page, fakes in the tests.
 */
export interface PageHost<W extends PageWindow> {
  invoke<K extends CommandName>(name: K, ...args: InvokeArgs<K>): Promise<ResultOf<K>>;
  listen<E extends EventName>(event: E, handler: EventHandler<PayloadOf<E>>): Promise<UnlistenFn>;
  emit: PageEvents<W>["emit"];
}

/** The host of the page of window `W`, over this page's own connection. */
export function pageHost<W extends PageWindow>(window: W): PageHost<W> {
  const events = pageEvents(window);
  return { invoke, listen, emit: events.emit.bind(events) };
}
