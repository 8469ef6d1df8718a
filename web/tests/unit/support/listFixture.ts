// A page of the main window for the list modules: only the elements a test
// names, on a clock the test moves, with the log, the reports and the
// clipboard recorded. Dates are written in New York time and English (the
// test files pin the time zone before anything reads a date).

import { JSDOM } from "jsdom";
import type { ListPageEnv } from "../../../src/main/history/historyRow";
import { FakeClock } from "./fakeClock";

export const pinnedLocale = "en-US";

/** Wednesday 16 December 2026, 15:00 in New York. */
export const pinnedNow = Date.parse("2026-12-16T20:00:00Z");

export interface ListPage extends ListPageEnv {
  window: JSDOM["window"];
  clock: FakeClock;
  logs: string[];
  reports: { source: string; error: unknown }[];
  clipboard: string[];
  /** Sets the next clipboard write to fail. */
  failClipboard: boolean;
  byId<T extends HTMLElement = HTMLElement>(id: string): T;
  /** The visible text of each child of `id`, one entry per child. */
  lines(id: string): string[];
  click(root: HTMLElement, word: string): void;
  /** The buttons under `root` whose text is `word` (icons carry no text). */
  buttons(root: HTMLElement, word: string): HTMLButtonElement[];
  /** The watches on the ends of the lists, in the order they began; a stopped one is off. */
  watches: { node: Element; run: () => void; on: boolean }[];
  /** The user scrolls to the end of what the lists drew: each watch still on is told, once. */
  scrollToEnd(): void;
}

/** `markup` holds the page's elements, e.g. `<input id=historySearch><div id=historyList></div>`. */
export function listPage(markup: string): ListPage {
  const dom = new JSDOM(`<!doctype html><html><body>${markup}</body></html>`);
  const doc = dom.window.document;
  const clock = new FakeClock(pinnedNow);
  const page: ListPage = {
    window: dom.window,
    document: doc,
    clock,
    logs: [],
    reports: [],
    clipboard: [],
    failClipboard: false,
    locale: pinnedLocale,
    now: clock.now,
    setTimeout: clock.setTimeout,
    log: (line) => page.logs.push(line),
    report: (error, source) => page.reports.push({ source, error }),
    writeClipboard: (text) => {
      if (page.failClipboard) return Promise.reject(new Error("clipboard denied"));
      page.clipboard.push(text);
      return Promise.resolve();
    },
    play: () => Promise.resolve(),
    watches: [],
    whenNear: (node, run) => {
      const watch = { node, run, on: true };
      page.watches.push(watch);
      return () => {
        watch.on = false;
      };
    },
    scrollToEnd: () => {
      const due = page.watches.filter((w) => w.on && w.node.isConnected);
      for (const watch of due) {
        watch.on = false;
        watch.run();
      }
    },
    byId: <T extends HTMLElement>(id: string) => {
      const node = doc.getElementById(id);
      if (!node) throw new Error(`no #${id}`);
      return node as T;
    },
    lines: (id) => [...page.byId(id).children].map((c) => (c.textContent ?? "").replace(/\s+/g, " ").trim()),
    buttons: (root, word) => [...root.querySelectorAll("button")].filter((b) => (b.textContent ?? "").trim() === word),
    click: (root, word) => {
      const [button] = page.buttons(root, word);
      if (!button) throw new Error(`no button "${word}" in: ${root.textContent ?? ""}`);
      button.click();
    },
  };
  return page;
}

/** Types into an input and fires its input event. */
export function typeInto(page: ListPage, id: string, value: string): void {
  const input = page.byId<HTMLInputElement>(id);
  input.value = value;
  input.dispatchEvent(new page.window.Event("input"));
}
