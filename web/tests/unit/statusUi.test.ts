import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { ActivityClock, StatusUi } from "../../src/main/shared/statusUi";

/** Just what the status object touches of an element. */
class FakeElement {
  textContent: string | null = "";
  className = "";
  title = "";
  readonly classes = new Set<string>();
  readonly classList = { add: (c: string) => this.classes.add(c) };
}

function setup(options: { failLog?: boolean; missing?: string[] } = {}) {
  const ids = ["state", "meta", "log", "micRow", "micMsg", "engineBanner", "liveStatus"];
  const elements = new Map(ids.filter((id) => !options.missing?.includes(id)).map((id) => [id, new FakeElement()]));
  const invoked: [string, unknown][] = [];
  const emitted: [string, unknown][] = [];
  const clock = { t: 5_000 };
  const ui = new StatusUi({
    byId: (id) => (elements.get(id) ?? null) as unknown as HTMLElement | null,
    invoke: (cmd, args) => {
      invoked.push([cmd, args]);
      return options.failLog ? Promise.reject(new Error("backend gone")) : Promise.resolve(null);
    },
    emit: (event, payload) => {
      emitted.push([event, payload]);
      return Promise.reject(new Error("no pill"));
    },
    now: () => clock.t,
  });
  return { ui, el: (id: string) => elements.get(id)!, invoked, emitted, clock };
}

describe("status object", () => {
  test("the state chip's class follows the state", () => {
    const { ui, el } = setup();
    for (const [state, cls] of [
      ["listening", "pill listening"],
      ["starting", "pill starting"],
      ["finishing", "pill"],
      ["idle", "pill"],
    ]) {
      ui.setState(state!);
      assert.equal(el("state").textContent, state);
      assert.equal(el("state").className, cls);
    }
  });

  test("the log box keeps the newest line first, cut to 4,000 characters, and feeds debug.log", async () => {
    const { ui, el, invoked } = setup({ failLog: true });
    el("log").textContent = "x".repeat(5000);
    ui.log("newest <b>line</b>");
    assert.ok(el("log").textContent!.startsWith("newest <b>line</b>\nxxx"));
    assert.equal(el("log").textContent!.length, 4000);
    assert.deepEqual(invoked, [["append_log", { line: "newest <b>line</b>" }]]);
    await new Promise((r) => setImmediate(r)); // the failed command is swallowed
  });

  test("the banner: block over notice over engine state", () => {
    const { ui, el, clock } = setup();
    const banner = () => [el("engineBanner").className, el("engineBanner").textContent, el("engineBanner").title];
    ui.setEngine(false, "eu-1");
    assert.deepEqual(banner(), ["banner", "Connecting \u00b7 eu-1", "Connecting to the Yiddish engine."]);
    ui.setEngine(true, "eu-1");
    assert.deepEqual(banner(), ["banner live", "Ready \u00b7 eu-1", "Your voice goes to the Yiddish engine."]);
    ui.setEngineNotice("Waking the engine up\u2026");
    assert.deepEqual(banner(), [
      "banner",
      "Waking the engine up\u2026",
      "The engine is starting up. Your dictation is still waiting, not lost.",
    ]);
    ui.setEntitlementBlock("Out of tokens. Top up to keep going.");
    assert.equal(el("engineBanner").textContent, "Waking the engine up\u2026", "the block shows at the next setEngine");
    ui.setEngine(true, "eu-1");
    assert.deepEqual(banner(), ["banner", "Out of tokens. Top up to keep going.", "Dictation is inactive on this account."]);
    assert.equal(ui.entitlementBlocked(), true);
    clock.t += 29_999;
    assert.equal(ui.entitlementRetryDue(), false);
    clock.t += 1;
    assert.equal(ui.entitlementRetryDue(), true);
    ui.setEntitlementBlock(null);
    assert.equal(ui.entitlementBlocked(), false);
    assert.equal(ui.entitlementRetryDue(), true);
  });

  test("a notice tells the pill once per change, and a result clears it", () => {
    const { ui, el, emitted } = setup();
    ui.setEngineNotice("waking");
    ui.setEngineNotice("waking");
    ui.showResult("the dictated words", "412 ms");
    assert.deepEqual(emitted, [
      ["pill-label", "waking up"],
      ["pill-label", ""],
    ]);
    assert.equal(el("meta").textContent, "412 ms");
  });

  test("missing elements are skipped", () => {
    const { ui, invoked } = setup({ missing: ["state", "log", "micRow", "micMsg", "engineBanner", "meta", "liveStatus"] });
    ui.setState("listening");
    ui.log("still logged");
    ui.micGranted();
    ui.micMessage("m");
    ui.setEngine(true, "x");
    ui.showResult("a", "b");
    ui.liveStatus("s");
    assert.deepEqual(invoked, [["append_log", { line: "still logged" }]]);
  });

  test("microphone row and live status", () => {
    const { ui, el } = setup();
    ui.micGranted();
    ui.micMessage("Microphone access is blocked. Allow it, then try again.");
    ui.liveStatus("connected");
    assert.ok(el("micRow").classes.has("ok"));
    assert.equal(el("micMsg").textContent, "Microphone access is blocked. Allow it, then try again.");
    assert.equal(el("liveStatus").textContent, "connected");
  });
});

describe("activity clock", () => {
  test("measures from the page load, then from the last touch", () => {
    let t = 100;
    const clock = new ActivityClock(() => t);
    t = 400;
    assert.equal(clock.msSinceActivity(), 300);
    clock.touchActivity();
    t = 450;
    assert.equal(clock.msSinceActivity(), 50);
    assert.equal(clock.windowFocused(), false);
    clock.setWindowFocused(true);
    assert.equal(clock.windowFocused(), true);
  });
});
