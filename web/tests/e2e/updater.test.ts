// The host's updater on the running binary, as the main page reaches it: a
// test server publishes an update over https, signed by Debian's minisign;
// an older release passed off under the new release's name is refused and
// nothing runs; then the check finds the release, the download reports its
// progress, and once the verified installer has started the backend ends
// with code 0.

import { strict as assert } from "node:assert";
import { readFileSync, readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import type { Browser } from "playwright-core";
import { BUILT_VERSION, Backend, hostModuleUrl, invokeIn, launchBrowser, openWindow, tempDir } from "./harness";
import { startUpdateServer, type UpdateServer } from "./updateServer";

describe("the host's updater", () => {
  const dir = tempDir("updater");
  let published: UpdateServer;
  let backend: Backend;
  let browser: Browser;
  let installer: Buffer;
  let downloads: string;

  before(async () => {
    published = await startUpdateServer(dir, "0.1.2200", "Faster start.");
    ({ installer, downloads } = published);
    backend = await Backend.start({ env: published.env });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await backend?.dispose();
    published?.close();
    rmSync(dir, { recursive: true, force: true });
  });

  it("refuses an older release's installer and signature served under the new release's name", async () => {
    const { page, errors } = await openWindow(browser, backend, "main");
    published.serve("older release");
    const refused = await invokeIn(page, "plugin:updater|download_and_install", { version: "0.1.2200" });
    assert.deepEqual(refused, {
      ok: false,
      error:
        "the update 0.1.2200 was refused: its signature was made for Mirevo-0.1.2000-setup.exe, not Mirevo-0.1.2200-setup.exe",
    });
    assert.deepEqual(readdirSync(downloads).filter((name) => name.endsWith(".exe")), [], "nothing is left to run");
    assert.ok(backend.running, "the backend goes on");
    published.serve("release");
    await page.close();
    assert.deepEqual(errors, []);
  });

  it("finds the update, downloads it with progress and ends once the installer runs", async () => {
    const { page, errors } = await openWindow(browser, backend, "main");
    const found = await invokeIn(page, "plugin:updater|check");
    assert.deepEqual(found, {
      ok: true,
      value: { version: "0.1.2200", currentVersion: BUILT_VERSION, date: "2026-12-01T10:00:00Z", body: "Faster start." },
    });

    const outcome = await page.evaluate(async (url) => {
      const host = (await import(url)) as {
        invoke(cmd: string, args: unknown): Promise<unknown>;
        listen(event: string, handler: (event: { payload: unknown }) => void): Promise<unknown>;
      };
      const progress: unknown[] = [];
      await host.listen("updater://download-progress", (event) => progress.push(event.payload));
      const installed = await host.invoke("plugin:updater|download_and_install", { version: "0.1.2200" }).then(
        () => "installed",
        (error: unknown) => String(error),
      );
      return { installed, progress };
    }, hostModuleUrl("event"));
    assert.equal(outcome.installed, "installed");
    assert.deepEqual(outcome.progress.at(-1), { downloaded: installer.length, total: installer.length });

    assert.deepEqual(await backend.exitStatus(), { code: 0, signal: null });
    const files = readdirSync(downloads).filter((name) => name.endsWith(".exe"));
    assert.equal(files.length, 1, "the installer the simulated desktop ran stays for it");
    assert.ok(files[0]?.startsWith("Mirevo-0.1.2200-setup-"));
    assert.ok(readFileSync(join(downloads, files[0] ?? "")).equals(installer));
    assert.deepEqual(errors, []);
  });
});
