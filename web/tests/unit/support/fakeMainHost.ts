// The main page's host calls as the bridges use them: listeners kept by
// event name so a test can deliver an event, emits and invokes recorded in
// order, and invokes answered (or refused) by command.

import type { PageHost } from "../../../src/host/event";

export type Sent = [string, unknown];

export class FakeMainHost {
  readonly emitted: Sent[] = [];
  readonly invoked: Sent[] = [];
  /** Every call and emit in one line, to check their order. */
  readonly trail: string[] = [];
  readonly refusals = new Map<string, string>();
  readonly #handlers = new Map<string, ((e: { event: string; payload: unknown }) => void)[]>();

  readonly host = {
    invoke: (name: string, args?: unknown) => {
      this.invoked.push([name, args ?? null]);
      this.trail.push(`invoke ${name}`);
      const refusal = this.refusals.get(name);
      // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- the backend rejects with a text
      return refusal === undefined ? Promise.resolve(null) : Promise.reject(refusal);
    },
    listen: (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
      const list = this.#handlers.get(event) ?? [];
      list.push(handler);
      this.#handlers.set(event, list);
      return Promise.resolve(() => {
        this.#handlers.set(event, (this.#handlers.get(event) ?? []).filter((h) => h !== handler));
      });
    },
    emit: (event: string, payload?: unknown) => {
      this.emitted.push([event, payload ?? null]);
      this.trail.push(`emit ${event}`);
      return Promise.resolve();
    },
  } as unknown as Pick<PageHost<"main">, "invoke" | "listen" | "emit">;

  /** Delivers `event` to this page's listeners; fails when nothing listens. */
  fire(event: string, payload: unknown = null): void {
    const list = this.#handlers.get(event) ?? [];
    if (list.length === 0) throw new Error(`nothing listens to ${event}`);
    for (const handler of list) handler({ event, payload });
  }

  listening(event: string): boolean {
    return (this.#handlers.get(event) ?? []).length > 0;
  }

  /** The payloads sent as `event`, in order. */
  sent(event: string): unknown[] {
    return this.emitted.filter(([name]) => name === event).map(([, payload]) => payload);
  }
}
