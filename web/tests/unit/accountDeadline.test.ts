// Every request to the account service has a deadline: the page's client
// over the real library and the fake service, with a request the service
// holds and a clock the test moves. Past the deadline the caller gets the
// clear message at once (no retries that would multiply the wait), and the
// page's log hears what ran out of time.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { ACCOUNT_SERVICE_DEADLINE_MS, ACCOUNT_SERVICE_SLOW, AccountClient, fetchWithDeadline, isAccountServiceTimeout } from "../../src/main/account/accountClient";
import { AccountData } from "../../src/main/account/accountData";
import { SignInGate } from "../../src/main/account/accountGate";
import { FakeAccountService } from "../fakes/accountService";
import { MemoryStorage, deviceClient } from "./support/accountClients";
import { accountDom, FakeBackend, MemoryStorage as PageStorage } from "./support/accountFixture";
import { FakeClock, settle } from "./support/fakeClock";

let service: FakeAccountService;
let release: () => void = () => undefined;
const released = new Promise<void>((resolve) => (release = resolve));

before(async () => {
  service = await FakeAccountService.start();
  service.addUser("ada@example.org", "password-1");
});
after(async () => {
  release();
  await service.stop();
});

function pageClient() {
  const clock = new FakeClock();
  const timedOut: string[] = [];
  const fetch = fetchWithDeadline((input, init) => globalThis.fetch(input, init), {
    ms: ACCOUNT_SERVICE_DEADLINE_MS,
    timers: clock,
    onTimeout: (what) => timedOut.push(what),
  });
  const library = deviceClient(service, new MemoryStorage(), fetch);
  return { clock, timedOut, library, account: new AccountClient(library.auth) };
}

/** A browser sign-in started by `account` and finished at the service: the code its hand-back carries. */
async function googleCode(account: AccountClient): Promise<string> {
  service.setOAuthAccount("ada@example.org");
  const authorize = new URL(await account.startGoogleSignIn("https://portal.test/auth/callback"));
  const handBack = await fetch(authorize, { redirect: "manual" });
  return new URL(handBack.headers.get("location") ?? "").searchParams.get("code") ?? "";
}

/** Waits, in real time, until the service has the request the test expects held. */
async function arrived(count: number): Promise<void> {
  for (let i = 0; i < 200 && service.requests.length < count; i++) await new Promise((resolve) => setTimeout(resolve, 10));
  assert.ok(service.requests.length >= count, "the request reached the service");
}

describe("the account service's deadline", () => {
  test("a code exchange the service holds fails after 10 s with the clear message, and the log hears what timed out", async () => {
    const c = pageClient();
    const code = await googleCode(c.account);
    service.holdNext("POST", "/token", released);
    const before = service.requests.length;
    const exchange = c.account.exchangeAuthCode(code).then(
      () => null,
      (error: unknown) => error,
    );
    await arrived(before + 1);
    await c.clock.advance(ACCOUNT_SERVICE_DEADLINE_MS - 1);
    await settle();
    assert.deepEqual(c.timedOut, [], "not before the deadline");
    await c.clock.advance(1);
    const error = await exchange;
    assert.ok(isAccountServiceTimeout(error), String(error));
    assert.equal((error as Error).message, ACCOUNT_SERVICE_SLOW);
    assert.deepEqual(c.timedOut, ["POST /auth/v1/token"]);
  });

  test("the sign-in gate says so when the hand-back's exchange runs out of time, and nobody is signed in", async () => {
    const c = pageClient();
    const code = await googleCode(c.account);
    const storage = new PageStorage();
    storage.setItem("lm-oauth-state", JSON.stringify({ state: "s1", createdAt: c.clock.now() }));
    const { document } = accountDom();
    const signedIn: string[] = [];
    const gate = new SignInGate({
      document,
      account: c.account,
      invoke: new FakeBackend().invoke,
      storage,
      now: c.clock.now,
      reportFault: () => undefined,
      log: () => undefined,
      portalOrigin: "https://portal.test",
      siteOrigin: "https://mirevo.test",
      onSignedIn: (email) => {
        signedIn.push(email);
        return Promise.resolve();
      },
      signOut: null as never,
    });
    service.holdNext("POST", "/token", released);
    const before = service.requests.length;
    const handled = gate.handleAuthDeepLink(`mirevo://auth?code=${code}&state=s1`);
    await arrived(before + 1);
    await c.clock.advance(ACCOUNT_SERVICE_DEADLINE_MS);
    await handled;
    assert.equal(document.getElementById("gateMsg")?.textContent, ACCOUNT_SERVICE_SLOW);
    assert.deepEqual(signedIn, []);
  });

  test("a read the service holds answers its neutral value after 10 s, asked once, never retried", async () => {
    const c = pageClient();
    await c.library.auth.signInWithPassword({ email: "ada@example.org", password: "password-1" });
    const reports: string[] = [];
    const data = new AccountData({
      client: c.library,
      report: (_e, source) => reports.push(source),
      portal: { editServerHistoryText: () => Promise.resolve(null) },
    });
    service.holdNext("GET", "/rest/v1/settings", released);
    const before = service.requests.length;
    const read = data.fetchRemoteSettings();
    await arrived(before + 1);
    await c.clock.advance(ACCOUNT_SERVICE_DEADLINE_MS);
    assert.equal(await read, null, "the device's copy is used");
    await c.clock.advance(ACCOUNT_SERVICE_DEADLINE_MS * 3);
    await settle();
    assert.equal(service.requests.filter((r) => r.path === "/rest/v1/settings").length, 1);
    assert.deepEqual(c.timedOut, ["GET /rest/v1/settings"]);
    assert.deepEqual(reports, ["desktop.remoteSettingsRead"]);
  });

  test("an answer within the deadline is the service's own, body and all", async () => {
    const c = pageClient();
    assert.equal(await c.account.signInWithEmail("ada@example.org", "password-1"), "ada@example.org");
    await assert.rejects(c.account.signInWithEmail("ada@example.org", "wrong"), /invalid login credentials/i);
    assert.equal(c.clock.pendingTimers(), 0, "no deadline is left running");
    assert.deepEqual(c.timedOut, []);
  });
});
