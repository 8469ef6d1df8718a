// History, Archive, Dictionary, Scratchpad, Help, What's new and Insights as
// their modules draw them into the main window's own markup and style sheet,
// in headless Chromium at display scale 1 and 1.5, light and dark, with
// Yiddish rows. The built index.html is served with the probe
// (fixtures/listPagesProbe.ts) in place of the page module, so no backend is
// needed. Screenshots go to .test-artifacts/lists/.

import { strict as assert } from "node:assert";
import { existsSync, mkdirSync } from "node:fs";
import type { Server } from "node:http";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import type { Browser, Page } from "playwright-core";
import type { ListProbe } from "./fixtures/listPagesProbe";
import { DIST_DIR, WEB_DIR, collectConsoleErrors, launchBrowser } from "./harness";
import { probeAddress, serveMainWithProbe } from "./probePage";

const ARTIFACTS = join(WEB_DIR, ".test-artifacts", "lists");
const PAGES = ["home", "archive", "dictionary", "scratch", "help", "news", "insights"];
describe("the list pages in the main window's markup", () => {
  let server: Server;
  let browser: Browser;

  before(async () => {
    assert.ok(existsSync(join(DIST_DIR, "index.html")), "build the pages first (npm run build)");
    mkdirSync(ARTIFACTS, { recursive: true });
    server = await serveMainWithProbe("tests/e2e/fixtures/listPagesProbe.ts");
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await new Promise((resolve) => server?.close(resolve));
  });

  async function open(scale: number, theme: "light" | "dark"): Promise<{ page: Page; errors: string[] }> {
    const context = await browser.newContext({ viewport: { width: 860, height: 1100 }, deviceScaleFactor: scale, colorScheme: theme });
    const page = await context.newPage();
    const errors = collectConsoleErrors(page);
    await page.goto(`${probeAddress(server)}?theme=${theme}`);
    await page.waitForFunction(() => "listProbe" in window);
    return { page, errors };
  }

  const show = (page: Page, name: string) =>
    page.evaluate((n) => (window as unknown as { listProbe: ListProbe }).listProbe.show(n), name);

  it("draws each page with its rows, Yiddish right to left, nothing wider than the window", async () => {
    const { page, errors } = await open(1, "light");
    await show(page, "home");
    const heads = await page.$$eval("#historyList .dayhead", (nodes) => nodes.map((n) => n.textContent));
    assert.match(heads[0] ?? "", /^Saved recordings · 4\b/);
    assert.equal(heads[1], "Today · 2");
    const first = await page.$eval("#historyList .hrow:not(.saved-row) .htext", (n) => ({
      direction: getComputedStyle(n).direction,
      align: getComputedStyle(n).textAlign,
      lines: (n as HTMLElement).innerText.split("\n").length,
    }));
    assert.equal(first.direction, "rtl");

    await show(page, "archive");
    assert.equal(await page.$eval("#archiveEmpty", (b) => (b as HTMLElement).hidden), false);
    await show(page, "dictionary");
    assert.equal(await page.textContent("#dictCount"), "3 words");
    await show(page, "news");
    assert.equal(await page.$$eval("#newsList .news-item", (n) => n.length), 3);
    // A Yiddish title starts where its body does, at the right.
    const yiddishNote = await page.$$eval("#newsList .news-item", (items) => {
      const item = items.find((i) => /[\u0590-\u05FF]/.test(i.querySelector(".news-title")?.textContent ?? ""));
      const edge = (selector: string) => item?.querySelector(selector)?.getBoundingClientRect().right ?? NaN;
      return { title: edge(".news-title"), body: edge(".news-body") };
    });
    assert.ok(Math.abs(yiddishNote.title - yiddishNote.body) <= 1, `title's right edge ${yiddishNote.title}, body's ${yiddishNote.body}`);
    assert.equal(await page.$$eval("#newsList .news-update, #newsList .news-actions", (n) => n.length), 1, "the 1.6.0 note carries the update buttons");
    await show(page, "insights");
    assert.equal(await page.textContent("#usageLine"), "1,234 dictations all-time · 56 in the last 7 days");

    for (const name of PAGES) {
      await show(page, name);
      const overflow = await page.$eval("main", (m) => m.scrollWidth - m.clientWidth);
      assert.ok(overflow <= 0, `${name} is ${overflow}px wider than the main area`);
    }
    assert.deepEqual(await page.evaluate(() => (window as unknown as { listProbe: ListProbe }).listProbe.faults()), []);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it("draws a long History a page at a time, and the rest as the user scrolls down to it", async () => {
    const { page, errors } = await open(1, "light");
    await page.evaluate(() => (window as unknown as { listProbe: ListProbe }).listProbe.longHistory(60));
    const drawn = () => page.$$eval("#historyList .hrow:not(.saved-row)", (rows) => rows.length);
    // Two frames for the watch on the list's end to have looked, unscrolled.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    assert.equal(await drawn(), 20);
    for (const want of [40, 60]) {
      // The window's own scrolling: the main area scrolls inside it.
      await page.$eval("main", (m) => m.scrollTo(0, m.scrollHeight));
      await page.waitForFunction((n) => document.querySelectorAll("#historyList .hrow:not(.saved-row)").length === n, want, { timeout: 5_000 });
    }
    assert.equal(await page.$("#historyList .list-end"), null);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it("paints each kind of saved-recording badge and each status dot from the theme, badge text readable", async () => {
    for (const theme of ["light", "dark"] as const) {
      const { page, errors } = await open(1, theme);
      await show(page, "home");
      const badges = await page.$$eval("#historyList .saved-badge", (nodes) => {
        const rgba = (value: string): number[] => (value.match(/[\d.]+/g) ?? []).map(Number).concat([1]).slice(0, 4);
        // The colour under a node: its own background over its ancestors', the page's last.
        const under = (node: Element | null): number[] => {
          if (!node) return [255, 255, 255];
          const [r = 0, g = 0, b = 0, a = 1] = rgba(getComputedStyle(node).backgroundColor);
          const below = a >= 1 ? [0, 0, 0] : under(node.parentElement);
          return [r, g, b].map((c, i) => c * a + (below[i] ?? 0) * (1 - a));
        };
        const luminance = (rgb: number[]): number =>
          rgb
            .map((c) => c / 255)
            .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4))
            .reduce((sum, c, i) => sum + c * ([0.2126, 0.7152, 0.0722][i] ?? 0), 0);
        return nodes.map((n) => {
          const [text, back] = [luminance(rgba(getComputedStyle(n).color)), luminance(under(n))];
          return {
            kind: [...n.classList].find((c) => c.startsWith("saved-badge--")) ?? "",
            look: `${getComputedStyle(n).color} on ${getComputedStyle(n).backgroundColor} ${getComputedStyle(n).borderStyle}`,
            contrast: (Math.max(text, back) + 0.05) / (Math.min(text, back) + 0.05),
          };
        });
      });
      assert.deepEqual(
        badges.map((b) => b.kind),
        ["saved-badge--waiting", "saved-badge--retry", "saved-badge--no-speech", "saved-badge--retry"],
        theme,
      );
      const looks = new Map(badges.map((b) => [b.kind, b.look]));
      assert.equal(new Set(looks.values()).size, 3, `${theme}: each kind looks its own: ${[...looks.values()].join(" | ")}`);
      for (const badge of badges) assert.ok(badge.contrast >= 4.5, `${theme} ${badge.kind}: contrast ${badge.contrast.toFixed(2)}`);

      // The Help strip's dots by the state of their line, from the theme's colours.
      await show(page, "help");
      const dots = await page.$$eval("#helpBody .help-status", (rows) =>
        rows.map((r) => [r.classList.contains("ok"), getComputedStyle(r.querySelector(".help-dot") as Element).backgroundColor]),
      );
      const theColour = (name: string) => page.evaluate((v) => {
        const probe = document.body.appendChild(document.createElement("i"));
        probe.style.color = `var(${v})`;
        const colour = getComputedStyle(probe).color;
        probe.remove();
        return colour;
      }, name);
      // The fine line's dot is the one green #3f9d63 in both themes.
      const [green, red] = ["rgb(63, 157, 99)", await theColour("--red")];
      assert.ok(dots.some(([ok]) => ok) && dots.some(([ok]) => !ok), `${theme}: the probe's strip has fine and failing lines`);
      for (const [ok, colour] of dots) assert.equal(colour, ok ? green : red, `${theme}: ${ok ? "fine" : "failing"} line`);
      assert.deepEqual(errors, [], theme);
      await page.context().close();
    }
  });

  it("photographs every page at scale 1 and 1.5, light and dark", async () => {
    for (const scale of [1, 1.5]) {
      for (const theme of ["light", "dark"] as const) {
        const { page, errors } = await open(scale, theme);
        for (const name of PAGES) {
          await show(page, name);
          await page.screenshot({ path: join(ARTIFACTS, `${name}-${scale}x-${theme}.png`), fullPage: true });
        }
        assert.deepEqual(errors, [], `${scale}x ${theme}`);
        await page.context().close();
      }
    }
  });
});
