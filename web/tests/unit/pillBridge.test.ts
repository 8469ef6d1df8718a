import { strict as assert } from "node:assert";
import { describe, it } from "node:test";
import { PillBridge } from "../../src/main/bridges/pillBridge";
import { settle } from "./support/fakeClock";
import { FakeMainHost } from "./support/fakeMainHost";

interface Options {
  toggleFails?: boolean;
  installFails?: boolean;
  showFails?: boolean;
  ready?: { version: string } | null;
}

async function setup(options: Options = {}) {
  const fake = new FakeMainHost();
  if (options.showFails) fake.refusals.set("show_main_on_pill_monitor", "no pill monitor");
  const reports: [string, string][] = [];
  const modes: string[] = [];
  let ready = options.ready ?? null;
  let changed: (() => void) | null = null;
  const bridge = new PillBridge({
    host: fake.host,
    output: {
      announcePillMode: () => fake.trail.push("announce"),
      setCurrentOutput: (id) => {
        modes.push(id);
        return Promise.resolve();
      },
    },
    dictation: {
      onTogglePress: () => {
        fake.trail.push("toggle");
        return options.toggleFails ? Promise.reject(new Error("controller broke")) : Promise.resolve();
      },
    },
    updates: {
      readyUpdate: () => ready,
      installUpdate: () => {
        fake.trail.push("install");
        return options.installFails ? Promise.reject(new Error("installer refused")) : Promise.resolve();
      },
      onUpdateChange: (listener) => {
        changed = listener;
        return () => (changed = null);
      },
    },
    touchActivity: () => fake.trail.push("activity"),
    openSettings: () => fake.trail.push("settings page"),
    reportFault: (error, source) => reports.push([source, error instanceof Error ? error.message : String(error)]),
  });
  await bridge.listenControls();
  const updates = await bridge.listenUpdates();
  const setReady = (value: { version: string } | null) => {
    ready = value;
    changed?.();
  };
  return { fake, bridge, reports, modes, setReady, unsubscribe: () => updates[0]?.() };
}

describe("the pill bridge", () => {
  it("answers the pill's ready with the mode and roster", async () => {
    const { fake } = await setup();
    fake.trail.length = 0;
    fake.fire("pill-ready");
    assert.deepEqual(fake.trail, ["announce"]);
  });

  it("a mode row sets the output; a payload that is not an id does not", async () => {
    const { fake, modes } = await setup();
    for (const payload of ["english", null, 3, { id: "english" }, "custom_x"]) fake.fire("pill-set-mode", payload);
    assert.deepEqual(modes, ["english", "custom_x"]);
  });

  it("tells the pill of the update once at start, on every change and when it asks, until unsubscribed", async () => {
    const { fake, setReady, unsubscribe } = await setup();
    setReady({ version: "0.2.0" });
    fake.fire("pill-update-request");
    setReady(null);
    unsubscribe();
    setReady({ version: "0.3.0" });
    assert.deepEqual(fake.sent("pill-update"), [
      { available: false, version: "" },
      { available: true, version: "0.2.0" },
      { available: true, version: "0.2.0" },
      { available: false, version: "" },
    ]);
  });

  // the pill's event, what breaks, what the main page does in order, the report when it breaks
  const actions: { event: string; breaks: keyof Options; trail: string[]; report: [string, string] }[] = [
    // The microphone counts as the tap key, after stamping the activity clock.
    { event: "pill-dictate-toggle", breaks: "toggleFails", trail: ["activity", "toggle"], report: ["desktop.dictationStart", "controller broke"] },
    // The Settings page opens even when the move to the pill's monitor fails.
    {
      event: "pill-open-settings",
      breaks: "showFails",
      trail: ["invoke show_main_on_pill_monitor", "settings page"],
      report: ["desktop.pillOpenSettings", "no pill monitor"],
    },
    { event: "pill-install-update", breaks: "installFails", trail: ["install"], report: ["desktop.pillInstallUpdate", "installer refused"] },
  ];
  for (const action of actions) {
    for (const broken of [false, true]) {
      it(`${action.event}${broken ? ", failing," : ""} runs ${action.trail.join(", then ")}`, async () => {
        const { fake, reports } = await setup({ [action.breaks]: broken, ready: { version: "0.2.0" } });
        fake.trail.length = 0;
        fake.fire(action.event);
        await settle();
        assert.deepEqual(fake.trail, action.trail);
        assert.deepEqual(reports, broken ? [action.report] : []);
      });
    }
  }
});
