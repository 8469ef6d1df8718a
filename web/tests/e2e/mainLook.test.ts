// The main window's look on the running binary, in headless Chromium, signed
// in against the fake account service as a user whose name is in Hebrew
// script: the theme the system or the address asks for, the narrow layout,
// the Save button kept to Settings and on a bar of its own, Yiddish text set
// right to left in the bundled font. Screenshots of the pages (light, dark
// and narrow, at device scales 1 and 1.5) go to .test-artifacts/main-window/;
// nothing compares them pixel by pixel, but the page is checked as it stands
// in each: no control covered, no text outside its box, Yiddish right to
// left, readable contrast (lookCheck.ts).

import { strict as assert } from "node:assert";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import type { Browser, Page } from "playwright-core";
import { FakeAccountService } from "../fakes/accountService";
import { markDeviceSetUp, servePages, signInAtGate, startAccountPages, type AccountPagesRig } from "./builtPages";
import { Backend, WEB_DIR, collectConsoleErrors } from "./harness";
import { lookProblems } from "./lookCheck";

const ARTIFACTS_DIR = join(WEB_DIR, ".test-artifacts", "main-window");
const NAME = "\u05D9\u05E2\u05E7\u05D1 \u05D1\u05E8\u05D0\u05B7\u05D5\u05D5\u05DF";
// Yiddish with a Latin word and a number inside, as a dictation leaves it.
const SCRATCH = "\u05D0\u05B7 \u05D2\u05D5\u05D8\u05DF \u05D8\u05D0\u05B8\u05D2, Mirevo 2026 \u05D0\u05D9\u05D6 \u05D3\u05D0\u05B8.\n\u05D0\u05B7 \u05E6\u05D5\u05D5\u05F2\u05D8\u05E2 \u05E9\u05D5\u05E8\u05D4.";
const LIGHT_CANVAS = "rgb(246, 243, 236)";
const DARK_CANVAS = "rgb(22, 19, 14)";

interface Look {
  name: string;
  dark: boolean;
  width: number;
}

const LOOKS: Look[] = [
  { name: "light", dark: false, width: 860 },
  { name: "dark", dark: true, width: 860 },
  { name: "narrow", dark: false, width: 400 },
];

describe("the main window's look on the running binary", () => {
  let service: FakeAccountService;
  let rig: AccountPagesRig | undefined;
  let backend: Backend;
  let browser: Browser;
  let pages: string;

  before(async () => {
    service = await FakeAccountService.start();
    service.addUser("bob@example.org", "bob-password", {
      first_name: "X",
      last_name: "Y",
      phone_country_code: "+1",
      phone_number: "5550100",
      display_name: NAME,
    });
    rig = await startAccountPages(service);
    ({ pages, backend, browser } = rig);
  });

  after(() => rig?.stop());

  async function mainWindow(options: { width?: number; scale?: number; dark?: boolean; query?: string } = {}) {
    const context = await browser.newContext({
      viewport: { width: options.width ?? 860, height: 720 },
      deviceScaleFactor: options.scale ?? 1,
      colorScheme: options.dark ? "dark" : "light",
      permissions: ["local-network-access"],
    });
    // Get started has been run on this device, so it does not cover the pages;
    // the screenshots show it on purpose.
    await markDeviceSetUp(context);
    await servePages(context, backend, pages);
    const page = await context.newPage();
    const errors = collectConsoleErrors(page);
    // The address parameter goes before the window's token.
    const url = new URL(await backend.pageUrl("main"));
    url.search = options.query ?? "";
    await page.goto(url.href);
    await page.waitForSelector("body[data-boot=ready]", { timeout: 15_000 });
    return { context, page, errors };
  }

  async function signIn(page: Page) {
    if ((await page.$eval("#authGate", (g) => (g as HTMLElement).style.display)) !== "none") {
      await signInAtGate(page, "bob@example.org", "bob-password");
    }
    await page.waitForFunction((name) => document.getElementById("greeting")?.textContent?.endsWith(name) === true, NAME);
  }

  const canvas = (page: Page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  const open = (page: Page, nav: string) => page.click(`[data-nav="${nav}"]`);

  it("follows the system's theme; the address parameter theme forces dark or light, any other value changes nothing", async () => {
    const cases: [dark: boolean, query: string, want: string][] = [
      [false, "", LIGHT_CANVAS],
      [true, "", DARK_CANVAS],
      [false, "?theme=dark", DARK_CANVAS],
      [true, "?theme=light", LIGHT_CANVAS],
      [true, "?theme=blue", DARK_CANVAS],
      [false, "?theme=blue", LIGHT_CANVAS],
    ];
    for (const [dark, query, want] of cases) {
      const { context, page, errors } = await mainWindow({ dark, query });
      assert.equal(await canvas(page), want, `${dark ? "dark" : "light"} system, "${query}"`);
      assert.deepEqual(errors, []);
      await context.close();
    }
  });

  it("signed in: the shield is gone, the greeting names the user, the Save button shows on Settings only, Yiddish reads right to left in its font", async () => {
    const { context, page, errors } = await mainWindow();
    await signIn(page);
    assert.equal(await page.$("#bootShield"), null);
    assert.match((await page.textContent("#greeting")) ?? "", new RegExp(`^Good (morning|afternoon|evening), ${NAME}$`));

    const saveShown = () => page.isVisible("#settingsSave");
    assert.equal(await saveShown(), false);
    await open(page, "settings");
    assert.equal(await saveShown(), true);
    assert.equal(await page.textContent("#settingsSave"), "All changes saved");
    await open(page, "account");
    assert.equal(await saveShown(), false);

    await open(page, "scratch");
    await page.fill("#scratchPad", SCRATCH);
    const yiddish = await page.$eval("#scratchPad", (el) => {
      const style = getComputedStyle(el);
      return { direction: style.direction, font: style.fontFamily.split(",")[0]?.replace(/"/g, "").trim(), bidi: style.unicodeBidi };
    });
    assert.deepEqual(yiddish, { direction: "rtl", font: "Frank Ruhl Libre", bidi: "plaintext" });
    await page.evaluate(() => document.fonts.ready);
    const fonts = await page.evaluate(() => [
      document.fonts.check("16px 'Frank Ruhl Libre'", "\u05D0"),
      document.fonts.check("700 17px 'Old Standard TT'", "A"),
    ]);
    assert.deepEqual(fonts, [true, true], "the bundled fonts are loaded");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a window of 430 px or less stacks: the sidebar is a top bar of icons, the version line hidden; a wider one keeps the side column", async () => {
    for (const [width, want] of [
      [430, { top: true, labelWidth: 1, version: false }],
      [431, { top: false, labelWidth: -1, version: true }],
    ] as const) {
      const { context, page } = await mainWindow({ width });
      const seen = await page.evaluate(() => {
        const side = document.querySelector(".side")?.getBoundingClientRect();
        const label = document.querySelector(".nav-label")?.getBoundingClientRect();
        return {
          top: side !== undefined && side.width === window.innerWidth,
          labelWidth: label !== undefined && label.width <= 1 ? 1 : -1,
          version: getComputedStyle(document.getElementById("sideVersion") as HTMLElement).display !== "none",
        };
      });
      assert.deepEqual(seen, want, `${width} px`);
      await context.close();
    }
  });

  it("the Save button sits on its own bar at the foot of Settings, never over a card or a control, at scales 1 and 1.5 and at every scroll", async () => {
    for (const scale of [1, 1.5]) {
      for (const width of [860, 400]) {
        const { context, page, errors } = await mainWindow({ width, scale });
        await signIn(page);
        await open(page, "settings");
        const behind = await page.evaluate(() => {
          const main = document.querySelector("main") as HTMLElement;
          const save = document.getElementById("settingsSave") as HTMLElement;
          const seen = new Set<string>();
          for (let top = 0; top < main.scrollHeight; top += main.clientHeight / 4) {
            main.scrollTop = top;
            const r = save.getBoundingClientRect();
            const points = [[r.left + 3, r.top + 3], [r.right - 3, r.top + 3], [r.left + r.width / 2, r.top + r.height / 2], [r.left + 3, r.bottom - 3], [r.right - 3, r.bottom - 3]];
            for (const [x, y] of points) {
              // What lies right under the button at that point, in paint order.
              const stack = document.elementsFromPoint(x ?? 0, y ?? 0);
              const under = stack[stack.indexOf(save) + 1];
              seen.add(under ? (under.id || under.className || under.tagName) : "nothing");
            }
          }
          return [...seen];
        });
        assert.deepEqual(behind, ["save-bar"], `${width} px at ${scale}x`);
        assert.deepEqual(errors, []);
        await context.close();
      }
    }
  });

  it("the pages light, dark and narrow at scales 1 and 1.5, with a Hebrew-script name and Yiddish text: nothing covered or overflowing, Yiddish right to left, readable contrast", async () => {
    mkdirSync(ARTIFACTS_DIR, { recursive: true });
    const problems: string[] = [];
    for (const look of LOOKS) {
      for (const scale of [1, 1.5]) {
        const { context, page, errors } = await mainWindow({ width: look.width, scale, dark: look.dark });
        // Each picture is taken, then the page is checked as it stands in it.
        // A layer over the window is checked on its own: it covers the rest on purpose.
        const shot = async (what: string, layer?: string) => {
          const name = `${what}-${look.name}-${scale}x`;
          await page.screenshot({ path: join(ARTIFACTS_DIR, `${name}.png`) });
          problems.push(...(await lookProblems(page, layer)).map((p) => `${name}: ${p}`));
        };
        await signIn(page);
        await page.evaluate(() => document.fonts.ready);
        await open(page, "home");
        await page.fill("#tryBox", SCRATCH);
        await shot("home");
        await open(page, "scratch");
        await page.fill("#scratchPad", SCRATCH);
        await shot("scratchpad");
        await open(page, "settings");
        await shot("settings");
        // The page's end: the power card above the Save button's bar.
        await page.evaluate(() => document.querySelector("main")?.scrollTo(0, 1e6));
        await shot("settings-end");
        await open(page, "archive");
        await shot("archive");
        await open(page, "account");
        await page.waitForSelector("#accPlanBody .arow");
        await shot("account");
        // The layers over the window, shown the way their modules show them:
        // Get started over Home, the power-off dialog over Settings.
        await open(page, "home");
        await page.evaluate(() => {
          (document.getElementById("getStarted") as HTMLElement).style.display = "flex";
        });
        await shot("get-started", "#getStarted");
        await page.evaluate(() => {
          (document.getElementById("getStarted") as HTMLElement).style.display = "none";
        });
        await open(page, "settings");
        await page.evaluate(() => {
          (document.getElementById("disableModal") as HTMLElement).hidden = false;
          (document.getElementById("updateChip") as HTMLElement).hidden = false;
        });
        await shot("dialog", "#disableModal");
        assert.deepEqual(errors, [], `${look.name} ${scale}x`);
        await context.close();
      }
    }
    assert.deepEqual(problems, []);
  });
});
