// The pill page against the real backend on the simulated desktop, at display
// scale 1 and 1.5: every visual state's bar is exactly as wide as the window
// the backend gave it, the menu and the card fit their tall window, and a
// mode picked in the menu reaches the main page. Screenshots of every state,
// light and dark, go to .test-artifacts/pill/.

import { strict as assert } from "node:assert";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import type { Browser, BrowserContext } from "playwright-core";
import { Backend, WEB_DIR, launchBrowser, openWindow, type OpenedWindow } from "./harness";
import { answerPillReady, emitAsMain, fitViewport, recordInMain, seenByMain, settledIn, type WindowInfo } from "./pillDriver";

const ARTIFACTS = join(WEB_DIR, ".test-artifacts", "pill");

const STRIP_WIDTH: Record<string, number> = {
  idle: 44,
  hover: 90,
  listening: 104,
  starting: 160,
  finishing: 48,
  streaming: 320,
  label: 320,
};

const ROSTER = {
  currentMode: "yiddish_mixed",
  modes: [
    { id: "yiddish", label: "Yiddish", short: "YI" },
    { id: "yiddish_mixed", label: "Yiddish + English", short: "YI+EN" },
    { id: "yiddish_to_english", label: "Yiddish → English", short: "YI→EN" },
    { id: "english", label: "English", short: "EN" },
  ],
  hotkey: "Ctrl+Alt",
  toggle: "Ctrl+Win",
  pasteLast: "",
  holdEnabled: true,
  tapEnabled: true,
  pasteLastEnabled: false,
};

const HEBREW_LIVE = "גוט מארגן, דאָס איז אַ פּראָבע פֿון דער פּיל";
const HEBREW_NOTICE = "דער טאַפּ־שליסל איז אויסגעלאָשן. צינד אים אָן אין די סעטינגס.";

for (const scale of [1, 1.5]) {
  describe(`the pill at display scale ${scale}`, () => {
    let backend: Backend;
    let browser: Browser;
    let context: BrowserContext;
    let main: OpenedWindow;
    let pill: OpenedWindow;

    before(async () => {
      mkdirSync(ARTIFACTS, { recursive: true });
      backend = await Backend.start({ env: { MIREVO_SIM_MONITOR_SCALE: String(scale) } });
      browser = await launchBrowser();
      context = await browser.newContext({ deviceScaleFactor: scale, viewport: { width: 400, height: 300 } });
      main = await openWindow(context, backend, "main");
      pill = await openWindow(context, backend, "pill");
      // The pointer reaches only the tab in front.
      await pill.page.bringToFront();
      await pill.page.evaluate(() => document.fonts.ready.then(() => undefined));
    });

    after(async () => {
      await context?.close();
      await browser?.close();
      await backend?.dispose();
    });

    /** Checks the state's geometry against the window, then shoots it light and dark. */
    async function check(state: string): Promise<WindowInfo> {
      const page = pill.page;
      let { window, drawn } = await settledIn(backend, page, state);
      assert.equal(drawn.ratio, scale);
      await fitViewport(page, window, scale);
      // Chromium counts the pointer out after a change of the viewport until it moves again.
      if (state === "hover") for (const x of [6, 7]) await page.mouse.move(x, 4);
      ({ window, drawn } = await settledIn(backend, page, state));
      const strip = STRIP_WIDTH[state];
      if (strip !== undefined) {
        assert.equal(window.width, strip, `${state}: the window's width`);
        assert.equal(window.height, 24, `${state}: the window's height`);
        assert.ok(Math.abs(drawn.bar - window.width) < 0.5, `${state}: bar ${drawn.bar} px drawn in a ${window.width} px window`);
      } else {
        assert.ok(drawn.box, `${state}: the menu or card is shown`);
        const width = Math.min(260, Math.max(90, Math.ceil(drawn.box.width - 0.05)));
        const height = Math.min(620, Math.max(120, Math.ceil(drawn.box.height - 0.05) + 32));
        assert.equal(window.width, width, `${state}: the window is as wide as the ${drawn.box.width} px box`);
        assert.equal(window.height, height, `${state}: the window holds the ${drawn.box.height} px box`);
        assert.ok(Math.abs(drawn.bar - 90) < 0.5, `${state}: the bar is ${drawn.bar} px`);
      }
      // A face is fetched when text first needs it: the shot waits for it.
      await page.evaluate(() => document.fonts.ready.then(() => undefined));
      for (const colorScheme of ["light", "dark"] as const) {
        await page.emulateMedia({ colorScheme });
        await page.screenshot({ path: join(ARTIFACTS, `scale${scale}-${colorScheme}-${state}.png`), omitBackground: true, animations: "disabled" });
      }
      await page.emulateMedia({ colorScheme: "light" });
      return window;
    }

    it("every state's bar is exactly as wide as its window", async () => {
      const send = (event: string, payload: unknown = null) => emitAsMain(main.page, event, payload);
      await send("pill-state", "idle");
      await check("idle");

      // The pointer comes in from outside and moves on, as a user's does.
      await pill.page.mouse.move(2, 2);
      await pill.page.mouse.move(6, 4);
      await check("hover");
      await pill.page.mouse.move(-5, -5);
      await check("idle");

      await send("pill-update", { available: true, version: "0.2.0" });
      await send("pill-state", "starting");
      await check("starting");
      await send("pill-state", "listening");
      for (const level of [0.001, 0.01, 0.03, 0.08, 0.2, 0.05, 0.12, 0.02, 0.005, 0.06, 0.15]) await send("pill-level", level);
      await check("listening");
      await send("pill-state", "finishing");
      await check("finishing");
      await send("pill-delta", HEBREW_LIVE);
      await check("streaming");
      await send("pill-state", "idle");
      await send("pill-label", "Copied to the clipboard");
      await check("label");
      await send("pill-label", "");
      await check("idle");

      await send("pill-notice", { text: HEBREW_NOTICE, linkLabel: "Open Settings", action: "settings" });
      const notice = await check("notice");
      assert.equal(notice.y + notice.height, 1004 + 24, "the card opens upward over the pill at the bottom of the screen");
      await pill.page.click("#noticeX");
      await pill.page.mouse.move(-5, -5);
      await check("idle");
    });

    it("a long text shows its newest words from its first delta on, right to left and left to right", async () => {
      const send = (event: string, payload: unknown = null) => emitAsMain(main.page, event, payload);
      const page = pill.page;
      for (const [name, long] of [
        ["yiddish", `${HEBREW_LIVE}, און דאָס איז דער סוף`.repeat(3)],
        ["english", "the oldest words come first and the newest words come last, ".repeat(3)],
      ] as const) {
        await send("pill-state", "listening");
        await send("pill-state", "finishing");
        await fitViewport(page, (await settledIn(backend, page, "finishing")).window, scale);
        await send("pill-delta", long);
        await fitViewport(page, (await settledIn(backend, page, "streaming")).window, scale);
        const stream = await page.evaluate(() => {
          const s = document.getElementById("stream")!;
          return { overflow: s.scrollWidth - s.clientWidth, scrolled: Math.abs(s.scrollLeft) };
        });
        assert.ok(stream.overflow > 100, `${name}: the text is longer than the line`);
        assert.ok(stream.overflow - stream.scrolled <= 1, `${name}: ${stream.overflow - stream.scrolled} px of the newest words are hidden`);
        await page.evaluate(() => document.fonts.ready.then(() => undefined));
        await page.screenshot({ path: join(ARTIFACTS, `scale${scale}-light-streaming-long-${name}.png`), omitBackground: true, animations: "disabled" });
        await send("pill-state", "idle");
        await settledIn(backend, page, "idle");
      }
      assert.deepEqual(pill.errors, []);
    });

    it("the menu opens, lists the main page's roster and a mode pick reaches the main page", async () => {
      await recordInMain(main.page, ["pill-set-mode", "pill-ready"]);
      await answerPillReady(main.page, ROSTER);
      for (const x of [2, 6]) await pill.page.mouse.move(x, 4);
      await check("hover");
      await pill.page.click("#gear");
      await pill.page.waitForSelector("#modeList input[value=english]");
      const menu = await check("menu");
      assert.equal(await pill.page.getAttribute("body", "data-menu-placement"), "up");
      assert.equal(menu.y + menu.height, 1004 + 24, "the bar stays on its row");
      assert.deepEqual(
        await pill.page.$$eval("#modeList input", (inputs) => inputs.map((i) => [(i as HTMLInputElement).value, (i as HTMLInputElement).checked])),
        ROSTER.modes.map((m) => [m.id, m.id === "yiddish_mixed"]),
      );
      await pill.page.click("#modeList input[value=english]");
      await main.page.waitForFunction(() => (window as unknown as { seen: [string, unknown][] }).seen.some(([e]) => e === "pill-set-mode"));
      assert.deepEqual(
        (await seenByMain(main.page)).filter(([e]) => e === "pill-set-mode"),
        [["pill-set-mode", "english"]],
      );
      const after = await settledIn(backend, pill.page, "hover");
      assert.equal(after.window.width, 90);
      assert.equal(after.window.y, 1004, "back on the pill's row");
      assert.deepEqual(pill.errors, []);
      assert.deepEqual(main.errors, []);
    });
  });
}
