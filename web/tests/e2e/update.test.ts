// The update flow and the Diagnostics page in the main window on the running
// binary, signed in against the fake account service, with the fake
// microphone. This build of the backend has no update endpoint, so its
// updater refuses every check: the page must take that as a failed check,
// never as "up to date". No chip appears, the pill hears that no update is
// available, and the Diagnostics version row is amber with the version the
// page runs.

import { strict as assert } from "node:assert";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import type { Browser, Page } from "playwright-core";
import { FakeAccountService, type FakeUser } from "../fakes/accountService";
import { buildPagesFor, recordCommands, servePages, type SentCommand } from "./builtPages";
import { Backend, launchBrowser, makeSpeechWav, openWindow, tempDir } from "./harness";

interface Opened {
  page: Page;
  errors: string[];
  sent: SentCommand[];
  emitted: { event: string; payload: unknown }[];
}

describe("updates and diagnostics on the running binary", () => {
  let service: FakeAccountService;
  let alice: FakeUser;
  let pages: string;
  let backend: Backend;
  let browser: Browser;
  let main: Opened;

  before(async () => {
    service = await FakeAccountService.start();
    const complete = { first_name: "A", last_name: "B", phone_country_code: "+1", phone_number: "5550100" };
    alice = service.addUser("alice@example.org", "alice-password", complete);
    service.setRpc("my_plan_summary", () => [{ plan_id: "studio", plan_name: "Studio", status: "active", meter: "token" }]);
    pages = buildPagesFor(service);
    backend = await Backend.start({ simRoot: tempDir("update-sim") });
    const wav = join(tempDir("update-mic"), "speech.wav");
    makeSpeechWav("Mirevo writes Yiddish every day", wav);
    browser = await launchBrowser({ fakeMicrophoneWav: wav });
    const context = await browser.newContext({ permissions: ["local-network-access", "microphone"] });
    await servePages(context, backend, pages);
    const sent = recordCommands(context);
    const emitted: Opened["emitted"] = [];
    context.on("page", (page) =>
      page.on("websocket", (socket) =>
        socket.on("framesent", ({ payload }) => {
          try {
            const frame = JSON.parse(String(payload)) as { type?: string; event?: string; payload?: unknown };
            if (frame.type === "emit" && frame.event) emitted.push({ event: frame.event, payload: frame.payload });
          } catch {
            // not a frame of ours
          }
        }),
      ),
    );
    const { page, errors } = await openWindow(context, backend, "main");
    await page.waitForSelector("body[data-boot=ready]", { timeout: 20_000 });
    await page.fill("#gateEmail", alice.email);
    await page.fill("#gatePassword", "alice-password");
    await page.click("#gateSubmit");
    await page.waitForFunction(() => document.getElementById("authGate")?.style.display === "none");
    main = { page, errors, sent, emitted };
  });

  after(async () => {
    await browser?.close();
    await backend?.dispose();
    await service?.stop();
  });

  it("a refused check shows no chip, and the pill hears of no update", async () => {
    const checks = () => main.sent.filter((s) => s.cmd === "plugin:updater|check").length;
    assert.ok(checks() >= 1, "the flow checked at its start");
    assert.equal(await main.page.isHidden("#updateChip"), true);
    const updates = main.emitted.filter((e) => e.event === "pill-update").map((e) => e.payload as { available?: unknown });
    assert.ok(updates.length >= 1, "the pill was told of the update state");
    assert.ok(updates.every((u) => u.available === false), JSON.stringify(updates));
  });

  it("Diagnostics: the version row is amber with the running version, never up to date; the key row is green", async () => {
    const page = main.page;
    await page.click("[data-nav=diag]");
    await page.click("#diagRun");
    await page.waitForFunction(() => !(document.getElementById("diagRun") as HTMLButtonElement).disabled && document.getElementById("diagSummary")?.textContent !== "Checking…", null, { timeout: 30_000 });
    const row = (id: string) =>
      page.$eval(`.diag-row[data-check=${id}]`, (r) => [
        (r.querySelector(".diag-dot") as HTMLElement).dataset["status"],
        r.querySelector(".diag-detail")?.textContent,
      ]);
    assert.deepEqual(await row("version"), ["warn", "Couldn't check for updates (you have 0.1.2122)."]);
    assert.deepEqual(await row("hotkey"), ["pass", "Hold Ctrl+Alt · Tap Ctrl+Win is set. (We can't detect clashes with other apps from here.)"]);
    assert.deepEqual((await row("mic"))[0], "pass");
    assert.deepEqual(main.errors.filter((e) => e.startsWith("uncaught")), []);
  });
});
