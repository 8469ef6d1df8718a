// The main page's bridges to the pill and the clipboard panel on the running
// binary, in headless Chromium: the real pill and panel pages as the backend
// serves them, and in the main window a probe bundled from the bridges and
// the momentary output mode (`fixtures/bridgesProbe.ts`) over the window's
// real connection, with the real tray menu push and local storage, served at
// the backend's origin by Playwright's routing. What the pages may send is
// the contract's: an event from a window that may not send it changes
// nothing, and the backend says so in debug.log.

import { strict as assert } from "node:assert";
import { after, before, describe, it } from "node:test";
import type { Browser, BrowserContext, Page } from "playwright-core";
import type { BridgesProbe, BridgesRecord } from "./fixtures/bridgesProbe";
import { chooseFromMenu, eventually, waitForCards } from "./clipboardPanel";
import { Backend, collectConsoleErrors, hostModuleUrl, launchBrowser, openWindow } from "./harness";
import { probeBundle } from "./probePage";

const PROBE_HTML = '<!doctype html><meta charset="utf-8"><title>bridges probe</title><script src="/probe.js"></script>';

interface TrayItem {
  kind: string;
  text: string;
  checked: boolean;
}

describe("the pill and clipboard-panel bridges on the running binary", () => {
  let backend: Backend;
  let browser: Browser;
  let context: BrowserContext;
  let main: Page;
  let mainErrors: string[];
  let pill: Page;
  let panel: Page;

  before(async () => {
    const script = await probeBundle("tests/e2e/fixtures/bridgesProbe.ts");
    backend = await Backend.start();
    browser = await launchBrowser();
    // Pages fulfilled by the routing have no address of their own, so
    // Chromium counts them as public, and the backend is on loopback.
    context = await browser.newContext({ permissions: ["local-network-access"] });
    await context.route(`${backend.origin}/**`, (route) => {
      const path = new URL(route.request().url()).pathname;
      if (path === "/probe.js") return route.fulfill({ status: 200, contentType: "text/javascript", body: script });
      if (path === "/" || path === "/index.html") return route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: PROBE_HTML });
      return route.continue();
    });
    main = await context.newPage();
    mainErrors = collectConsoleErrors(main);
    await openMain();
    pill = (await openWindow(context, backend, "pill")).page;
    panel = (await openWindow(context, backend, "clipboard")).page;
  });

  after(async () => {
    await browser?.close();
    await backend?.dispose();
  });

  async function openMain(): Promise<void> {
    await main.goto(await backend.pageUrl("main"));
    await main.waitForFunction(() => "bridgesProbe" in window, null, { timeout: 15_000 });
  }

  const probeRecord = (): Promise<BridgesRecord> =>
    main.evaluate(() => (window as unknown as { bridgesProbe: BridgesProbe }).bridgesProbe.record());

  const until = (done: (r: BridgesRecord) => boolean, what: string) =>
    eventually(probeRecord, done).then((r) => {
      assert.ok(done(r), `${what}: ${JSON.stringify(r)}`);
      return r;
    });

  const trayModes = async (): Promise<TrayItem[]> => {
    const icons = await backend.sim<{ menu: TrayItem[] }[]>("tray");
    return (icons[0]?.menu ?? []).filter((item) => item.kind === "item" && ["English", "Yiddish \u2192 Yiddish", "\u05D1\u05E8\u05D9\u05D5\u05D5"].includes(item.text));
  };

  /** The pill's controls as the user's click reaches them, whatever the bar shows at the moment. */
  const press = (selector: string) => pill.dispatchEvent(selector, "click");
  const pillMenuChecked = (mode: string) =>
    pill.waitForFunction((m) => document.querySelector<HTMLInputElement>("#modeList input:checked")?.value === m, mode);

  const checkedInPill = () => pill.$eval("#modeList", (list) => list.querySelector<HTMLInputElement>("input:checked")?.value ?? null);

  /** Sends `event` from `page` through its own window's sender, bypassing the page's types. */
  const emitFrom = (page: Page, window: string, event: string, payload: unknown = null) =>
    page.evaluate(
      async ({ url, window, event, payload }) => {
        const host = (await import(url)) as { pageEvents(w: string): { emit(e: string, p: unknown): Promise<void> } };
        await host.pageEvents(window).emit(event, payload);
      },
      { url: hostModuleUrl("event"), window, event, payload },
    );

  /** Waits until debug.log says the backend refused `event` from `window`. */
  async function refused(window: string, event: string): Promise<void> {
    const line = `page event refused: the ${window} window may not send \`${event}\``;
    const log = await eventually(
      () => backend.sim<string | null>("read_file", { name: "debug.log" }),
      (text) => (text ?? "").includes(line),
    );
    assert.ok((log ?? "").includes(line), `debug.log lacks "${line}"`);
  }

  it("the pill's menu lists the roster; a pick is the momentary mode in the tray and after a reload", async () => {
    await press("#gear");
    await pill.waitForSelector('#modeList input[value="custom_letters"]');
    assert.equal(await checkedInPill(), "yiddish");

    await pill.click('#modeList input[value="english"]');
    // The log line comes last, after the tray and the pill were told.
    const chosen = await until((r) => r.logs.includes("output -> English"), "the pill's pick");
    assert.deepEqual([chosen.currentOutputMode, chosen.outputChosenForNow], ["english", true]);
    const tray = await eventually(trayModes, (items) => items.find((i) => i.text === "English")?.checked === true);
    assert.deepEqual(
      tray.map((i) => [i.text, i.checked]),
      [
        ["Yiddish \u2192 Yiddish", false],
        ["English", true],
        ["\u05D1\u05E8\u05D9\u05D5\u05D5", false],
      ],
    );

    await openMain();
    const reloaded = await probeRecord();
    assert.deepEqual([reloaded.currentOutputMode, reloaded.outputChosenForNow], ["english", true], "the pick survives a reload");
    await press("#gear");
    await pillMenuChecked("english");
    await press("#gear");
  });

  it("the tray's mode items reach the same mode, and the pill hears of it", async () => {
    assert.equal(await backend.sim("choose_tray_item", { path: ["\u05D1\u05E8\u05D9\u05D5\u05D5"] }), true);
    await until((r) => r.currentOutputMode === "custom_letters", "the tray's pick");
    await press("#gear");
    await pillMenuChecked("custom_letters");
    await press("#gear");
  });

  it("the microphone, Open settings and the update dot reach the main page", async () => {
    const before = await probeRecord();
    await press("#mic");
    await until((r) => r.toggles === before.toggles + 1, "the microphone's toggle");

    await press("#gear");
    await press("#openSettings");
    await until((r) => r.settingsOpened === before.settingsOpened + 1, "Open settings");
    const windows = await backend.sim<{ label: string; visible: boolean }[]>("windows");
    assert.equal(windows.find((w) => w.label === "main")?.visible, true, "the main window was shown");

    await main.evaluate(() => (window as unknown as { bridgesProbe: BridgesProbe }).bridgesProbe.setReadyUpdate("0.2.0"));
    await pill.waitForSelector('#pill[data-update="1"]');
    assert.equal(await pill.getAttribute("#updateDot", "title"), "Mirevo 0.2.0 is ready - click to update");
    await press("#updateDot");
    const after = await until((r) => r.installs === before.installs + 1, "the update dot");
    assert.equal(after.toggles, before.toggles + 1, "the dot's click did not toggle a dictation");
    assert.deepEqual(after.reports, []);
  });

  it("a window that may not send the pill's events changes nothing", async () => {
    const before = await probeRecord();
    for (const event of ["pill-set-mode", "pill-dictate-toggle", "pill-install-update", "pill-open-settings"]) {
      await emitFrom(panel, "clipboard", event, event === "pill-set-mode" ? "yiddish" : null);
      await refused("clipboard", event);
    }
    // The pill's own event, after the refused ones, is the fence: its answer
    // comes once the backend has dealt with everything sent before it.
    await press("#mic");
    const after = await until((r) => r.toggles === before.toggles + 1, "the pill's own toggle");
    assert.deepEqual(
      [after.currentOutputMode, after.installs, after.settingsOpened],
      [before.currentOutputMode, before.installs, before.settingsOpened],
    );
  });

  it("the panel lists recent dictations once each, edits and deletes them, and only the panel may", async () => {
    await main.evaluate(async () => {
      const probe = (window as unknown as { bridgesProbe: BridgesProbe }).bridgesProbe;
      probe.setHistory([
        { id: "srv-1", text: "\u05D0 \u05DE\u05E2\u05E9\u05D4", created_at: "2026-12-17T09:00:00Z", mode: "yiddish", duration_ms: 900, session_id: null, audio_bucket: null, audio_path: null },
      ]);
      await probe.recordDictation({ id: "local-lm-a", text: "shalom aleichem", session_id: "lm-a" });
      await probe.recordDictation({ id: "local-lm-b", text: "\u05D0 \u05DE\u05E2\u05E9\u05D4", session_id: "lm-b" });
    });
    await panel.click("#tabDict");
    // The server's row stands for the local dictation of the same text; the panel sorts by time.
    await waitForCards(panel, ["shalom aleichem", "\u05D0 \u05DE\u05E2\u05E9\u05D4"]);
    const merged = await until((r) => r.panelDictations.join() === "local-lm-a,srv-1", "the local dictation the server lacks, then the server's");

    await chooseFromMenu(panel, "shalom aleichem", "edit");
    await panel.fill("#clipList .editor textarea", "shalom un brokhe");
    await panel.click("#clipList .editor .save");
    const edited = await until((r) => r.writes.length === 1, "the edit");
    const [kind, row, text] = edited.writes[0] ?? [];
    assert.deepEqual([kind, row?.id, row?.session_id, text], ["edit", "local-lm-a", "lm-a", "shalom un brokhe"], "a local row is saved by its session");

    // The pill may not delete the panel's dictations.
    await emitFrom(pill, "pill", "clipboard-delete-dictation", { id: "srv-1" });
    await refused("pill", "clipboard-delete-dictation");
    await chooseFromMenu(panel, "\u05D0 \u05DE\u05E2\u05E9\u05D4", "delete");
    const deleted = await until((r) => r.writes.length === 2, "the panel's delete");
    assert.deepEqual(deleted.writes[1], ["delete", { id: "srv-1", text: "\u05D0 \u05DE\u05E2\u05E9\u05D4", created_at: "2026-12-17T09:00:00Z", mode: "yiddish", session_id: "" }]);
    assert.deepEqual(deleted.panelDictations, ["local-lm-a"], "only the panel's delete took the entry");
    assert.deepEqual(merged.reports, []);

    // The panel asks again when it opens: the main page's list has the edit.
    await panel.click("#tabClip");
    await panel.click("#tabDict");
    await waitForCards(panel, ["shalom un brokhe"]);
    assert.deepEqual(await probeRecord().then((r) => r.panelDictations), ["local-lm-a"]);
    assert.deepEqual(mainErrors, []);
  });
});
