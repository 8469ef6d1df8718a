// Sign-in on the running binary, in headless Chromium, against the fake
// account service: e-mail sign-in, a sign-up that needs its address
// confirmed, the browser sign-in finished by a mirevo://auth second launch of
// the program on the same simulated desktop, sign-out's exact backend calls,
// and a switch of accounts that shows nothing of the first to the second.
//
// The pages are built for this test with the fake service's address and key
// (the build settings are fixed when the pages are built), and the main
// window's page and assets are served from that build by Playwright's
// routing; everything else (the IPC socket, the launch URL, the second
// launch) is the real backend's. Screenshots go to .test-artifacts/account/,
// and the page is checked as it stands in each (lookCheck.ts).

import { strict as assert } from "node:assert";
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import type { Browser, Page } from "playwright-core";
import { FakeAccountService, type FakeUser } from "../fakes/accountService";
import { eventually } from "./clipboardPanel";
import { TEST_PORTAL, buildPagesFor, mainWindowContext, recordCommands, servePages, setAccountSettings, signInAtGate, type LookOptions } from "./builtPages";
import { Backend, WEB_DIR, backendBinary, launchBrowser, openWindow } from "./harness";
import { lookProblems } from "./lookCheck";

const ARTIFACTS_DIR = join(WEB_DIR, ".test-artifacts", "account");
const PORTAL = TEST_PORTAL;
// The commands a sign-out sends; the test reads them off the page's socket.
const SIGN_OUT_COMMANDS = new Set(["set_pill_hidden", "set_exclusive_dictation", "set_clipboard_hotkey", "set_dictation_app_disabled"]);

function planRows(plan: string, balance: number) {
  return [
    { plan_id: plan.toLowerCase(), plan_name: plan, status: "active", meter: "token", allowance: null, period: null, used: 0, wallet_balance: balance },
    { plan_id: plan.toLowerCase(), plan_name: plan, status: "active", meter: "dictation", allowance: 200, period: "month", used: 150, wallet_balance: null },
  ];
}

describe("sign-in on the running binary", () => {
  let service: FakeAccountService;
  let backend: Backend;
  let browser: Browser;
  let pages: string;
  let alice: FakeUser;

  before(async () => {
    service = await FakeAccountService.start();
    const complete = { first_name: "X", last_name: "Y", phone_country_code: "+1", phone_number: "5550100" };
    alice = service.addUser("alice@example.org", "alice-password", { ...complete, display_name: "Alice Adler" });
    service.addUser("bob@example.org", "bob-password", { ...complete, display_name: "\u05D9\u05E2\u05E7\u05D1 \u05D1\u05E8\u05D5\u05D9\u05DF" });
    service.setRpc("my_plan_summary", (caller) => (caller.userId === alice.id ? planRows("Studio", 4200) : planRows("Free", 90)));
    service.setRpc("list_plans", () => [
      { id: "free", name: "Free", description: "\u05E4\u05BF\u05E8\u05F2\u05B7 \u2014 to try it out", price_cents: 0, features: [], allowances: { dictation: { amount: 200, period: "month" } } },
      { id: "studio", name: "Studio", description: "<i>For daily dictation</i>", price_cents: 1500, bill_interval: "mo", features: ["file_transcription"], allowances: { dictation: { amount: -1 } } },
    ]);
    pages = buildPagesFor(service);
    backend = await Backend.start();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await backend?.dispose();
    await service?.stop();
  });

  /** The main window's page, from the test's build, on the running backend; records the commands it sends. */
  async function mainWindow(options: LookOptions = {}) {
    const context = await mainWindowContext(browser, options);
    await servePages(context, backend, pages);
    const sent = recordCommands(context);
    const opened = await openWindow(context, backend, "main");
    await opened.page.waitForSelector("body[data-boot=ready]", { timeout: 15_000 });
    // The Account page, as its sidebar button opens it (the gate may cover the button).
    await opened.page.evaluate(() => document.querySelector<HTMLElement>("[data-nav=account]")?.click());
    return { context, sent, ...opened };
  }

  const gateShown = (page: Page) => page.$eval("#authGate", (g) => (g as HTMLElement).style.display);

  async function signInWithEmail(page: Page, email: string, password: string) {
    await signInAtGate(page, email, password);
    await page.waitForFunction(() => document.querySelector("#accPlanBody .arow") !== null);
    // The greeting comes once the signed-in flow has pushed the device state.
    await page.waitForFunction(() => document.getElementById("greeting")?.textContent?.includes(",") === true);
  }

  it("e-mail sign-in shows the account and its plan; a wrong password shows the service's message", async () => {
    const { page, context, errors } = await mainWindow();
    assert.equal(await gateShown(page), "flex");
    await page.waitForFunction(() => /^Mirevo v\d/.test(document.getElementById("gateVersion")?.textContent ?? ""));

    await page.fill("#gateEmail", "alice@example.org");
    await page.fill("#gatePassword", "wrong");
    await page.click("#gateSubmit");
    await page.waitForFunction(() => /invalid login/i.test(document.getElementById("gateMsg")?.textContent ?? ""));

    await signInWithEmail(page, "alice@example.org", "alice-password");
    assert.equal(await page.textContent("#userEmail"), "alice@example.org");
    assert.equal(await page.inputValue("#accName"), "Alice Adler");
    assert.equal(await page.textContent("#accAvatar"), "A");
    assert.equal(await page.textContent("#accPlanBody .alabel"), "Studio plan");
    assert.equal(await page.textContent("#accPlanBody .avalue"), "4,200 tokens");
    const log = await eventually(
      () => backend.sim<string | null>("read_file", { name: "debug.log" }),
      (text) => (text ?? "").includes("web: signed in as alice@example.org"),
    );
    assert.ok((log ?? "").includes("web: signed in as alice@example.org"));

    // The session is kept: a reload comes back signed in.
    await page.reload();
    await page.waitForSelector("body[data-boot=ready]");
    assert.equal(await gateShown(page), "none");
    assert.equal(await page.textContent("#userEmail"), "alice@example.org");
    // Chromium logs the refused password's answer (400) itself; nothing else may fail.
    assert.deepEqual(errors.filter((e) => !e.includes("status of 400")), []);
    await context.close();
  });

  it("a sign-up that needs its address confirmed goes back to sign-in with the message", async () => {
    service.requireEmailConfirmation = true;
    const { page, context } = await mainWindow();
    await page.click("#gateToggle");
    assert.equal(await page.textContent("#gateTitle"), "Create your account");
    await page.fill("#gateEmail", "carol@example.org");
    await page.fill("#gatePassword", "1234567");
    await page.click("#gateSubmit");
    assert.equal(await page.textContent("#gateMsg"), "Use at least 8 characters for your password.");
    await page.fill("#gatePassword", "12345678");
    await page.check("#gateTermsChk");
    await page.click("#gateSubmit");
    await page.waitForFunction(() => document.getElementById("gateMsg")?.textContent === "Check your email to confirm, then sign in.");
    assert.equal(await page.textContent("#gateTitle"), "Sign in");
    assert.equal(service.userByEmail("carol@example.org")?.confirmed, false);
    assert.equal(await gateShown(page), "flex");
    await context.close();
  });

  it("the browser sign-in is finished by a mirevo://auth second launch; the same link again is handled once", async () => {
    const { page, context, errors } = await mainWindow();
    await page.click("#gateGoogle");
    await page.waitForFunction(() => document.getElementById("gateMsg")?.textContent?.startsWith("Finish signing in with Google"));
    const journal = await backend.sim<string[]>("journal");
    const opened = journal.filter((e) => e.startsWith(`shell.open ${PORTAL}/auth/desktop?`)).at(-1) ?? "";
    const desktopPage = new URL(opened.slice("shell.open ".length));
    const state = desktopPage.searchParams.get("state") ?? "";
    assert.match(state, /^[0-9a-f]{64}$/);
    const authorize = new URL(desktopPage.searchParams.get("go") ?? "");
    assert.equal(authorize.searchParams.get("redirect_to"), `${PORTAL}/auth/callback`);

    // What the portal page and the provider do in the user's browser.
    service.setOAuthAccount("bob@example.org");
    const provider = await fetch(authorize, { redirect: "manual" });
    const code = new URL(provider.headers.get("location") ?? "").searchParams.get("code") ?? "";
    assert.ok(code);

    const link = `mirevo://auth?code=${encodeURIComponent(code)}&state=${state}`;
    const secondLaunch = () =>
      new Promise<number | null>((resolve) => {
        const child = spawn(backendBinary(), [link], {
          cwd: backend.simRoot,
          stdio: "ignore",
          env: { ...process.env, MIREVO_SIM_ROOT: backend.simRoot, ASAN_OPTIONS: "detect_leaks=0" },
        });
        child.on("exit", (status) => resolve(status));
      });
    assert.equal(await secondLaunch(), 0, "the second launch hands over and ends");
    await page.waitForFunction(() => document.getElementById("userEmail")?.textContent === "bob@example.org", null, { timeout: 15_000 });
    assert.equal(await gateShown(page), "none");
    assert.equal(await page.textContent("#gateMsg"), "");
    assert.equal(await page.evaluate(() => localStorage.getItem("lm-oauth-state")), null);

    assert.equal(await secondLaunch(), 0);
    const events = await eventually(
      () => backend.sim<{ event: string; payload: unknown }[]>("events", { name: "oauth-deep-link" }),
      (list) => list.length >= 2,
    );
    assert.deepEqual(events.map((e) => e.payload), [link, link]);
    await page.waitForTimeout(300);
    assert.equal(await page.textContent("#gateMsg"), "", "the repeated link is ignored, not refused");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("an account without a phone number passes the profile gate, which keeps the phone's digits only", async () => {
    const dana = service.addUser("dana@example.org", "dana-password", { first_name: "Dana", last_name: "Roth" });
    const { page, context, errors } = await mainWindow();
    await page.fill("#gateEmail", "dana@example.org");
    await page.fill("#gatePassword", "dana-password");
    await page.click("#gateSubmit");
    await page.waitForFunction(() => document.getElementById("completeGate")?.style.display === "flex");
    assert.equal(await gateShown(page), "none", "the sign-in gate goes at once");
    assert.deepEqual([await page.inputValue("#cpFirst"), await page.inputValue("#cpLast"), await page.inputValue("#cpPhone")], ["Dana", "Roth", ""]);
    await page.click("#cpSubmit");
    assert.equal(await page.textContent("#cpMsg"), "Please enter your phone number.");
    await page.selectOption("#cpCc", "+972");
    await page.fill("#cpPhone", "(052) 123-45 67");
    await page.press("#cpPhone", "Enter");
    await page.waitForFunction(() => document.getElementById("completeGate")?.style.display === "none");
    const profile = service.rows("profiles").find((row) => row["id"] === dana.id);
    assert.deepEqual(
      [profile?.["phone_country_code"], profile?.["phone_number"], profile?.["display_name"]],
      ["+972", "0521234567", "Dana Roth"],
    );
    await page.waitForFunction(() => (document.getElementById("accName") as HTMLInputElement).value === "Dana Roth");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("sign-out sends exactly its commands, and a switch shows nothing of the first account to the second", async () => {
    // The device's settings name two programs switched off; sign-out gives them back.
    const appData = join(backend.simRoot, "AppData", "Roaming", "ai.tarnvale.mirevo");
    mkdirSync(appData, { recursive: true });
    writeFileSync(join(appData, "settings.json"), JSON.stringify({ disabled_dictation_apps: ["wispr-flow", "dragon"] }));
    // The account's copy says the same: the sign-in adopts it.
    setAccountSettings(service, alice, { disabled_dictation_apps: ["wispr-flow", "dragon"] });
    const { page, context, sent, errors } = await mainWindow();
    if ((await gateShown(page)) === "none") {
      await page.click("#logoutBtn");
      await page.waitForFunction(() => document.getElementById("authGate")?.style.display === "flex");
    }
    await signInWithEmail(page, "alice@example.org", "alice-password");
    assert.equal(await page.inputValue("#accName"), "Alice Adler");

    sent.length = 0;
    await page.click("#switchAcctBtn");
    await page.waitForFunction(() => document.getElementById("authGate")?.style.display === "flex");
    await eventually(
      () => Promise.resolve(sent.filter((s) => SIGN_OUT_COMMANDS.has(s.cmd)).length),
      (n) => n >= 5,
    );
    assert.deepEqual(
      sent.filter((s) => SIGN_OUT_COMMANDS.has(s.cmd)).map(({ cmd, args }) => ({ cmd, args })),
      [
        { cmd: "set_pill_hidden", args: { hidden: true } },
        { cmd: "set_exclusive_dictation", args: { on: false } },
        { cmd: "set_clipboard_hotkey", args: { on: false } },
        { cmd: "set_dictation_app_disabled", args: { id: "wispr-flow", disabled: false } },
        { cmd: "set_dictation_app_disabled", args: { id: "dragon", disabled: false } },
      ],
    );
    assert.ok(sent.some((s) => s.cmd === "append_log" && JSON.stringify(s.args).includes("signed out")));
    assert.equal(await page.inputValue("#gateEmail"), "");
    assert.equal(await page.evaluate(() => document.activeElement?.id), "gateEmail");
    assert.equal(await page.textContent("#accPlanBody"), "Sign in to see your plan and usage.");

    const leftOfAlice = () => page.evaluate(() => document.body.innerText + " " + (document.getElementById("accName") as HTMLInputElement).value);
    assert.ok(!/alice/i.test(await leftOfAlice()), "signed out, nothing of alice is on the page");

    await signInWithEmail(page, "bob@example.org", "bob-password");
    assert.equal(await page.inputValue("#accName"), "\u05D9\u05E2\u05E7\u05D1 \u05D1\u05E8\u05D5\u05D9\u05DF");
    assert.equal(await page.textContent("#accPlanBody .alabel"), "Free plan");
    assert.ok(!/alice|studio plan|4,200/i.test(await leftOfAlice()), "nothing of alice is shown to bob");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("the Account page and the sign-in gate at scale 1 and 1.5, light and dark, with Hebrew text: nothing covered or overflowing, Yiddish right to left, readable contrast", async () => {
    mkdirSync(ARTIFACTS_DIR, { recursive: true });
    const problems: string[] = [];
    for (const scale of [1, 1.5]) {
      for (const dark of [false, true]) {
        const { page, context } = await mainWindow({ scale, dark });
        const name = (what: string) => join(ARTIFACTS_DIR, `${what}-${dark ? "dark" : "light"}-${scale}x.png`);
        if ((await gateShown(page)) === "none") {
          await page.click("#logoutBtn");
          await page.waitForFunction(() => document.getElementById("authGate")?.style.display === "flex");
        }
        await page.fill("#gateEmail", "bob@example.org");
        await page.screenshot({ path: name("sign-in") });
        problems.push(...(await lookProblems(page, "#authGate")).map((p) => `${name("sign-in")}: ${p}`));
        await signInWithEmail(page, "bob@example.org", "bob-password");
        await page.waitForSelector("#accPlanBody .plan-grid");
        await page.evaluate(() => document.fonts.ready);
        await page.locator("#account").screenshot({ path: name("account") });
        problems.push(...(await lookProblems(page)).map((p) => `${name("account")}: ${p}`));
        await context.close();
      }
    }
    assert.deepEqual(problems, []);
  });
});
