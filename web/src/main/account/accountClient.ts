// The main page's one client of the account service, and the pure pieces of
// the browser sign-in: its state, the hand-back URL and the portal page that
// starts it. Without the publishable key in the build there is no client, and
// every question about the session answers as if nobody were signed in.

import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { buildSettings } from "../../build-settings";
import { portalOrigin } from "./portal";

/** Every request to the account service answers, body and all, within this time, or fails. */
export const ACCOUNT_SERVICE_DEADLINE_MS = 10_000;
export const ACCOUNT_SERVICE_SLOW = "The account service did not answer within 10 seconds. Check your connection and try again.";

/** Whether a failure is a request to the account service that ran out of time. */
export function isAccountServiceTimeout(error: unknown): boolean {
  const message = error instanceof Error || error instanceof DOMException ? error.message : String(error);
  return message.includes(ACCOUNT_SERVICE_SLOW);
}

export interface DeadlineTimers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

// Statuses whose answers have no body, which a Response may not be made with.
const bodiless = new Set([101, 204, 205, 304]);

/**
 * `fetch` with a deadline over the whole exchange, the body included. Past
 * it the request is aborted and fails with `ACCOUNT_SERVICE_SLOW`, as an
 * AbortError so the library passes it on at once instead of retrying it, and
 * `onTimeout` hears the method and path that ran out of time.
 */
export function fetchWithDeadline(
  base: typeof fetch,
  o: { ms: number; timers: DeadlineTimers; onTimeout(what: string): void },
): typeof fetch {
  return async (input, init = {}) => {
    const controller = new AbortController();
    const outer = init.signal;
    const follow = () => controller.abort(outer?.reason);
    if (outer?.aborted) follow();
    else outer?.addEventListener("abort", follow, { once: true });
    const timer = o.timers.setTimeout(() => {
      const url = new URL(input instanceof Request ? input.url : String(input));
      o.onTimeout(`${(init.method ?? (input instanceof Request ? input.method : "GET")).toUpperCase()} ${url.pathname}`);
      controller.abort(new DOMException(ACCOUNT_SERVICE_SLOW, "AbortError"));
    }, o.ms);
    try {
      const response = await base(input, { ...init, signal: controller.signal });
      const body = bodiless.has(response.status) ? null : await response.arrayBuffer();
      return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers });
    } finally {
      o.timers.clearTimeout(timer);
      outer?.removeEventListener("abort", follow);
    }
  };
}

let timeoutListener: (what: string) => void = () => undefined;

/** Where the page hears of a request to the account service that ran out of time (its log). */
export function hearAccountServiceTimeouts(listener: (what: string) => void): void {
  timeoutListener = listener;
}

/** A browser sign-in counts only when it comes back within this time. */
export const OAUTH_STATE_TTL_MS = 300_000;
export const OAUTH_STATE_KEY = "lm-oauth-state";

export interface OAuthState {
  state: string;
  createdAt: number;
}

export interface AuthDeepLink {
  code: string;
  state: string;
}

/** The parts of the library's auth interface this page uses; the tests fake it. */
export type AccountAuth = Pick<
  SupabaseClient["auth"],
  "getSession" | "signInWithPassword" | "signUp" | "signOut" | "signInWithOAuth" | "exchangeCodeForSession"
>;

interface ServiceError {
  message: string;
}

/** The service's own message, so the user reads what the service said. */
function serviceFailure(error: ServiceError): Error {
  const failure = new Error(error.message);
  const name = (error as { name?: unknown }).name;
  if (typeof name === "string" && name !== "") failure.name = name;
  return failure;
}

export class AccountClient {
  constructor(private readonly auth: AccountAuth | null) {}

  configured(): boolean {
    return this.auth !== null;
  }

  // Each question reads the library's current session, so a token it has
  // just refreshed is the one answered.
  private async session() {
    if (!this.auth) return null;
    try {
      const { data } = await this.auth.getSession();
      return data.session;
    } catch {
      return null;
    }
  }

  async currentUserEmail(): Promise<string | null> {
    return (await this.session())?.user.email ?? null;
  }

  async currentUserId(): Promise<string | null> {
    return (await this.session())?.user.id ?? null;
  }

  async currentAccessToken(): Promise<string | null> {
    return (await this.session())?.access_token ?? null;
  }

  async signInWithEmail(email: string, password: string): Promise<string> {
    const auth = this.need();
    const { data, error } = await auth.signInWithPassword({ email, password });
    if (error) throw serviceFailure(error);
    return data.user.email ?? email;
  }

  async signUpWithEmail(email: string, password: string): Promise<{ needsConfirmation: boolean }> {
    const auth = this.need();
    const { data, error } = await auth.signUp({ email, password });
    if (error) throw serviceFailure(error);
    return { needsConfirmation: data.session === null };
  }

  async signOutAccount(): Promise<void> {
    if (!this.auth) return;
    const { error } = await this.auth.signOut();
    if (error) throw serviceFailure(error);
  }

  async startGoogleSignIn(redirectTo: string): Promise<string> {
    const auth = this.need();
    const { data, error } = await auth.signInWithOAuth({
      provider: "google",
      options: { redirectTo, skipBrowserRedirect: true },
    });
    if (error) throw serviceFailure(error);
    if (!data.url) throw new Error("no authorize url returned");
    return data.url;
  }

  async exchangeAuthCode(code: string): Promise<string | null> {
    const auth = this.need();
    const { data, error } = await auth.exchangeCodeForSession(code);
    if (error) throw serviceFailure(error);
    return data.user.email ?? null;
  }

  private need(): AccountAuth {
    if (!this.auth) throw new Error("the account service is not configured in this build");
    return this.auth;
  }
}

export function isAccountServiceConfigured(key: string = buildSettings.NEXT_PUBLIC_SUPABASE_ANON_KEY): boolean {
  return key !== "";
}

let libraryClient: SupabaseClient | null | undefined;

/**
 * The library's client, made on first use: the data functions query through
 * it. Null when the build has no account service.
 */
export function accountServiceClient(): SupabaseClient | null {
  if (libraryClient === undefined) {
    libraryClient = isAccountServiceConfigured()
      ? createClient(buildSettings.NEXT_PUBLIC_SUPABASE_URL, buildSettings.NEXT_PUBLIC_SUPABASE_ANON_KEY, {
          auth: {
            flowType: "pkce",
            // The hand-back comes as a mirevo: link, never in this page's address.
            detectSessionInUrl: false,
            persistSession: true,
            autoRefreshToken: true,
          },
          global: {
            fetch: fetchWithDeadline((request, init) => fetch(request, init), {
              ms: ACCOUNT_SERVICE_DEADLINE_MS,
              timers: { setTimeout: (run, ms) => setTimeout(run, ms), clearTimeout: (handle) => clearTimeout(handle as number) },
              onTimeout: (what) => timeoutListener(what),
            }),
          },
        })
      : null;
  }
  return libraryClient;
}

let shared: AccountClient | null = null;

export function accountClient(): AccountClient {
  shared ??= new AccountClient(accountServiceClient()?.auth ?? null);
  return shared;
}

// ---------------------------------------------------------------------------
// The browser sign-in's pure pieces

/** 64 lower-case hex digits from 32 bytes of the platform's cryptographic source. */
export function newOAuthState(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  const bytes = random(new Uint8Array(32));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

export function isOAuthStateValid(saved: OAuthState | null, returnedState: string, now: number): boolean {
  return saved !== null && saved.state === returnedState && now - saved.createdAt <= OAUTH_STATE_TTL_MS;
}

/** The stored state, or null when it is missing or is not one. */
export function parseOAuthState(text: string | null): OAuthState | null {
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value !== "object" || value === null) return null;
    const { state, createdAt } = value as Record<string, unknown>;
    if (typeof state !== "string" || typeof createdAt !== "number" || !Number.isFinite(createdAt)) return null;
    return { state, createdAt };
  } catch {
    return null;
  }
}

export function parseAuthDeepLink(text: string): AuthDeepLink | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  // URL lower-cases the scheme, so "MIREVO://auth" is read as ours.
  if (url.protocol !== "mirevo:") return null;
  const place = url.host !== "" ? url.host : url.pathname.replace(/^\/+/, "");
  if (place !== "auth") return null;
  const code = url.searchParams.get("code");
  const state = url.searchParams.get("state");
  if (!code || !state) return null;
  return { code, state };
}

export function desktopAuthUrl(portal: string, authorizeUrl: string, state: string): string {
  return `${portalOrigin(portal)}/auth/desktop?state=${encodeURIComponent(state)}&go=${encodeURIComponent(authorizeUrl)}`;
}

/**
 * The public web site's origin: the site that serves the update manifest,
 * so the one setting names it for both.
 */
export function siteOrigin(updateEndpoint: string = buildSettings.MIREVO_UPDATE_ENDPOINT): string {
  try {
    return new URL(updateEndpoint).origin;
  } catch {
    return "";
  }
}
