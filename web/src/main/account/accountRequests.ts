// How the account data's parts ask the account service: every request runs
// as the signed-in user with the session the client holds, and nothing
// throws. A read answers its signed-out value without a request while nobody
// is signed in, and its fallback (reported under its source) when it fails;
// a write answers null when done, else the text a page shows.

import type { SupabaseClient } from "@supabase/supabase-js";
import { toError } from "../shared/errors";
import type { Report } from "./portal";

/** The account client of the page, or null when the build has no account service. */
export type AccountClient = SupabaseClient;

export interface AccountRequestsDeps {
  client: AccountClient | null;
  report: Report;
}

export const notSignedInText = "not signed in";

export type Row = Record<string, unknown>;

export function hasText(value: unknown): boolean {
  return typeof value === "string" && value.trim() !== "";
}

export function textOrNull(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

export function trimmedOrNull(value: string): string | null {
  const trimmed = value.trim();
  return trimmed === "" ? null : trimmed;
}

export function rows<T>(data: unknown): T[] {
  return Array.isArray(data) ? (data as T[]) : [];
}

/** The service's own message of a failure (what a page shows), not the composed report text. */
function messageOf(error: unknown): string {
  if (typeof error === "object" && error !== null) {
    const message = (error as Row)["message"];
    if (typeof message === "string" && message !== "") return message;
  }
  return toError(error).message;
}

/** Carries the service's error object (message, code, details, hint) to the reporter untouched. */
class ServiceFailure extends Error {
  constructor(readonly failure: unknown) {
    super(messageOf(failure));
  }
}

function unwrap(error: unknown): unknown {
  return error instanceof ServiceFailure ? error.failure : error;
}

/** Throws the service's error, so `read` and `write` report it as the service gave it. */
export function must<T>(answer: { data: unknown; error: unknown }): T {
  if (answer.error) throw new ServiceFailure(answer.error);
  return answer.data as T;
}

export class AccountRequests {
  private readonly deps: AccountRequestsDeps;

  constructor(deps: AccountRequestsDeps) {
    this.deps = deps;
  }

  /** False when the build has no account service. */
  get configured(): boolean {
    return this.deps.client !== null;
  }

  /** The signed-in user's id, or null when not configured or signed out. */
  async userId(): Promise<string | null> {
    const client = this.deps.client;
    if (!client) return null;
    try {
      const { data } = await client.auth.getSession();
      return data.session?.user.id ?? null;
    } catch {
      return null;
    }
  }

  /**
   * Runs a read for the signed-in user: `signedOut` without a request when
   * nobody is, `fallback` (reported under `source`) when it fails.
   */
  async read<T>(
    source: string,
    signedOut: T,
    fallback: T,
    run: (client: AccountClient, uid: string) => Promise<T>,
    metadata?: Record<string, unknown>,
  ): Promise<T> {
    const uid = await this.userId();
    const client = this.deps.client;
    if (!client || uid === null) return signedOut;
    try {
      return await run(client, uid);
    } catch (error) {
      this.deps.report(unwrap(error), source, metadata);
      return fallback;
    }
  }

  /** Runs a write; the user id may be null (the service refuses then, or `needsUser` answers "not signed in"). */
  async write(source: string, run: (client: AccountClient, uid: string | null) => Promise<string | null>, needsUser = true): Promise<string | null> {
    const uid = await this.userId();
    if (needsUser && uid === null) return notSignedInText;
    const client = this.deps.client;
    if (!client) return notSignedInText;
    try {
      return await run(client, uid);
    } catch (error) {
      this.deps.report(unwrap(error), source);
      return messageOf(unwrap(error));
    }
  }
}
