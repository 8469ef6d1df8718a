// A main window for the account modules: the window's real markup in jsdom
// (the gates and the Account page), a fake account service that answers as a
// test scripts it, and a fake backend that records the commands it receives.

import type { JSDOM } from "jsdom";
import type { GateDeps } from "../../../src/main/account/accountGate";
import { mainDom } from "./mainDocument";

export function accountDom(): { window: JSDOM["window"]; document: Document } {
  const dom = mainDom();
  return { window: dom.window, document: dom.window.document };
}

/** The account client as the sign-in gate uses it, so the fake follows the gate's needs. */
export type FakeAccountService = GateDeps["account"] & { calls: string[] };

/** Every call is recorded by name; each answers as the fields say. */
export function fakeAccountService(): FakeAccountService & {
  fail: Map<string, Error>;
  email: string | null;
  needsConfirmation: boolean;
  exchanged: string | null;
} {
  const fake = {
    calls: [] as string[],
    fail: new Map<string, Error>(),
    email: "ada@example.org" as string | null,
    needsConfirmation: false,
    exchanged: "ada@example.org" as string | null,
    configured: () => true,
    run<T>(name: string, answer: () => T): Promise<T> {
      fake.calls.push(name);
      const error = fake.fail.get(name);
      return error ? Promise.reject(error) : Promise.resolve(answer());
    },
    currentUserEmail: () => fake.run("currentUserEmail", () => fake.email),
    signInWithEmail: (email: string) => fake.run(`signIn ${email}`, () => email),
    signUpWithEmail: (email: string) => fake.run(`signUp ${email}`, () => ({ needsConfirmation: fake.needsConfirmation })),
    signOutAccount: () => fake.run("signOut", () => undefined),
    startGoogleSignIn: (redirectTo: string) => fake.run(`google ${redirectTo}`, () => "https://accounts.test/authorize?x=1"),
    exchangeAuthCode: (code: string) => fake.run(`exchange ${code}`, () => fake.exchanged),
  };
  return fake;
}

/** A backend that records each command with its arguments; named commands reject. */
export class FakeBackend {
  readonly calls: [string, unknown][] = [];
  readonly failing = new Set<string>();
  answers = new Map<string, unknown>();

  readonly invoke = ((name: string, args: unknown = {}) => {
    this.calls.push([name, args]);
    // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- the backend rejects with a text
    if (this.failing.has(name)) return Promise.reject(`${name} failed`);
    return Promise.resolve(this.answers.has(name) ? this.answers.get(name) : null);
  }) as never;

  named(name: string): unknown[] {
    return this.calls.filter(([n]) => n === name).map(([, args]) => args);
  }
}

/** Local storage over a map, with a switch that makes it refuse. */
export class MemoryStorage implements Storage {
  private readonly map = new Map<string, string>();
  broken = false;

  get length(): number {
    return this.map.size;
  }
  clear(): void {
    this.map.clear();
  }
  getItem(key: string): string | null {
    if (this.broken) throw new Error("storage refused");
    return this.map.get(key) ?? null;
  }
  key(index: number): string | null {
    return [...this.map.keys()][index] ?? null;
  }
  removeItem(key: string): void {
    if (this.broken) throw new Error("storage refused");
    this.map.delete(key);
  }
  setItem(key: string, value: string): void {
    if (this.broken) throw new Error("storage refused");
    this.map.set(key, value);
  }
}

export interface Report {
  error: unknown;
  source: string;
  metadata?: unknown;
}
