// A running fake account service and portal with two users, and the page's
// data functions wired to them as the main page wires its own: the real
// client library over real HTTP, the portal through a fetch that answers the
// host's response type, and a reporter that keeps what it was given.

import { toHostResponse } from "../../../src/host/http";
import { AccountData, type AccountClient } from "../../../src/main/account/accountData";
import { Portal, type PortalFetch } from "../../../src/main/account/portal";
import { FakeAccountService, type FakeUser } from "../../fakes/accountService";
import { FakePortal } from "../../fakes/portal";
import { deviceClient, signedInClient } from "./accountClients";

export interface Reported {
  error: unknown;
  source: string;
  metadata: Record<string, unknown> | undefined;
}

/** Node's fetch answering as the backend's page-side HTTP answers the page. */
export const hostLikeFetch: PortalFetch = async (url, init) => {
  const response = await fetch(url, { method: init.method, headers: init.headers, body: init.body ?? null });
  return toHostResponse({ status: response.status, headers: [...response.headers], body: await response.text() });
};

export interface AccountWorld {
  service: FakeAccountService;
  portal: FakePortal;
  alice: FakeUser;
  bob: FakeUser;
  stop(): Promise<void>;
}

export async function startAccountWorld(): Promise<AccountWorld> {
  const service = await FakeAccountService.start();
  const portal = await FakePortal.start({ accounts: service });
  const alice = service.addUser("alice@example.com", "alice-password", { display_name: "Alice" });
  const bob = service.addUser("bob@example.com", "bob-password", { display_name: "Bob" });
  return {
    service,
    portal,
    alice,
    bob,
    stop: async () => {
      await portal.stop();
      await service.stop();
    },
  };
}

export const passwords: Record<string, string> = {
  "alice@example.com": "alice-password",
  "bob@example.com": "bob-password",
};

/** The page's data functions for one device: signed in as `user`, signed out (null), or without an account service ("none"). */
export async function pageData(world: AccountWorld, user: FakeUser | null | "none", options: { origin?: string; now?: () => number } = {}) {
  const reports: Reported[] = [];
  const report = (error: unknown, source: string, metadata?: Record<string, unknown>): void => {
    reports.push({ error, source, metadata });
  };
  let client: AccountClient | null;
  if (user === "none") client = null;
  else if (user === null) client = deviceClient(world.service);
  else client = await signedInClient(world.service, user.email, passwords[user.email] ?? "");
  const accessToken = async (): Promise<string | null> =>
    client ? ((await client.auth.getSession()).data.session?.access_token ?? null) : null;
  const portal = new Portal({ origin: options.origin ?? `${world.portal.origin}/`, fetch: hostLikeFetch, accessToken, report });
  const data = new AccountData({ client, report, portal, ...(options.now ? { now: options.now } : {}) });
  return { client, portal, data, reports };
}
