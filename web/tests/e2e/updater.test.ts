// The host's updater on the running binary, as the main page reaches it: a
// test server publishes an update over https, signed by Debian's minisign;
// the check finds it, the download reports its progress, and once the
// verified installer has started the backend ends with code 0.

import { strict as assert } from "node:assert";
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:https";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import type { Browser } from "playwright-core";
import { Backend, REPO_DIR, hostModuleUrl, invokeIn, launchBrowser, openWindow, tempDir } from "./harness";

describe("the host's updater", () => {
  const dir = tempDir("updater");
  const kit = join(dir, "kit");
  const downloads = join(dir, "downloads");
  let server: Server;
  let backend: Backend;
  let browser: Browser;
  let installer: Buffer;

  before(async () => {
    execFileSync("sh", [join(REPO_DIR, "tests/updates/make-minisign-kit.sh"), kit]);
    execFileSync("mkdir", ["-p", downloads]);
    execFileSync("openssl", [
      "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
      "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
      "-keyout", join(dir, "key.pem"), "-out", join(dir, "certificate.pem"),
    ], { stdio: "ignore" });
    installer = readFileSync(join(kit, "installer.exe"));
    const signature = readFileSync(join(kit, "installer.minisig.b64"), "utf8");
    server = createServer({ key: readFileSync(join(dir, "key.pem")), cert: readFileSync(join(dir, "certificate.pem")) }, (request, response) => {
      const origin = `https://127.0.0.1:${(server.address() as AddressInfo).port}`;
      if (request.url === "/downloads/latest.json") {
        response.setHeader("content-type", "application/json");
        response.end(JSON.stringify({
          version: "0.1.2200",
          notes: "Faster start.",
          pub_date: "2026-12-01T10:00:00Z",
          platforms: { "windows-x86_64": { url: `${origin}/downloads/Mirevo-setup.exe`, signature } },
        }));
      } else if (request.url === "/downloads/Mirevo-setup.exe") {
        response.setHeader("content-length", String(installer.length));
        response.end(installer);
      } else {
        response.statusCode = 404;
        response.end("missing");
      }
    });
    await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
    const port = (server.address() as AddressInfo).port;
    backend = await Backend.start({
      env: {
        MIREVO_SIM_UPDATE_ENDPOINT: `https://127.0.0.1:${port}/downloads/latest.json`,
        MIREVO_SIM_UPDATE_PUBKEY: readFileSync(join(kit, "key.pub.b64"), "utf8"),
        MIREVO_SIM_UPDATE_CERTIFICATE: join(dir, "certificate.pem"),
        // The system's temporary folder of the simulated desktop: the download lands here.
        TMPDIR: downloads,
      },
    });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await backend?.dispose();
    server?.close();
    rmSync(dir, { recursive: true, force: true });
  });

  it("finds the update, downloads it with progress and ends once the installer runs", async () => {
    const { page, errors } = await openWindow(browser, backend, "main");
    const found = await invokeIn(page, "plugin:updater|check");
    assert.deepEqual(found, {
      ok: true,
      value: { version: "0.1.2200", currentVersion: "0.1.2122", date: "2026-12-01T10:00:00Z", body: "Faster start." },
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
