// One window, two accounts, on the running binary: the shipped main page and
// the clipboard panel against the fake account service and the fake speech
// engine, with the fake microphone. Ada dictates (a fresh History row that
// her server has not returned yet, and the same dictation in the panel's
// Dictations tab), writes in the scratchpad and picks an output for now from
// the tray; then "Switch account", and Bob signs in. Bob's server copy of
// the settings keeps no history, no recordings and 30 days: the Archive
// page's "Your data" card shows exactly that, and nothing of Ada's is left
// on any page, in the panel or in the tray.
//
// Screenshots of Bob's Archive card and empty History, and of the panel's
// empty Dictations tab, go to .test-artifacts/account-switch/.

import { strict as assert } from "node:assert";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import type { Browser, Page } from "playwright-core";
import { normalizeSettings } from "../../src/main/shared/definitions";
import { historyTexts } from "../../src/main/history/history";
import { FakeAccountService, type FakeUser } from "../fakes/accountService";
import { FakeEngine } from "../fakes/fakeEngine";
import { buildPagesFor, dictationDesk, setAccountSettings, signInAtGate } from "./builtPages";
import { cardTexts, eventually } from "./clipboardPanel";
import { WEB_DIR, openWindow, tempDir, type Backend } from "./harness";
import { makeDictationWav } from "./probePage";

const ARTIFACTS = join(WEB_DIR, ".test-artifacts", "account-switch");
const WORDS = ["Mirevo", "writes", "Yiddish"];
// Ada's words, as the engine gives them back: Yiddish with a name and a year.
const ADA_SAID = "\u05D0\u05B7 \u05D2\u05D5\u05D8\u05DF \u05D8\u05D0\u05B8\u05D2, Mirevo 2026.";
const ADA_PAD = "\u05D0\u05B7\u05D3\u05D0\u05B8\u05BC\u05E1 \u05E0\u05D0\u05B8\u05D8\u05D9\u05E5";
const VK = { ctrl: 0x11, alt: 0x12 } as const;
const PROFILE = { first_name: "A", last_name: "B", phone_country_code: "+1", phone_number: "5550100" };

interface TrayItem {
  text: string;
  checked: boolean;
}

interface World {
  service: FakeAccountService;
  engine: FakeEngine;
  backend: Backend;
  browser: Browser;
  main: Page;
  panel: Page;
  mainErrors: string[];
  ada: FakeUser;
  bob: FakeUser;
}

describe("one window, two accounts, on the running binary", () => {
  let w: World | undefined;

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    const wav = makeDictationWav(tempDir("switch"), WORDS, { leadS: 0.8, gapS: 1.2, tailS: 1.5 });
    const service = await FakeAccountService.start();
    const ada = service.addUser("ada@example.org", "ada-password", { ...PROFILE, display_name: "\u05D0\u05B7\u05D3\u05D0\u05B8" });
    const bob = service.addUser("bob@example.org", "bob-password", { ...PROFILE, display_name: "\u05D1\u05D0\u05B8\u05D1" });
    service.setRpc("can_i_dictate", () => [{ allowed: true, reason: null }]);
    // The microphone opens at each press, so the dictation hears the words from the start.
    setAccountSettings(service, ada, { ...normalizeSettings({}), warm_mic: false });
    setAccountSettings(service, bob, { ...normalizeSettings({}), save_history: false, save_recordings: false, retention_days: 30 });
    const engine = await FakeEngine.start({ script: { onPiece: () => [], onCommit: () => [{ type: "final", text: ADA_SAID }] } });
    const { backend, browser, context } = await dictationDesk(buildPagesFor(service, { NEXT_PUBLIC_SWITCHBOARD_WS_URL: engine.url }), engine.url, wav);
    const panel = (await openWindow(context, backend, "clipboard")).page;
    const opened = await openWindow(context, backend, "main");
    w = { service, engine, backend, browser, main: opened.page, panel, mainErrors: opened.errors, ada, bob };
  });

  after(async () => {
    await w?.browser.close();
    await w?.backend.dispose();
    await w?.engine.close();
    await w?.service.stop();
  });

  const world = (): World => {
    assert.ok(w, "the world was made");
    return w;
  };

  const openPage = (name: string) => world().main.click(`[data-nav="${name}"]`);
  const historyText = async () => (await world().main.textContent("#historyList")) ?? "";
  const trayModes = async () => (await world().backend.sim<{ menu: TrayItem[] }[]>("tray"))[0]?.menu ?? [];
  const checkedMode = async () => (await trayModes()).find((item) => item.checked)?.text;
  const card = () =>
    world().main.evaluate(() => ({
      history: (document.getElementById("saveHistoryChk") as HTMLInputElement).checked,
      recordings: (document.getElementById("saveRecordingsChk") as HTMLInputElement).checked,
      recordingsDisabled: (document.getElementById("saveRecordingsChk") as HTMLInputElement).disabled,
      retention: (document.getElementById("retentionSelect") as HTMLSelectElement).value,
      note: document.getElementById("retentionNote")?.textContent,
    }));
  const panelDictations = async () => {
    const { panel } = world();
    await panel.click("#tabClip");
    await panel.click("#tabDict");
    return cardTexts(panel);
  };

  it("Ada signs in, dictates, writes in the scratchpad and picks English for now from the tray", async () => {
    const { main, backend, engine, ada } = world();
    await signInAtGate(main, ada.email, "ada-password", 15_000);
    await engine.waitFor(() => engine.connections.find((c) => c.open), 20_000, "the main page's engine connection");
    await openPage("archive");
    assert.deepEqual(await card(), {
      history: true,
      recordings: true,
      recordingsDisabled: false,
      retention: "0",
      note: "Your dictations are kept until you archive or delete them yourself.",
    });

    await openPage("home");
    const sessions = engine.sessions.size;
    for (const vk of [VK.ctrl, VK.alt]) await backend.sim("press_key", { vk });
    await engine.waitFor(() => [...engine.sessions.values()].slice(sessions).find((s) => s.pieces.length >= WORDS.length), 20_000, "the words");
    for (const vk of [VK.alt, VK.ctrl]) await backend.sim("release_key", { vk });
    // Her server has not returned the dictation yet: it is the page's own local row.
    await main.waitForFunction((said) => document.getElementById("historyList")?.textContent?.includes(said) === true, ADA_SAID, { timeout: 15_000 });
    assert.deepEqual(await eventually(panelDictations, (texts) => texts.includes(ADA_SAID)), [ADA_SAID]);

    await openPage("scratch");
    await main.fill("#scratchPad", ADA_PAD);
    assert.equal(await backend.sim("choose_tray_item", { path: ["English"] }), true);
    assert.equal(await eventually(checkedMode, (mode) => mode === "English"), "English");
  });

  it("after Switch account and Bob's sign-in: Bob's privacy settings on the card, nothing of Ada's on any page, in the panel or the tray", async () => {
    const { main, backend, panel, bob, mainErrors } = world();
    await openPage("account");
    await main.click("#switchAcctBtn");
    await main.waitForFunction(() => document.getElementById("authGate")?.style.display === "flex");
    // Signed out already: the pages hold nothing of Ada's behind the gate.
    assert.ok(!(await historyText()).includes(ADA_SAID), "History while signed out");
    assert.deepEqual(await eventually(panelDictations, (texts) => texts.length === 0), [], "the panel while signed out");

    await signInAtGate(main, bob.email, "bob-password", 15_000);
    await main.waitForFunction((name) => document.getElementById("greeting")?.textContent?.endsWith(name) === true, "\u05D1\u05D0\u05B8\u05D1");

    await openPage("archive");
    await eventually(card, (c) => c.retention === "30");
    assert.deepEqual(await card(), {
      history: false,
      recordings: false,
      recordingsDisabled: true,
      retention: "30",
      note: "Older dictations may be cleared automatically after 30 days. You can always delete sooner, or choose Keep forever.",
    });
    const saved = JSON.parse((await backend.sim<string | null>("read_file", { name: "settings.json" })) ?? "{}") as Record<string, unknown>;
    assert.deepEqual([saved["save_history"], saved["save_recordings"], saved["retention_days"]], [false, false, 30], "settings.json holds the same");
    await main.screenshot({ path: join(ARTIFACTS, "bob-archive.png") });

    await openPage("home");
    await eventually(historyText, (text) => text.includes(historyTexts.empty));
    assert.ok(!(await historyText()).includes(ADA_SAID), await historyText());
    const home = await main.evaluate(() => ["statCount", "statWords", "meta"].map((id) => document.getElementById(id)?.textContent));
    assert.deepEqual(home, ["0", "0", ""], "nor her session's counts and last result");
    await main.screenshot({ path: join(ARTIFACTS, "bob-home.png") });
    assert.deepEqual(await panelDictations(), []);
    await panel.screenshot({ path: join(ARTIFACTS, "bob-panel.png") });

    await openPage("scratch");
    assert.equal(await main.inputValue("#scratchPad"), "");
    assert.equal(await checkedMode(), "Yiddish + English", "the tray is back on Bob's default");
    assert.deepEqual(mainErrors, []);
  });
});
