// The account client over the real library and the fake account service:
// what the sign-in screen and the hand-back rely on, on the wire the
// service really speaks.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { AccountClient } from "../../src/main/account/accountClient";
import { FakeAccountService } from "../fakes/accountService";
import { deviceClient } from "./support/accountClients";

let service: FakeAccountService;

before(async () => {
  service = await FakeAccountService.start();
  service.addUser("ada@example.org", "password-1");
});
after(() => service.stop());

function device(): AccountClient {
  return new AccountClient(deviceClient(service).auth);
}

describe("the account client on the service's wire", () => {
  test("password sign-in answers the account's e-mail and makes a session; sign-out ends it", async () => {
    const client = device();
    assert.equal(await client.currentUserEmail(), null);
    assert.equal(await client.signInWithEmail("ada@example.org", "password-1"), "ada@example.org");
    assert.equal(await client.currentUserEmail(), "ada@example.org");
    const token = await client.currentAccessToken();
    assert.ok(token !== null && service.userForToken(token)?.email === "ada@example.org");
    assert.equal(await client.currentUserId(), service.userByEmail("ada@example.org")?.id);
    await client.signOutAccount();
    assert.equal(await client.currentUserEmail(), null);
  });

  test("a wrong password rejects with the service's own message", async () => {
    await assert.rejects(device().signInWithEmail("ada@example.org", "nope"), (e: Error) => {
      assert.match(e.message, /invalid login credentials/i);
      return true;
    });
  });

  test("sign-up needs a confirmation exactly when the service gives no session", async () => {
    service.requireEmailConfirmation = true;
    assert.deepEqual(await device().signUpWithEmail("new1@example.org", "12345678"), { needsConfirmation: true });
    service.requireEmailConfirmation = false;
    const client = device();
    assert.deepEqual(await client.signUpWithEmail("new2@example.org", "12345678"), { needsConfirmation: false });
    assert.equal(await client.currentUserEmail(), "new2@example.org");
  });

  test("the browser sign-in: the authorize URL carries the return address and a PKCE challenge; its code exchanges once", async () => {
    service.setOAuthAccount("ada@example.org");
    const client = device();
    const url = new URL(await client.startGoogleSignIn("https://portal.test/auth/callback"));
    assert.equal(url.searchParams.get("provider"), "google");
    assert.equal(url.searchParams.get("redirect_to"), "https://portal.test/auth/callback");
    assert.ok(url.searchParams.get("code_challenge"));
    const answer = await fetch(url, { redirect: "manual" });
    const code = new URL(answer.headers.get("location") ?? "").searchParams.get("code") ?? "";
    assert.equal(await client.exchangeAuthCode(code), "ada@example.org");
    assert.equal(await client.currentUserEmail(), "ada@example.org");
    await assert.rejects(device().exchangeAuthCode(code), "another device has no verifier for it");
  });

  test("without the service in the build every question answers nobody and sign-out does nothing", async () => {
    const none = new AccountClient(null);
    assert.equal(none.configured(), false);
    assert.deepEqual(
      await Promise.all([none.currentUserEmail(), none.currentUserId(), none.currentAccessToken()]),
      [null, null, null],
    );
    await none.signOutAccount();
    await assert.rejects(none.signInWithEmail("a@b.c", "12345678"));
  });
});
