// The clipboard panel against the real backend on the simulated desktop, in
// headless Chromium: what another program copies shows up, the menu's acts
// reach the saved history, and a click types the text into the program that
// was in front when the panel opened. Screenshots go to .test-artifacts/clipboard/.

import { strict as assert } from "node:assert";
import { after, before, describe, it } from "node:test";
import type { Browser, BrowserContext, Page } from "playwright-core";
import {
  cardOf,
  cardTexts,
  chooseFromMenu,
  eventually,
  openMenu,
  panelVisible,
  plantHistory,
  savedHistory,
  screenshot,
  waitForCards,
} from "./clipboardPanel";
import { Backend, hostModuleUrl, invokeIn, launchBrowser, openWindow, tempDir } from "./harness";

const PANEL = { width: 300, height: 430 };

interface FocusedApp {
  document: string;
  pastes: string[];
}

async function panelPage(browser: Browser, backend: Backend, options: { scale?: number; dark?: boolean } = {}) {
  const context: BrowserContext = await browser.newContext({
    viewport: PANEL,
    deviceScaleFactor: options.scale ?? 1,
    colorScheme: options.dark ? "dark" : "light",
  });
  const opened = await openWindow(context, backend, "clipboard");
  assert.equal(await opened.page.getAttribute("body", "data-label"), "clipboard");
  return { context, ...opened };
}

const message = (page: Page) => page.locator("#clipMessage.show");

describe("the clipboard panel on the running binary", () => {
  let backend: Backend;
  let browser: Browser;

  before(async () => {
    backend = await Backend.start();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await backend?.dispose();
  });

  it("lists what another program copies, pins, edits and deletes it, and pastes it into the program that was in front", async () => {
    const { page, errors, context } = await panelPage(browser, backend);
    assert.equal(await page.textContent("#clipList .empty"), "Nothing copied yet. Things you copy will show up here.");

    // Each copy waits for its card: the watcher sees one change per poll.
    await backend.sim("copy_text", { text: "first copy" });
    await waitForCards(page, ["first copy"]);
    await backend.sim("copy_text", { text: "שלום, צווייטע" });
    await waitForCards(page, ["שלום, צווייטע", "first copy"]);

    await chooseFromMenu(page, "first copy", "pin");
    await waitForCards(page, ["first copy", "שלום, צווייטע"]);
    assert.equal(await cardOf(page, "first copy").locator(".pin-mark").textContent(), "📌");
    assert.deepEqual(
      (await savedHistory(backend)).map((item) => [item.text, item.pinned]),
      [
        ["first copy", true],
        ["שלום, צווייטע", false],
      ],
    );

    // Escape ends an edit and leaves the panel where it was.
    await chooseFromMenu(page, "שלום, צווייטע", "edit");
    await page.keyboard.press("Escape");
    assert.equal(await page.locator(".card.editing").count(), 0);
    await chooseFromMenu(page, "שלום, צווייטע", "edit");
    await page.fill(".card.editing textarea", "  שלום, פארבעסערט \n");
    await page.click(".card.editing .save");
    await waitForCards(page, ["first copy", "שלום, פארבעסערט"]);
    assert.deepEqual((await savedHistory(backend)).map((item) => item.text), ["first copy", "שלום, פארבעסערט"]);

    await backend.sim("copy_text", { text: "to be deleted" });
    await waitForCards(page, ["first copy", "to be deleted", "שלום, פארבעסערט"]);
    await chooseFromMenu(page, "to be deleted", "delete");
    await waitForCards(page, ["first copy", "שלום, פארבעסערט"]);
    assert.ok(!(await savedHistory(backend)).some((item) => item.text === "to be deleted"));

    // The user works in another program and opens the panel over it.
    const editor = await backend.sim<number>("open_app");
    assert.equal((await invokeIn(page, "toggle_clipboard_panel")).ok, true);
    assert.equal(await panelVisible(backend), true);
    await cardOf(page, "שלום, פארבעסערט").click();
    const received = await eventually(
      () => backend.sim<FocusedApp>("focused_app"),
      (app) => app.pastes.length > 0,
    );
    assert.deepEqual(received.pastes, ["שלום, פארבעסערט"]);
    assert.equal(await panelVisible(backend), false);
    assert.equal(await backend.sim<number>("foreground_window"), editor);
    assert.equal(await message(page).count(), 0, "a paste that typed says nothing");

    // Opened again, Escape hides it.
    assert.equal((await invokeIn(page, "toggle_clipboard_panel")).ok, true);
    assert.equal(await panelVisible(backend), true);
    await page.keyboard.press("Escape");
    assert.equal(await eventually(() => panelVisible(backend), (visible) => !visible), false);

    assert.deepEqual(errors, []);
    await context.close();
  });

  it("the capture switch and Clear all reach the backend; pinned entries stay", async () => {
    const { page, errors, context } = await panelPage(browser, backend);
    await waitForCards(page, ["first copy", "שלום, פארבעסערט"]);
    await page.click("#clearAll");
    await waitForCards(page, ["first copy"]);

    assert.equal(await page.isChecked("#captureSwitch"), true);
    await page.click(".switch");
    await eventually(
      () => invokeIn(page, "clipboard_history_enabled"),
      (answer) => answer.value === false,
    );
    await backend.sim("copy_text", { text: "not recorded" });
    await new Promise((r) => setTimeout(r, 1200));
    assert.deepEqual(await cardTexts(page), ["first copy"]);
    await page.click(".switch");
    assert.equal((await eventually(() => invokeIn(page, "clipboard_history_enabled"), (answer) => answer.value === true)).value, true);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a copy that arrives while a card's menu is open leaves the menu open, and the user's choice acts on that card", async () => {
    const { page, errors, context } = await panelPage(browser, backend);
    await waitForCards(page, ["first copy"]);
    await openMenu(page, "first copy");
    await backend.sim("copy_text", { text: "אנגעקומען אונטערן מעניו" });
    await waitForCards(page, ["first copy", "אנגעקומען אונטערן מעניו"]);
    assert.equal(await page.isVisible("#clipMenu"), true);
    assert.equal(await page.textContent("#menuPin .label"), "Unpin");
    await page.click('#clipMenu [data-action="pin"]');
    await waitForCards(page, ["אנגעקומען אונטערן מעניו", "first copy"]);
    const saved = new Map((await savedHistory(backend)).map((item) => [item.text, item.pinned]));
    assert.deepEqual(
      saved,
      new Map([
        ["first copy", false],
        ["אנגעקומען אונטערן מעניו", false],
      ]),
    );
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("the clipboard panel with no program remembered", () => {
  let backend: Backend;
  let browser: Browser;
  const yesterday = Date.now() - 26 * 3_600_000;
  const today = Date.now() - 60_000;

  before(async () => {
    const simRoot = tempDir("sim");
    plantHistory(simRoot, [
      { id: 1, text: "א גוטן מאָרגן! ווי גייט עס דיר היינט?", created_ms: today, pinned: false },
      { id: 2, text: "Meeting notes: bring the draft and the budget sheet.", created_ms: today - 3_600_000, pinned: false },
      { id: 3, text: "מיר וועלן זיך טרעפן מאָרגן נאָך מיטאָג ביי דער ביבליאָטעק, און דערנאָך גייען מיר אין פּאַרק שפּאַצירן מיט די קינדער. ברענג אַ שירעם!", created_ms: yesterday, pinned: true },
      { id: 4, text: "https://example.org/a/very/long/address/that/keeps/going/and/going", created_ms: yesterday - 3_600_000, pinned: false },
    ]);
    backend = await Backend.start({ simRoot });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await backend?.dispose();
  });

  it("a click leaves the text on the clipboard and says so", async () => {
    const { page, errors, context } = await panelPage(browser, backend);
    const text = "Meeting notes: bring the draft and the budget sheet.";
    await cardOf(page, text).click();
    await message(page).waitFor();
    assert.equal(await message(page).textContent(), "Copied. Press Ctrl+V to paste.");
    assert.equal(await backend.sim("clipboard_text"), text);
    const reports = await backend.sim<{ payload: { source: string } }[]>("events", { name: "device-error" });
    assert.ok(reports.some((r) => r.payload.source === "desktop.clipboard.paste.noTarget"));
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("screenshots: both tabs, an edit, the menu and the message; scale 1 and 1.5; light and dark", async () => {
    const main = await openWindow(browser, backend, "main");
    const dictations = [
      { id: "local-1", text: "דאָס איז אַ טעסט פֿון דער דיקטירונג.", created_at: new Date(today).toISOString(), mode: "yi" },
      { id: "srv-2", text: "Please send me the report by Friday.", created_at: new Date(today - 7_200_000).toISOString(), mode: "en" },
      { id: "srv-3", text: "אַ שיינעם דאַנק פֿאַר אַלץ, מיר זעען זיך באַלד.", created_at: new Date(yesterday).toISOString(), mode: "yi" },
    ];
    const sendDictations = () =>
      main.page.evaluate(
        async ({ url, list }) => {
          const host = (await import(url)) as { pageEvents(w: string): { emit(e: string, p: unknown): Promise<void> } };
          await host.pageEvents("main").emit("clipboard-dictations", list);
        },
        { url: hostModuleUrl("event"), list: dictations },
      );

    for (const scale of [1, 1.5]) {
      for (const dark of [false, true]) {
        const name = (what: string) => `${what}-${dark ? "dark" : "light"}-x${scale}`;
        const { page, errors, context } = await panelPage(browser, backend, { scale, dark });
        await page.evaluate(() => document.fonts.ready.then(() => undefined));
        await page.locator("#clipList .card").first().waitFor();
        await screenshot(page, name("clipboard-tab"));

        // From the keyboard: Tab reaches the first card, then its buttons; Enter on the dots opens the menu on its first item.
        await page.focus("#tabClip");
        await page.keyboard.press("Tab");
        await screenshot(page, name("keyboard-card"));
        for (const key of ["Tab", "Tab", "Enter"]) await page.keyboard.press(key);
        assert.equal(await page.evaluate(() => document.activeElement?.id), "menuPin");
        await screenshot(page, name("keyboard-menu"));

        await page.click("#tabDict");
        await sendDictations();
        await waitForCards(page, dictations.map((d) => d.text));
        await screenshot(page, name("dictations-tab"));

        await page.locator("#clipList .card").last().locator(".more").click();
        await screenshot(page, name("menu-last-card"));
        await page.locator('#clipMenu [data-action="edit"]').click();
        await page.locator(".card.editing textarea").waitFor();
        await screenshot(page, name("edit"));
        await page.keyboard.press("Escape");

        await page.click("#tabClip");
        await page.locator("#clipList .card").nth(1).click();
        await message(page).waitFor();
        await page.waitForTimeout(300); // the fade-in
        await screenshot(page, name("message"));
        assert.deepEqual(errors, [], name("errors"));
        await context.close();
      }
    }
  });
});

describe("the clipboard panel over a history left larger than today's bound", () => {
  let backend: Backend;
  let browser: Browser;
  // 40 MB of Yiddish: the list of it all would not fit the page's connection.
  const long = "א לאַנגער טעקסט פֿון אַ בריוו. ".repeat(370);

  before(async () => {
    const simRoot = tempDir("sim");
    const now = Date.now();
    plantHistory(
      simRoot,
      Array.from({ length: 2000 }, (_, i) => ({ id: i + 1, text: `${i + 1} ${long}`, created_ms: now - i * 1000, pinned: false })),
    );
    backend = await Backend.start({ simRoot });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await backend?.dispose();
  });

  it("shows the newest entries, and the next copy still arrives", async () => {
    const { page, errors, context } = await panelPage(browser, backend);
    await page.locator("#clipList .card").first().waitFor({ timeout: 60_000 }); // a sanitized build reads 40 MB slowly
    const texts = await cardTexts(page);
    assert.ok(texts.length > 100 && texts.length < 2000, `${texts.length} entries kept`);
    assert.deepEqual(
      texts.slice(0, 3).map((t) => t.split(" ")[0]),
      ["1", "2", "3"],
      "the newest first",
    );
    await backend.sim("copy_text", { text: "after" });
    await page.waitForFunction(() => document.querySelector("#clipList .card .text")?.textContent === "after", null, { timeout: 60_000 });
    assert.equal((await savedHistory(backend))[texts.length]?.text, "after", "kept, after the entries read");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("the clipboard panel over pinned entries larger than its connection carries", () => {
  let backend: Backend;
  let browser: Browser;
  const letters = "א".repeat(100_000);
  // Each a copy the watcher takes (100,000 letters), 200,006 bytes as written; 170 of them, all pinned, are 34 MB.
  const big = (n: number) => `${String(n).padStart(3, "0")} ${letters}`;
  const now = Date.now();

  before(async () => {
    const simRoot = tempDir("sim");
    plantHistory(
      simRoot,
      Array.from({ length: 170 }, (_, i) => ({ id: i + 1, text: big(i + 1), created_ms: now - (170 - i) * 1000, pinned: true })),
    );
    backend = await Backend.start({ simRoot, readyTimeoutMs: 60_000 });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await backend?.dispose();
  });

  it("lists the newest pinned entries that fit, keeps the rest beside, refuses what would not fit, and every copy still arrives", async () => {
    const { page, errors, context } = await panelPage(browser, backend);
    await page.locator("#clipList .card").first().waitFor({ timeout: 60_000 });
    const shown = async () => (await cardTexts(page)).map((t) => t.slice(0, 4));
    const hasCard = (text: string) =>
      page.waitForFunction((want) => [...document.querySelectorAll("#clipList .card .text")].some((t) => t.textContent === want), text, {
        timeout: 60_000,
      });
    // 41 entries of 200,006 bytes fit the 8 MiB bound: the newest, all pinned.
    const pinned = Array.from({ length: 41 }, (_, i) => `${String(170 - i).padStart(3, "0")} `);
    assert.deepEqual(await shown(), pinned);
    const answer = await invokeIn(page, "clipboard_history_list");
    assert.equal(answer.ok, true);
    const listed = Buffer.byteLength(JSON.stringify(answer.value));
    assert.ok(listed < 8.5 * 1024 * 1024, `a list of ${listed} bytes`);
    const files = await backend.sim<string[]>("data_files");
    assert.ok(
      files.some((name) => name.startsWith("clipboard-history.json.unreadable-")),
      `the whole file kept beside: ${files.join(", ")}`,
    );

    // A short copy has room beside the pinned entries.
    await backend.sim("copy_text", { text: "a short copy" });
    await hasCard("a short copy");
    assert.deepEqual(await shown(), [...pinned, "a sh"]);

    // Seven million letters from the page, and a long text typed into the edit box: refused, with the reason.
    const refused = await page.evaluate(
      async ({ url }) => {
        const host = (await import(url)) as { invoke(cmd: string, args: unknown): Promise<unknown> };
        return host.invoke("clipboard_history_edit", { id: 170, text: "א".repeat(7_000_000) }).then(
          () => "saved",
          (error: unknown) => String(error),
        );
      },
      { url: hostModuleUrl("event") },
    );
    assert.equal(refused, "the text is too long for the clipboard history: 14000002 bytes, at most 1048576");
    await chooseFromMenu(page, "170 ", "edit");
    // As a paste would put it there: typing 600,000 letters takes the browser too long.
    await page.$eval(".card.editing textarea", (box, n) => ((box as HTMLTextAreaElement).value = "ב".repeat(n)), 600_000);
    await page.click(".card.editing .save");
    await message(page).waitFor();
    assert.equal(await message(page).textContent(), "Not saved: the text is too long for the clipboard history: 1200002 bytes, at most 1048576");
    await screenshot(page, "edit-refused");
    assert.deepEqual(await shown(), [...pinned, "a sh"]);

    // Unpinning still works, and the next copy still arrives.
    await chooseFromMenu(page, "170 ", "pin");
    await backend.sim("copy_text", { text: "the next copy" });
    await hasCard("the next copy");
    assert.deepEqual(await shown(), [...pinned.slice(1), "the ", "a sh", "170 "]);
    assert.equal((await savedHistory(backend)).find((item) => item.id === 170)?.pinned, false);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("the clipboard panel when a list answer fails", () => {
  let backend: Backend;
  let browser: Browser;

  before(async () => {
    const simRoot = tempDir("sim");
    plantHistory(simRoot, [
      { id: 1, text: "pinned earlier", created_ms: Date.now() - 60_000, pinned: true },
      { id: 2, text: "copied earlier", created_ms: Date.now() - 30_000, pinned: false },
    ]);
    backend = await Backend.start({ simRoot });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await backend?.dispose();
  });

  it("keeps the cards it showed, says why, and shows the history again once an answer arrives", async () => {
    const context = await browser.newContext({ viewport: PANEL });
    // Between the page and the backend: the connection is cut as a list's
    // answer arrives, once asked to, as a connection that cannot carry it is.
    let cutAtNextList = false;
    let cuts = 0;
    await context.routeWebSocket(/\/ipc$/, (page) => {
      const server = page.connectToServer();
      const lists = new Set<unknown>();
      page.onMessage((text) => {
        const frame = JSON.parse(String(text)) as { type?: string; cmd?: string; id?: unknown };
        if (frame.type === "invoke" && frame.cmd === "clipboard_history_list") lists.add(frame.id);
        server.send(text);
      });
      server.onMessage((text) => {
        const frame = JSON.parse(String(text)) as { type?: string; id?: unknown };
        if (cutAtNextList && frame.type === "reply" && lists.has(frame.id)) {
          cutAtNextList = false;
          cuts++;
          void page.close({ code: 1011, reason: "" });
          void server.close();
          return;
        }
        page.send(text);
      });
    });
    const { page, errors } = await openWindow(context, backend, "clipboard");
    await waitForCards(page, ["pinned earlier", "copied earlier"]);

    cutAtNextList = true;
    await backend.sim("copy_text", { text: "copied while cut off" });
    await message(page).waitFor();
    assert.equal(cuts, 1);
    assert.equal(
      await message(page).textContent(),
      "Could not load the clipboard history: the connection to Mirevo closed (code 1011); reconnecting",
    );
    assert.deepEqual(await cardTexts(page), ["pinned earlier", "copied earlier"]);
    await screenshot(page, "list-failed");

    // A call made now waits for the page's next welcome: then the next change lists everything.
    assert.equal((await invokeIn(page, "clipboard_history_enabled")).value, true);
    await backend.sim("copy_text", { text: "copied after" });
    await waitForCards(page, ["pinned earlier", "copied after", "copied while cut off", "copied earlier"]);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
