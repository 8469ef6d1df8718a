// Helpers of the pill's page tests: the main page's events sent from the main
// window's own page, the pill window as the backend sized it, and the bar as
// the pill page drew it, both in physical pixels.

import type { Page } from "playwright-core";
import { hostModuleUrl, type Backend } from "./harness";

export interface WindowInfo {
  label: string;
  visible: boolean;
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Sends a page event as the main page does, through the main window's own host library. */
export function emitAsMain(main: Page, event: string, payload: unknown = null): Promise<void> {
  return main.evaluate(
    async ({ url, event, payload }) => {
      const host = (await import(url)) as { pageEvents(w: string): { emit(e: string, p: unknown): Promise<void> } };
      await host.pageEvents("main").emit(event, payload);
    },
    { url: hostModuleUrl("event"), event, payload },
  );
}

/** Records in the main page every `event` that reaches it (read back with `seenByMain`). */
export function recordInMain(main: Page, events: string[]): Promise<void> {
  return main.evaluate(
    async ({ url, events }) => {
      const host = (await import(url)) as { listen(e: string, h: (e: { event: string; payload: unknown }) => void): Promise<unknown> };
      const seen: [string, unknown][] = [];
      (window as unknown as { seen: typeof seen }).seen = seen;
      for (const name of events) await host.listen(name, (e) => seen.push([e.event, e.payload]));
    },
    { url: hostModuleUrl("event"), events },
  );
}

export function seenByMain(main: Page): Promise<[string, unknown][]> {
  return main.evaluate(() => (window as unknown as { seen: [string, unknown][] }).seen);
}

/** Makes the main page answer every `pill-ready` with `roster`, as its bridge does. */
export function answerPillReady(main: Page, roster: unknown): Promise<void> {
  return main.evaluate(
    async ({ url, roster }) => {
      const host = (await import(url)) as {
        listen(e: string, h: () => void): Promise<unknown>;
        pageEvents(w: string): { emit(e: string, p: unknown): Promise<void> };
      };
      const main = host.pageEvents("main");
      await host.listen("pill-ready", () => void main.emit("pill-mode-roster", roster));
    },
    { url: hostModuleUrl("event"), roster },
  );
}

export async function pillWindow(backend: Backend): Promise<WindowInfo> {
  const windows = await backend.sim<WindowInfo[]>("windows");
  const pill = windows.find((w) => w.label === "pill");
  if (!pill) throw new Error("no pill window");
  return pill;
}

export interface Drawn {
  state: string;
  /** The bar's width and the menu's or card's size, in physical pixels (CSS pixels × devicePixelRatio). */
  bar: number;
  box: { width: number; height: number } | null;
  ratio: number;
}

/** What the pill page draws now. */
export function drawn(pill: Page): Promise<Drawn> {
  return pill.evaluate(() => {
    const ratio = window.devicePixelRatio;
    const bar = document.getElementById("pill")!;
    const state = bar.dataset["state"] ?? "";
    const tall = state === "menu" ? "menu" : state === "notice" ? "notice" : null;
    const rect = tall ? document.getElementById(tall)!.getBoundingClientRect() : null;
    return {
      state,
      bar: bar.getBoundingClientRect().width * ratio,
      box: rect ? { width: rect.width * ratio, height: rect.height * ratio } : null,
      ratio,
    };
  });
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/**
 * Waits until the page shows `state` and both the drawing (its width
 * transition over) and the window have stopped changing; gives both.
 */
export async function settledIn(backend: Backend, pill: Page, state: string, timeoutMs = 5_000): Promise<{ window: WindowInfo; drawn: Drawn }> {
  const deadline = Date.now() + timeoutMs;
  let last = "";
  for (;;) {
    const now = { window: await pillWindow(backend), drawn: await drawn(pill) };
    const key = JSON.stringify(now);
    if (now.drawn.state === state && key === last) return now;
    if (Date.now() > deadline) throw new Error(`the pill did not settle in "${state}": ${key}`);
    last = key;
    await sleep(200);
  }
}

/** Gives the browser's viewport the window's size, as the backend gives its own browser's window. */
export async function fitViewport(pill: Page, window: WindowInfo, ratio: number): Promise<void> {
  await pill.setViewportSize({ width: Math.max(1, Math.round(window.width / ratio)), height: Math.max(1, Math.round(window.height / ratio)) });
}
