// File transcription in headless Chromium: a WAV spoken by espeak-ng is
// chosen through the page's own file chooser, its length and cost are read by
// the browser, it goes up to the fake portal's storage with progress shown,
// and the job is polled to its Yiddish result, listed, copied and played.
//
// First in a page of its own on 127.0.0.1 (a secure context, as the main
// window's origin is), with the main page's own modules; then in the main
// window on the running binary, where the portal calls go through the
// backend's page-side HTTP (the test build admits the fake portal on port
// 5201) and the user signs in at the gate.

import { strict as assert } from "node:assert";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import type { Browser, Page } from "playwright-core";
import { FakeAccountService } from "../fakes/accountService";
import { FakePortal } from "../fakes/portal";
import { buildPagesFor, markDeviceSetUp, servePages, signInAtGate } from "./builtPages";
import type { TranscriptionProbe } from "./fixtures/transcriptionProbe";
import { Backend, launchBrowser, makeSpeechWav, openWindow, tempDir } from "./harness";
import { photographMainWindow } from "./mainStill";
import { openProbe, type ProbeSetup } from "./probePage";

const RESULT = "\u05D0\u05B7 \u05D2\u05D5\u05D8\u05DF \u05D8\u05D0\u05B8\u05D2, \u05D5\u05D5\u05D0\u05B8\u05E1 \u05DE\u05D0\u05B7\u05DB\u05D8 \u05D0\u05D9\u05E8?";

async function signIn(service: FakeAccountService, email: string, password: string): Promise<string> {
  const answer = await fetch(`${service.url}/auth/v1/token?grant_type=password`, {
    method: "POST",
    headers: { apikey: service.anonKey, "content-type": "application/json" },
    body: JSON.stringify({ email, password }),
  });
  const session = (await answer.json()) as { access_token?: string };
  assert.ok(session.access_token, "the fake account service signed the user in");
  return session.access_token;
}

describe("file transcription through the fake portal", () => {
  let service: FakeAccountService;
  let portal: FakePortal;
  let probe: ProbeSetup;
  let page: Page;
  let wav: string;
  let seconds: number;

  before(async () => {
    const dir = tempDir("transcription");
    wav = join(dir, "\u05D3\u05E8\u05E9\u05D4.wav");
    seconds = makeSpeechWav("Mirevo writes Yiddish for you every day", wav).seconds;
    service = await FakeAccountService.start();
    service.addUser("alice@example.org", "alice-password");
    portal = await FakePortal.start({ accounts: service });
    portal.transcription.resultText = RESULT;
    const token = await signIn(service, "alice@example.org", "alice-password");
    probe = await openProbe("tests/e2e/fixtures/transcriptionProbe.ts", wav);
    page = probe.page;
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    await page.evaluate(
      ([origin, t]) => (window as unknown as { txProbe: TranscriptionProbe }).txProbe.start(origin!, t!),
      [portal.origin, token],
    );
  });

  after(async () => {
    await probe?.close();
    await portal?.stop();
    await service?.stop();
  });

  it("a spoken WAV goes up with progress and comes back as text in the list, then copies and plays", async () => {
    assert.equal(await page.locator(".tx-list-body").textContent(), "Your transcriptions will appear here.");
    await page.locator('#transcribeBody input[type="file"]').setInputFiles(wav);
    const cost = Math.max(1, Math.ceil(seconds * 10));
    await page.locator(".tx-cost", { hasText: `About ${cost} tokens` }).waitFor();
    assert.equal(await page.locator(".tx-cost").textContent(), `About ${cost} tokens · 5,000 left`);
    assert.match((await page.locator(".tx-file-meta").textContent()) ?? "", /^\d+(\.\d)? KB · 0:0\d$/);

    const picture = async (name: string) => {
      const browser = page.context().browser();
      assert.ok(browser);
      const markup = await page.evaluate(() => document.querySelector("section")?.outerHTML ?? "");
      await photographMainWindow(browser, { folder: "transcriptions", name, markup });
    };
    await picture("file-chosen");

    await page.getByRole("button", { name: "Transcribe" }).click();
    await page.locator(".tx-result").waitFor({ timeout: 20_000 });
    assert.equal(await page.locator(".tx-result").textContent(), RESULT);
    assert.equal(await page.locator(".tx-row-name").textContent(), "\u05D3\u05E8\u05E9\u05D4.wav");
    assert.equal(await page.locator(".tx-badge").textContent(), "Done");
    assert.match((await page.locator(".tx-row-sub").textContent()) ?? "", /^Yiddish · /);

    const seen = await page.evaluate(() => (window as unknown as { txProbe: TranscriptionProbe }).txProbe.progressSeen());
    assert.equal(seen[0], "Uploading your file…");
    assert.ok(seen.includes("Transcribing… 50%"), `the progress line showed ${JSON.stringify(seen)}`);
    assert.ok(seen.some((s) => /^Uploading your file… \d+%$|^Finishing…$/.test(s)), `the upload's share was shown: ${JSON.stringify(seen)}`);

    // The bytes in storage are the file's, sent with its type; the portal was told its length.
    const [stored] = [...portal.transcription.stored.values()];
    assert.ok(stored && stored.bytes.equals(readFileSync(wav)), "storage holds the file as it is");
    const sign = portal.requests.find((r) => r.path === "/api/transcribe" && (r.body as { step?: string } | null)?.step === "sign");
    const signed = sign?.body as Record<string, unknown>;
    assert.deepEqual(
      [signed["fileName"], signed["contentType"], signed["mode"], signed["duration_sec"], signed["correction"], stored.contentType],
      ["\u05D3\u05E8\u05E9\u05D4.wav", stored.contentType, "yiddish", Math.round(seconds), "format", signed["contentType"]],
    );
    assert.match(stored.contentType, /^audio\//);
    // The portal charges by the whole seconds it was told.
    assert.equal(portal.transcription.balance, 5_000 - Math.round(seconds) * 10);

    await page.getByRole("button", { name: "Copy" }).click();
    await page.getByRole("button", { name: "Copied" }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), RESULT);

    await page.getByRole("button", { name: "Play" }).click();
    const player = page.locator("#transcribeBody audio");
    await player.waitFor();
    await page.waitForFunction(() => {
      const audio = document.querySelector<HTMLAudioElement>("#transcribeBody audio");
      return audio !== null && audio.currentTime > 0;
    });
    assert.deepEqual(await page.evaluate(() => (window as unknown as { txProbe: TranscriptionProbe }).txProbe.faults()), []);
    assert.deepEqual(probe.errors, []);
    await picture("result");
  });
});

describe("file transcription in the main window on the running binary", () => {
  const PORTAL_PORT = 5201;
  let service: FakeAccountService;
  let portal: FakePortal;
  let backend: Backend;
  let browser: Browser;
  let wav: string;
  let mainPage: Page;

  before(async () => {
    const dir = tempDir("transcription-main");
    wav = join(dir, "talk.wav");
    makeSpeechWav("Mirevo writes Yiddish", wav);
    service = await FakeAccountService.start();
    const complete = { first_name: "A", last_name: "B", phone_country_code: "+1", phone_number: "5550100" };
    service.addUser("alice@example.org", "alice-password", complete);
    portal = await FakePortal.start({ accounts: service, port: PORTAL_PORT });
    portal.transcription.resultText = RESULT;
    const pages = buildPagesFor(service, { NEXT_PUBLIC_PORTAL_URL: portal.origin });
    backend = await Backend.start({ simRoot: tempDir("transcription-sim") });
    browser = await launchBrowser();
    const context = await browser.newContext({ permissions: ["local-network-access"] });
    await markDeviceSetUp(context);
    await servePages(context, backend, pages);
    const { page } = await openWindow(context, backend, "main");
    await page.waitForSelector("body[data-boot=ready]", { timeout: 20_000 });
    await signInAtGate(page, "alice@example.org", "alice-password");
    mainPage = page;
  });

  after(async () => {
    await browser?.close();
    await backend?.dispose();
    await portal?.stop();
    await service?.stop();
  });

  it("the Transcriptions page lists, uploads and shows the result through the backend's HTTP", async () => {
    const page = mainPage;
    await page.click("[data-nav=transcriptions]");
    await page.locator(".tx-list-body", { hasText: "Your transcriptions will appear here." }).waitFor();
    await page.locator('#transcribeBody input[type="file"]').setInputFiles(wav);
    await page.locator(".tx-cost", { hasText: "5,000 left" }).waitFor();
    await page.getByRole("button", { name: "Transcribe" }).click();
    await page.locator(".tx-result").waitFor({ timeout: 20_000 });
    assert.equal(await page.locator(".tx-result").textContent(), RESULT);
    assert.equal(await page.locator(".tx-row-name").textContent(), "talk.wav");
    const steps = portal.requests.filter((r) => r.path === "/api/transcribe").map((r) => (r.body as { step?: string } | null)?.step ?? r.method);
    assert.deepEqual(steps.slice(0, 3), ["GET", "sign", "commit"]);
    assert.ok(portal.requests.every((r) => r.path !== "/api/transcribe" || r.userId !== null), "every call carried the user's token");
    const [stored] = [...portal.transcription.stored.values()];
    assert.ok(stored?.bytes.equals(readFileSync(wav)));
  });
});
