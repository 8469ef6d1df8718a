// What the desktop tells of the windows reaches the backend on the running
// binary: the clipboard panel hides when another program takes the focus,
// and a move of the main window is remembered for its monitor.

import { strict as assert } from "node:assert";
import { after, before, describe, it } from "node:test";
import type { Browser } from "playwright-core";
import { eventually, panelVisible } from "./clipboardPanel";
import { Backend, invokeIn, launchBrowser, openWindow } from "./harness";

// Past the time after an opening in which a focus loss is ignored.
const BLUR_GUARD_MS = 400;

describe("window events from the desktop", () => {
  let backend: Backend;
  let browser: Browser;

  before(async () => {
    backend = await Backend.start();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await backend?.dispose();
  });

  it("hides the clipboard panel when another program comes to the front", async () => {
    const { page, errors } = await openWindow(browser, backend, "clipboard");
    assert.equal((await invokeIn(page, "toggle_clipboard_panel")).ok, true);
    assert.equal(await panelVisible(backend), true);
    await new Promise((done) => setTimeout(done, BLUR_GUARD_MS + 100));
    assert.equal(await panelVisible(backend), true, "nothing else took the focus yet");

    await backend.sim("open_app");
    assert.equal(await eventually(() => panelVisible(backend), (visible) => !visible), false);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("records where the user moves the main window in main-pos.json", async () => {
    const mainPos = () => backend.sim<string | null>("read_file", { name: "main-pos.json" });
    for (const [x, y] of [
      [250, 120],
      [40, 300],
    ] as const) {
      await backend.sim("move_window", { label: "main", x, y });
      const saved = await eventually(mainPos, (text) => text !== null && text.includes(`"x": ${x}`));
      assert.deepEqual(JSON.parse(saved ?? "null"), { "\\\\.\\DISPLAY1": { x, y } });
    }
  });
});
