// Account clients of the real library, made the way the main page makes its
// own (PKCE, session kept in storage), each with its own memory storage so
// that two clients are two devices.

import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { WebSocket } from "ws";
import type { FakeAccountService } from "../../fakes/accountService";

export type DeviceClient = SupabaseClient;

export class MemoryStorage {
  readonly items = new Map<string, string>();
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, value);
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
}

/** `fetch`: the one the page's client is given (a deadline over it), else the runtime's. */
export function deviceClient(service: FakeAccountService, storage = new MemoryStorage(), fetch?: typeof globalThis.fetch): DeviceClient {
  // eslint-disable-next-line @typescript-eslint/no-unsafe-assignment -- the library types an untyped database as `any`
  const client: DeviceClient = createClient(service.url, service.anonKey, {
    auth: {
      flowType: "pkce",
      detectSessionInUrl: false,
      persistSession: true,
      // A test process must not keep a refresh timer alive.
      autoRefreshToken: false,
      storage,
    },
    // Node 20 has no WebSocket of its own; the realtime part is never
    // connected, but the client insists on a constructor.
    realtime: { transport: WebSocket as never },
    ...(fetch ? { global: { fetch } } : {}),
  });
  return client;
}

/** A client signed in with the e-mail address and password; throws the service's error. */
export async function signedInClient(service: FakeAccountService, email: string, password: string): Promise<DeviceClient> {
  const client = deviceClient(service);
  const { error } = await client.auth.signInWithPassword({ email, password });
  if (error) throw error;
  return client;
}
