// The fake account service and portal answer the real client library the way
// the pages need: if the fakes drift from the library's wire, every test that
// leans on them would prove nothing, so the flows are checked here once.

import { strict as assert } from "node:assert";
import { after, before, describe, it } from "node:test";
import { FakeAccountService } from "../fakes/accountService";
import { FakePortal } from "../fakes/portal";
import { deviceClient, MemoryStorage, signedInClient } from "./support/accountClients";

describe("the fake account service with the real client", () => {
  let service: FakeAccountService;
  before(async () => {
    service = await FakeAccountService.start();
    service.addUser("alice@example.com", "alice-password");
    service.addUser("bob@example.com", "bob-password");
  });
  after(() => service.stop());

  it("signs in with a password, answers the user, refreshes and signs out", async () => {
    const client = await signedInClient(service, "alice@example.com", "alice-password");
    const { data: userData, error: userError } = await client.auth.getUser();
    assert.equal(userError, null);
    assert.equal(userData.user?.email, "alice@example.com");

    const before = (await client.auth.getSession()).data.session;
    const { data: refreshed, error: refreshError } = await client.auth.refreshSession();
    assert.equal(refreshError, null);
    assert.notEqual(refreshed.session?.access_token, before?.access_token);

    assert.equal((await client.auth.signOut()).error, null);
    assert.equal((await client.auth.getSession()).data.session, null);
    // The old tokens are dead at the service too.
    assert.equal(service.userForToken(refreshed.session?.access_token ?? ""), null);
  });

  const refusals: [string, string, string][] = [
    ["a wrong password", "alice@example.com", "Invalid login credentials"],
    ["an unknown address", "nobody@example.com", "Invalid login credentials"],
  ];
  for (const [name, email, message] of refusals) {
    it(`refuses ${name} with the service's message`, async () => {
      const { error } = await deviceClient(service).auth.signInWithPassword({ email, password: "wrong-password" });
      assert.equal(error?.message, message);
    });
  }

  it("signs up without a session until the address is confirmed", async () => {
    const client = deviceClient(service);
    const { data, error } = await client.auth.signUp({ email: "carol@example.com", password: "carol-password" });
    assert.equal(error, null);
    assert.equal(data.session, null);
    assert.equal(data.user?.email, "carol@example.com");
    const early = await client.auth.signInWithPassword({ email: "carol@example.com", password: "carol-password" });
    assert.equal(early.error?.message, "Email not confirmed");
    service.confirmUser("carol@example.com");
    const late = await client.auth.signInWithPassword({ email: "carol@example.com", password: "carol-password" });
    assert.equal(late.error, null);
    const again = await deviceClient(service).auth.signUp({ email: "carol@example.com", password: "carol-password" });
    assert.equal(again.error?.message, "User already registered");
  });

  it("hands a provider sign-in back as a code that only the starting client can exchange", async () => {
    service.setOAuthAccount("bob@example.com");
    const storage = new MemoryStorage();
    const client = deviceClient(service, storage);
    const { data, error } = await client.auth.signInWithOAuth({
      provider: "google",
      options: { redirectTo: "http://127.0.0.1:9/auth/callback", skipBrowserRedirect: true },
    });
    assert.equal(error, null);
    const answer = await fetch(data.url ?? "", { redirect: "manual" });
    assert.equal(answer.status, 302);
    const code = new URL(answer.headers.get("location") ?? "").searchParams.get("code") ?? "";

    const stranger = await deviceClient(service).auth.exchangeCodeForSession(code);
    assert.ok(stranger.error, "a client without the verifier is refused");
    const exchanged = await client.auth.exchangeCodeForSession(code);
    assert.equal(exchanged.error, null);
    assert.equal(exchanged.data.user?.email, "bob@example.com");
  });

  it("keeps each user's rows to that user and refuses rows filed under another", async () => {
    const alice = await signedInClient(service, "alice@example.com", "alice-password");
    const bob = await signedInClient(service, "bob@example.com", "bob-password");
    const aliceId = (await alice.auth.getUser()).data.user?.id ?? "";
    const bobId = (await bob.auth.getUser()).data.user?.id ?? "";

    const saved = await alice.from("settings").upsert({ profile_id: aliceId, data: { theme: "dark" } }, { onConflict: "profile_id" });
    assert.equal(saved.error, null);
    const forged = await bob.from("settings").upsert({ profile_id: aliceId, data: { theme: "light" } }, { onConflict: "profile_id" });
    assert.equal(forged.error?.code, "42501");

    const bobsView = await bob.from("settings").select("data").eq("profile_id", aliceId).maybeSingle();
    assert.deepEqual([bobsView.error, bobsView.data], [null, null]);
    const alicesView = await alice.from("settings").select("data").eq("profile_id", aliceId).maybeSingle();
    assert.deepEqual(alicesView.data, { data: { theme: "dark" } });

    const anonymous = await deviceClient(service).from("profiles").select("id");
    assert.deepEqual(anonymous.data, []);
    const own = await bob.from("profiles").select("id");
    assert.deepEqual(own.data, [{ id: bobId }]);
  });

  it("counts rows without sending them, and reports a missing remote function by its code", async () => {
    const alice = await signedInClient(service, "alice@example.com", "alice-password");
    const aliceId = (await alice.auth.getUser()).data.user?.id ?? "";
    service.insertRows("usage_events", [
      { profile_id: aliceId, type: "dictation", created_at: "2020-01-01T00:00:00Z" },
      { profile_id: aliceId, type: "dictation", created_at: new Date().toISOString() },
      { profile_id: aliceId, type: "other", created_at: new Date().toISOString() },
    ]);
    const counted = await alice.from("usage_events").select("*", { count: "exact", head: true }).eq("type", "dictation").gte("created_at", "2021-01-01T00:00:00Z");
    assert.deepEqual([counted.error, counted.count, counted.data], [null, 1, null]);

    const missing = await alice.rpc("no_such_function");
    assert.equal(missing.error?.code, "PGRST202");
  });
});

describe("the fake portal", () => {
  let service: FakeAccountService;
  let portal: FakePortal;
  before(async () => {
    service = await FakeAccountService.start();
    portal = await FakePortal.start({ accounts: service });
  });
  after(async () => {
    await portal.stop();
    await service.stop();
  });

  it("answers a user's own notifications only, and nothing without a live token", async () => {
    const dana = service.addUser("dana@example.com", "dana-password");
    const erin = service.addUser("erin@example.com", "erin-password");
    portal.addNotification(dana, { title: "For Dana" });
    portal.addNotification(erin, { title: "For Erin" });
    const client = await signedInClient(service, "dana@example.com", "dana-password");
    const token = (await client.auth.getSession()).data.session?.access_token ?? "";

    const mine = await fetch(`${portal.origin}/api/notifications`, { headers: { Authorization: `Bearer ${token}` } });
    assert.deepEqual(((await mine.json()) as { title: string }[]).map((n) => n.title), ["For Dana"]);
    const anonymous = await fetch(`${portal.origin}/api/notifications`);
    assert.equal(anonymous.status, 401);
  });
});
