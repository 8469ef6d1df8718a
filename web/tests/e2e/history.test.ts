// History and Archive on the running binary, in headless Chromium, against
// the fake account service, the fake portal and the fake speech engine: a
// dictation made on the page shows at once in History, then as the server's
// row once the server has it; it is edited, archived, restored and deleted
// for good, and the server's rows follow each step. A list read that fails
// keeps the rows on screen and never says there are none.
//
// The pages are built for this test with the fakes' addresses and served in
// place of the embedded ones by Playwright's routing.

import { strict as assert } from "node:assert";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { normalizeSettings } from "../../src/main/shared/definitions";
import { FakeAccountService, type FakeUser, type Row } from "../fakes/accountService";
import { FakeEngine } from "../fakes/fakeEngine";
import { FakePortal } from "../fakes/portal";
import { buildPagesFor, servePages, signInAtGate, useLocalEngine } from "./builtPages";
import { eventually } from "./clipboardPanel";
import { Backend, WEB_DIR, launchBrowser, openWindow, tempDir } from "./harness";
import { makeDictationWav } from "./probePage";

const ARTIFACTS = join(WEB_DIR, ".test-artifacts", "history");
const WORDS = ["Mirevo", "writes", "Yiddish"];
const FINAL = "Mirevo writes Yiddish.";
const EDITED = "מירעוואָ שרײַבט ייִדיש.";
const PASSWORD = "history-password";
const VK = { ctrl: 0x11, alt: 0x12 } as const;

describe("History and Archive on the running binary", () => {
  let service: FakeAccountService;
  let portal: FakePortal;
  let engine: FakeEngine;
  let backend: Backend;
  let browser: Browser;
  let context: BrowserContext;
  let main: Page;
  let mainErrors: string[];
  let user: FakeUser;

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    const wav = makeDictationWav(tempDir("history"), WORDS, { leadS: 0.8, gapS: 1.2, tailS: 1.5 });
    service = await FakeAccountService.start();
    portal = await FakePortal.start({ accounts: service, port: 5201 });
    user = service.addUser("khane@example.org", PASSWORD, { first_name: "Khane", last_name: "L", phone_country_code: "+1", phone_number: "5550100" });
    service.setRpc("can_i_dictate", () => [{ allowed: true, reason: null }]);
    service.insertRows("settings", [{ profile_id: user.id, data: { ...normalizeSettings({}), warm_mic: false } }]);
    engine = await FakeEngine.start({ script: { onPiece: () => [], onCommit: () => [{ type: "final", text: FINAL }] } });
    const pages = buildPagesFor(service, { NEXT_PUBLIC_SWITCHBOARD_WS_URL: engine.url, NEXT_PUBLIC_PORTAL_URL: portal.origin });
    backend = await Backend.start();
    browser = await launchBrowser({ fakeMicrophoneWav: wav });
    context = await browser.newContext({ permissions: ["local-network-access", "microphone"], viewport: { width: 860, height: 900 } });
    await useLocalEngine(context, engine.url);
    await servePages(context, backend, pages);
    await backend.sim("open_app");
    const opened = await openWindow(context, backend, "main");
    main = opened.page;
    mainErrors = opened.errors;
    await signInAtGate(main, user.email, PASSWORD, 15_000);
    await engine.waitFor(() => engine.connections.find((c) => c.open), 20_000, "the main page's engine connection");
  });

  after(async () => {
    await browser?.close();
    await backend?.dispose();
    await engine?.close();
    await portal?.stop();
    await service?.stop();
  });

  const press = (...keys: number[]) => keys.reduce((p, vk) => p.then(() => backend.sim("press_key", { vk })), Promise.resolve<unknown>(null));
  const release = (...keys: number[]) => keys.reduce((p, vk) => p.then(() => backend.sim("release_key", { vk })), Promise.resolve<unknown>(null));
  const listLines = (id: string) =>
    main.$$eval(`#${id} > *`, (nodes) => nodes.map((n) => (n.querySelector(".htext")?.textContent ?? n.textContent ?? "").trim()));
  /** The server's copy of the dictation, as the service holds it now (undefined once deleted). */
  const serverRow = (): Promise<Row | undefined> => Promise.resolve(service.rows("history").find((r) => r["profile_id"] === user.id && r["id"] === "srv-1"));
  const openPage = (name: string) => main.evaluate((n) => document.querySelector<HTMLElement>(`[data-nav="${n}"]`)?.click(), name);
  const rowWith = (list: string, text: string) => main.locator(`#${list} .hrow`, { hasText: text });

  it("shows a dictation made on the page at once, then the server's row in its place", async () => {
    await openPage("home");
    const sessions = engine.sessions.size;
    await press(VK.ctrl, VK.alt);
    await engine.waitFor(() => [...engine.sessions.values()].slice(sessions).find((s) => s.pieces.length >= WORDS.length), 20_000, "the words");
    await release(VK.alt, VK.ctrl);
    const session = await engine.waitFor(() => [...engine.sessions.values()].slice(sessions).find((s) => s.committed), 20_000, "the commit");
    await eventually(() => listLines("historyList"), (lines) => lines.includes(FINAL), 15_000);

    // The engine's side keeps the dictation in the account's history.
    service.insertRows("history", [
      { id: "srv-1", profile_id: user.id, created_at: new Date().toISOString(), text: FINAL, mode: "yiddish", duration_ms: 4200, session_id: session.id, audio_bucket: null, audio_path: null, archived_at: null },
    ]);
    await main.click("#historyRefresh");
    const lines = await eventually(() => listLines("historyList"), (l) => l.filter((x) => x === FINAL).length === 1 && l.some((x) => x.startsWith("Today")), 10_000);
    assert.equal(lines.filter((x) => x === FINAL).length, 1, "no duplicate of the local row");
    await main.screenshot({ path: join(ARTIFACTS, "history.png") });
  });

  it("edits, archives, restores and deletes it, and the server's rows follow", async () => {
    const row = rowWith("historyList", FINAL);
    await row.getByRole("button", { name: "Edit" }).click();
    await row.locator("textarea").fill(EDITED);
    await row.getByRole("button", { name: "Save" }).click();
    await eventually(serverRow, (r) => r?.["text"] === EDITED, 10_000);
    await eventually(() => listLines("historyList"), (l) => l.includes(EDITED), 10_000);

    await rowWith("historyList", EDITED).getByRole("button", { name: "Archive" }).click();
    await eventually(serverRow, (r) => typeof r?.["archived_at"] === "string", 10_000);
    await eventually(() => listLines("historyList"), (l) => !l.includes(EDITED), 10_000);

    await openPage("archive");
    await eventually(() => listLines("archiveList"), (l) => l.includes(EDITED), 10_000);
    await main.screenshot({ path: join(ARTIFACTS, "archive.png") });
    await rowWith("archiveList", EDITED).getByRole("button", { name: "Restore" }).click();
    await eventually(serverRow, (r) => r !== undefined && (r["archived_at"] ?? null) === null, 10_000);
    await eventually(() => listLines("archiveList"), (l) => !l.includes(EDITED), 10_000);

    await openPage("home");
    await eventually(() => listLines("historyList"), (l) => l.includes(EDITED), 10_000);
    await rowWith("historyList", EDITED).getByRole("button", { name: "Archive" }).click();
    await openPage("archive");
    const archived = rowWith("archiveList", EDITED);
    await archived.waitFor({ timeout: 10_000 });
    await archived.getByRole("button", { name: "Delete forever" }).click();
    await archived.getByRole("button", { name: "Really delete?" }).click();
    await eventually(serverRow, (r) => r === undefined, 10_000);
    await eventually(() => listLines("archiveList"), (l) => !l.includes(EDITED), 10_000);
  });

  it("keeps the rows shown when a read fails, and never says there are none", async () => {
    service.insertRows("history", [
      { id: "srv-2", profile_id: user.id, created_at: new Date().toISOString(), text: "א צווייטע זאַך", mode: "yiddish", duration_ms: 2100, session_id: "s-2", audio_bucket: null, audio_path: null, archived_at: null },
    ]);
    await openPage("home");
    await eventually(() => listLines("historyList"), (l) => l.includes("א צווייטע זאַך"), 10_000);
    service.failNext("GET", "/rest/v1/history", { status: 503, body: { message: "the table is resting" } });
    await main.click("#historyRefresh");
    const lines = await eventually(() => listLines("historyList"), (l) => l.some((x) => x.startsWith("Couldn’t refresh")), 10_000);
    assert.ok(lines.includes("א צווייטע זאַך"), "the row stays");
    assert.ok(!lines.some((x) => x.startsWith("No dictations yet")));
    // The mode roster's reads of the fakes are refused by the browser (no CORS there); nothing of the page threw.
    assert.deepEqual(mainErrors.filter((e) => e.startsWith("uncaught")), []);
  });
});
