// Helpers of the clipboard panel's page tests: a history planted before the
// backend starts, the panel driven through its own markup, and screenshots.

import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { WEB_DIR, type Backend } from "./harness";

export interface PlantedItem {
  id: number;
  text: string;
  created_ms: number;
  pinned: boolean;
}

/** Writes clipboard-history.json into a sim root's data folder, as an earlier run would have left it. */
export function plantHistory(simRoot: string, items: PlantedItem[]): void {
  const folder = join(simRoot, "AppData", "Roaming", "ai.tarnvale.mirevo");
  mkdirSync(folder, { recursive: true });
  const nextId = Math.max(0, ...items.map((item) => item.id)) + 1;
  writeFileSync(join(folder, "clipboard-history.json"), JSON.stringify({ items, next_id: nextId, enabled: true }));
}

export const ARTIFACTS_DIR = join(WEB_DIR, ".test-artifacts", "clipboard");

export async function screenshot(page: Page, name: string): Promise<string> {
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
  const path = join(ARTIFACTS_DIR, `${name}.png`);
  await page.screenshot({ path, omitBackground: true });
  return path;
}

/** The panel as the user sees it: its cards' texts in order, top first. */
export function cardTexts(page: Page): Promise<string[]> {
  return page.$$eval("#clipList .card .text", (texts) => texts.map((t) => t.textContent ?? ""));
}

/** Waits until the cards show exactly `texts`, top first. */
export async function waitForCards(page: Page, texts: string[], timeout = 10_000): Promise<void> {
  await page.waitForFunction(
    (want) => JSON.stringify([...document.querySelectorAll("#clipList .card .text")].map((t) => t.textContent)) === JSON.stringify(want),
    texts,
    { timeout },
  );
}

/** The card whose text is `text`. */
export function cardOf(page: Page, text: string) {
  return page.locator("#clipList .card").filter({ has: page.locator(".text", { hasText: text }) }).first();
}

/** Opens the three-dots menu of the card with `text` and chooses an item. */
export async function chooseFromMenu(page: Page, text: string, action: "pin" | "edit" | "delete"): Promise<void> {
  await openMenu(page, text);
  await page.click(`#clipMenu [data-action="${action}"]`);
}

/** Opens the three-dots menu of the card with `text`. */
export async function openMenu(page: Page, text: string): Promise<void> {
  await cardOf(page, text).locator(".more").click();
  await page.locator("#clipMenu").waitFor({ state: "visible" });
}

/** The history as the backend saved it. */
export async function savedHistory(backend: Backend): Promise<PlantedItem[]> {
  const text = await backend.sim<string | null>("read_file", { name: "clipboard-history.json" });
  return text ? (JSON.parse(text) as { items: PlantedItem[] }).items : [];
}

export interface SimWindow {
  label: string;
  visible: boolean;
  focused: boolean;
}

export async function panelVisible(backend: Backend): Promise<boolean> {
  const windows = await backend.sim<SimWindow[]>("windows");
  return windows.find((w) => w.label === "clipboard")?.visible ?? false;
}

/** Polls `read` until `done` holds for what it answers; gives the last answer. */
export async function eventually<T>(read: () => Promise<T>, done: (value: T) => boolean, timeoutMs = 10_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await read();
    if (done(value) || Date.now() > deadline) return value;
    await new Promise((r) => setTimeout(r, 50));
  }
}
