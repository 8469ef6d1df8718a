// The Settings page and Get started on the running binary, in headless
// Chromium, signed in against the fake account service: a hold binding
// captured on the page and saved is the one the simulated keyboard must then
// press to dictate; closing the main window with unsaved changes asks, and
// each answer does what it says; Get started turns other dictation programs
// off on the simulated desktop, and the Settings page turns them back on.
// Screenshots go to .test-artifacts/settings/, and the page is checked as it
// stands in each (lookCheck.ts).

import { strict as assert } from "node:assert";
import { mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { FakeAccountService } from "../fakes/accountService";
import { buildPagesFor, mainWindowContext, recordCommands, servePages, type LookOptions, type SentCommand } from "./builtPages";
import { eventually } from "./clipboardPanel";
import { Backend, WEB_DIR, launchBrowser, openWindow } from "./harness";
import { lookProblems } from "./lookCheck";

const ARTIFACTS_DIR = join(WEB_DIR, ".test-artifacts", "settings");
const PASSWORD = "rivke-password";
const DRAGON = "C:\\Program Files\\Nuance\\NaturallySpeaking\\Program\\natspeak.exe";
const TALON = "C:\\Program Files\\Talon\\talon.exe";
const VK = { shift: 0x10, ctrl: 0x11, alt: 0x12, k: 0x4b };

interface SimEvent {
  event: string;
  payload: unknown;
}

interface Main {
  page: Page;
  context: BrowserContext;
  sent: SentCommand[];
  errors: string[];
}

describe("the Settings page and Get started on the running binary", () => {
  let service: FakeAccountService;
  let browser: Browser;
  let pages: string;
  const opened: { backend: Backend; context: BrowserContext }[] = [];

  before(async () => {
    service = await FakeAccountService.start();
    pages = buildPagesFor(service);
    browser = await launchBrowser();
    mkdirSync(ARTIFACTS_DIR, { recursive: true });
  });

  after(async () => {
    for (const { context } of opened) await context.close().catch(() => undefined);
    await browser?.close();
    for (const { backend } of opened) await backend.dispose();
    await service?.stop();
  });

  /** A fresh simulated desktop with the main window signed in to an account of its own; Get started is open. */
  async function signedIn(options: LookOptions & { before?: (backend: Backend) => Promise<void> } = {}) {
    const email = `rivke${opened.length}@example.org`;
    service.addUser(email, PASSWORD, {
      first_name: "Rivke",
      last_name: "Gold",
      phone_country_code: "+1",
      phone_number: "5550100",
      display_name: "\u05E8\u05D9\u05D5\u05E7\u05E2",
    });
    const backend = await Backend.start();
    await options.before?.(backend);
    const context = await mainWindowContext(browser, options);
    await servePages(context, backend, pages);
    const sent = recordCommands(context);
    opened.push({ backend, context });
    const { page, errors } = await openWindow(context, backend, "main");
    await page.waitForSelector("body[data-boot=ready]", { timeout: 20_000 });
    await page.fill("#gateEmail", email);
    await page.fill("#gatePassword", PASSWORD);
    await page.click("#gateSubmit");
    await page.waitForFunction(() => document.getElementById("getStarted")?.style.display === "flex", null, { timeout: 15_000 });
    return { backend, main: { page, context, sent, errors } satisfies Main };
  }

  /** Get started with its defaults, then the Settings page. */
  async function setUpAndOpenSettings(main: Main) {
    await main.page.click("#gsAction");
    await main.page.waitForFunction(() => localStorage.getItem("lm-device-sweep-done") === "1");
    await main.page.click("[data-nav=settings]");
  }

  const settingsFile = async (backend: Backend) =>
    JSON.parse((await backend.sim<string | null>("read_file", { name: "settings.json" })) ?? "{}") as Record<string, unknown>;
  const eventsNamed = (backend: Backend, name: string) => backend.sim<SimEvent[]>("events", { name });
  const mainVisible = async (backend: Backend) =>
    (await backend.sim<{ label: string; visible: boolean }[]>("windows")).find((w) => w.label === "main")?.visible;
  const running = (backend: Backend) => backend.sim<string[]>("running_programs");

  /** The user presses the keys in order and lets them go in reverse. */
  async function pressCombo(backend: Backend, keys: number[]) {
    for (const vk of keys) await backend.sim("press_key", { vk });
    // Two polls of the key poller (15 ms) see the keys down.
    await new Promise((r) => setTimeout(r, 120));
    for (const vk of [...keys].reverse()) await backend.sim("release_key", { vk });
    await new Promise((r) => setTimeout(r, 120));
  }

  async function saveAndWait(page: Page) {
    await page.click("#settingsSave");
    await page.waitForFunction(() => !document.getElementById("settingsSave")?.classList.contains("is-saving"), null, {
      timeout: 10_000,
    });
  }

  it("a hold binding captured and saved is the one the keyboard must press to dictate", async () => {
    const { backend, main } = await signedIn();
    const { page } = main;
    await setUpAndOpenSettings(main);
    const heardHolds = async () => ((await page.textContent("#log")) ?? "").split("hotkey-down received (hold)").length - 1;

    // The page hears the current binding, but not while it records a new one.
    await pressCombo(backend, [VK.ctrl, VK.alt]);
    await page.waitForFunction(() => (document.getElementById("log")?.textContent ?? "").includes("hotkey-down received (hold)"));
    const heard = await heardHolds();
    await page.click("#hotkeyBtn");
    await pressCombo(backend, [VK.ctrl, VK.alt]);
    await page.keyboard.press("Escape");
    assert.equal(await page.textContent("#hotkeyMsg"), "kept Ctrl+Alt");
    assert.equal(await heardHolds(), heard, "a press during the capture reached the dictation");

    await page.click("#hotkeyBtn");
    assert.equal(await page.textContent("#hotkeyMsg"), "press the new key combo now. (Esc cancels)");
    await page.keyboard.down("Control");
    await page.keyboard.down("Shift");
    await page.keyboard.press("KeyK");
    await page.keyboard.up("Shift");
    await page.keyboard.up("Control");
    assert.equal(await page.textContent("#hotkeyLabel"), "Ctrl+Shift+K");
    assert.equal(await page.textContent("#hotkeyMsg"), "saved, Ctrl+Shift+K starts a dictation");
    assert.equal(await page.textContent("#settingsSave"), "Save changes");

    // Not in force before the Save.
    const before = (await eventsNamed(backend, "hotkey-down")).length;
    await pressCombo(backend, [VK.ctrl, VK.shift, VK.k]);
    assert.equal((await eventsNamed(backend, "hotkey-down")).length, before, "an unsaved binding dictated");

    await saveAndWait(page);
    assert.equal(await page.textContent("#settingsSave"), "All changes saved");
    assert.equal((await settingsFile(backend))["hotkey"], "Ctrl+Shift+K");
    assert.deepEqual(await invokeInBuild(page, "get_dictation_keys"), { hold: "Ctrl+Shift+K", toggle: "Ctrl+Win" });

    await pressCombo(backend, [VK.ctrl, VK.shift, VK.k]);
    const downs = await eventually(
      () => eventsNamed(backend, "hotkey-down"),
      (list) => list.length > before,
    );
    assert.deepEqual(downs.slice(before).map((e) => e.payload), ["hold"]);
    assert.ok((await eventsNamed(backend, "hotkey-up")).length > 0);

    // The old binding no longer dictates.
    const after = (await eventsNamed(backend, "hotkey-down")).length;
    await pressCombo(backend, [VK.ctrl, VK.alt]);
    assert.equal((await eventsNamed(backend, "hotkey-down")).length, after);

    // The tap key set to the same keys: the backend refuses, the log says why, the draft stays.
    await page.click("#toggleBtn");
    await page.keyboard.down("Control");
    await page.keyboard.down("Shift");
    await page.keyboard.press("KeyK");
    await page.keyboard.up("Shift");
    await page.keyboard.up("Control");
    await saveAndWait(page);
    assert.equal(await page.textContent("#settingsSave"), "Save changes");
    assert.match((await page.textContent("#log")) ?? "", /\u2717 save settings: the hold and tap combos must be different keys/);
    assert.equal((await settingsFile(backend))["hotkey_toggle"], "Ctrl+Win");
    assert.deepEqual(main.errors, []);
  });

  it("closing with unsaved changes asks; Cancel keeps, Don't save discards, Save saves", async () => {
    const { backend, main } = await signedIn();
    const { page } = main;
    await setUpAndOpenSettings(main);
    const closeAndAsk = async () => {
      await backend.sim("close_window", { label: "main" });
      await page.waitForFunction(() => document.getElementById("unsavedModal")?.hidden === false);
    };
    const modalHidden = () => page.$eval("#unsavedModal", (m) => (m as HTMLElement).hidden);

    await page.click("#warmMic");
    await closeAndAsk();
    assert.equal(await mainVisible(backend), true, "the guard keeps the window");
    await page.click("#unsavedCancel");
    assert.equal(await modalHidden(), true);
    assert.equal(await mainVisible(backend), true);
    assert.equal(await page.isChecked("#warmMic"), false, "Cancel keeps the draft");

    await closeAndAsk();
    await page.click("#unsavedDiscard");
    assert.equal(await eventually(() => mainVisible(backend), (v) => v === false), false);
    assert.equal(await page.isChecked("#warmMic"), true, "Don't save shows the committed value");
    assert.equal(await page.textContent("#settingsSave"), "All changes saved");
    assert.equal((await settingsFile(backend))["warm_mic"], true);

    // Nothing unsaved: closing hides without asking.
    await backend.sim("close_window", { label: "main" });
    assert.equal(await modalHidden(), true);

    await invokeInBuild(page, "show_main_on_pill_monitor");
    await eventually(() => mainVisible(backend), (v) => v === true);
    await page.click("#autoUpdate");
    await closeAndAsk();
    await page.click("#unsavedSave");
    assert.equal(await eventually(() => mainVisible(backend), (v) => v === false), false);
    assert.equal((await settingsFile(backend))["update_auto_install"], false);
    const guards = main.sent.filter((s) => s.cmd === "set_close_guard").map((s) => (s.args as { on: boolean }).on);
    assert.equal(guards.at(-1), false);
    assert.deepEqual(main.errors, []);
  });

  it("Get started turns other dictation programs off on the desktop; the Settings page turns one back on", async () => {
    const { backend, main } = await signedIn({
      before: async (b) => {
        await b.sim("start_program", { path: DRAGON });
        await b.sim("start_program", { path: TALON });
      },
    });
    const { page } = main;
    await page.waitForFunction(() => /Dragon/.test(document.getElementById("gsOtherNote")?.textContent ?? ""));
    assert.equal(
      await page.textContent("#gsOtherNote"),
      "Windows voice typing, Dragon (Nuance), Talon Voice. Off keeps Mirevo your only dictation",
    );
    await shoot(page, "get-started");
    assert.equal(await page.isChecked("#gsOther"), false);
    await page.click("#gsAction");
    await eventually(
      () => running(backend),
      (list) => !list.includes(DRAGON) && !list.includes(TALON),
    );
    assert.deepEqual(await running(backend).then((l) => l.filter((p) => p === DRAGON || p === TALON)), []);
    await page.waitForFunction(() => localStorage.getItem("lm-device-sweep-done") === "1");
    const file = await settingsFile(backend);
    assert.deepEqual([file["exclusive_dictation"], file["disabled_dictation_apps"]], [true, ["dragon", "talon"]]);

    await page.click("[data-nav=settings]");
    await page.waitForSelector("#dictapp-dragon");
    assert.equal(await page.isChecked("#dictapp-dragon"), false);
    assert.equal(await page.isChecked("#dictapp-windows-voice-typing"), false);
    await page.click("#dictapp-dragon");
    await saveAndWait(page);
    await eventually(
      () => running(backend),
      (list) => list.includes(DRAGON),
    );
    assert.ok((await running(backend)).includes(DRAGON), "Dragon was not started again");
    assert.ok(!(await running(backend)).includes(TALON));
    assert.deepEqual((await settingsFile(backend))["disabled_dictation_apps"], ["talon"]);
    assert.deepEqual(main.errors, []);
  });

  it("Get started with other dictation apps on leaves them running", async () => {
    const { backend, main } = await signedIn({ before: (b) => b.sim("start_program", { path: DRAGON }).then(() => undefined) });
    const { page } = main;
    await page.waitForFunction(() => /Dragon/.test(document.getElementById("gsOtherNote")?.textContent ?? ""));
    await page.click("#gsOther");
    assert.equal(await page.textContent("#gsAction"), "Continue");
    await page.click("#gsAction");
    await page.waitForFunction(() => localStorage.getItem("lm-device-sweep-done") === "1");
    const file = await settingsFile(backend);
    assert.deepEqual([file["exclusive_dictation"], file["disabled_dictation_apps"]], [false, []]);
    assert.ok((await running(backend)).includes(DRAGON));
    const exclusive = main.sent.filter((c) => c.cmd === "set_exclusive_dictation").map((c) => c.args);
    assert.deepEqual(exclusive.at(-1), { on: false });
    assert.ok(!main.sent.some((c) => c.cmd === "set_dictation_app_disabled"));
  });

  it("Settings and Get started at scale 1 and 1.5, light and dark: nothing covered or overflowing, Yiddish right to left, readable contrast", async () => {
    const problems: string[] = [];
    for (const scale of [1, 1.5]) {
      for (const dark of [false, true]) {
        const { main } = await signedIn({ scale, dark });
        const { page } = main;
        const name = `${scale === 1 ? "1x" : "1.5x"}-${dark ? "dark" : "light"}`;
        await shoot(page, `get-started-${name}`);
        problems.push(...(await lookProblems(page, "#getStarted")).map((p) => `get-started-${name}: ${p}`));
        await setUpAndOpenSettings(main);
        await page.click("#stylesManage");
        await page.fill("#modeName", "\u05D9\u05D9\u05B4\u05D3\u05D9\u05E9 \u05E4\u05BF\u05D0\u05B8\u05E8\u05DE\u05E2\u05DC");
        await page.fill("#modeInstruction", "\u05E9\u05E8\u05F2\u05B7\u05B0\u05D1 \u05D5\u05D5\u05D9 \u05D0\u05D9\u05DF \u05D0\u05B7 \u05D1\u05E8\u05D9\u05D5\u05D5.");
        await page.click("#modeAdd");
        await page.click("#stylePickerBtn");
        await page.click("#stylePickerList [role=option]:last-child");
        await page.click("#hotkeyBtn");
        await page.keyboard.press("F9");
        // Tall enough for the whole page: the main area scrolls inside the window.
        await page.setViewportSize({ width: 860, height: 2900 });
        await shoot(page, `settings-${name}`);
        problems.push(...(await lookProblems(page)).map((p) => `settings-${name}: ${p}`));
        await main.context.close();
      }
    }
    assert.deepEqual(problems, []);
  });

  async function shoot(page: Page, name: string) {
    await page.screenshot({ path: join(ARTIFACTS_DIR, `${name}.png`), fullPage: true });
  }

  /** A command through the page's own host library and connection (the test's build has its own module names). */
  async function invokeInBuild(page: Page, cmd: string): Promise<unknown> {
    const eventModule = readdirSync(join(pages, "assets")).find((f) => /^event-[A-Z0-9]+\.js$/i.test(f));
    assert.ok(eventModule, "no event module in the test's build");
    return page.evaluate(
      async ({ url, cmd }) => {
        const host = (await import(url)) as { invoke(cmd: string, args: unknown): Promise<unknown> };
        return host.invoke(cmd, {});
      },
      { url: `/assets/${eventModule}`, cmd },
    );
  }
});
