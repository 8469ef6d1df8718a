import { strict as assert } from "node:assert";
import { describe, it } from "node:test";
import { normalizeSettings, type AppSettings } from "../../src/main/shared/definitions";
import { buildModeRoster, type RosterEntry } from "../../src/main/settings/modeRoster";
import { currentOutputModeKey, OutputMode } from "../../src/main/settings/outputMode";
import { MemoryStorage } from "./support/accountClients";
import { settle } from "./support/fakeClock";
import { FakeMainHost } from "./support/fakeMainHost";

interface Options {
  settings?: Partial<AppSettings>;
  storage?: MemoryStorage | null | "throws";
  roster?: RosterEntry[];
  trayFails?: boolean;
}

function setup(options: Options = {}) {
  const fake = new FakeMainHost();
  const settings = normalizeSettings({ default_mode: "yiddish", ...options.settings });
  const roster = options.roster ?? buildModeRoster([{ id: "custom_notes", label: "Meeting notes" }]);
  const storage = options.storage === undefined ? new MemoryStorage() : options.storage;
  const trays: string[] = [];
  const logs: string[] = [];
  const output = new OutputMode({
    settings: () => settings,
    roster: () => roster,
    storage: () => {
      if (storage === "throws") throw new Error("storage is switched off");
      return storage;
    },
    pushTrayMenu: (s, r, mode) => {
      fake.trail.push("tray");
      trays.push(`${mode} of ${r.length} (default ${s.default_mode})`);
      return options.trayFails ? Promise.reject(new Error("tray missing")) : Promise.resolve();
    },
    host: fake.host,
    log: (line) => logs.push(line),
  });
  return { fake, settings, storage, output, trays, logs };
}

function stored(storage: MemoryStorage | null | "throws"): string | null {
  return storage instanceof MemoryStorage ? storage.getItem(currentOutputModeKey) : null;
}

describe("the momentary output mode", () => {
  // what local storage holds, the mode at start, whether it counts as chosen for now
  const starts: { name: string; storage: () => MemoryStorage | null | "throws"; mode: string; chosen: boolean }[] = [
    { name: "a stored mode", storage: () => withItem("english"), mode: "english", chosen: true },
    { name: "a stored mode the roster no longer holds", storage: () => withItem("custom_gone"), mode: "custom_gone", chosen: true },
    { name: "nothing stored", storage: () => new MemoryStorage(), mode: "yiddish", chosen: false },
    { name: "no local storage", storage: () => null, mode: "yiddish", chosen: false },
    { name: "a storage that throws", storage: () => "throws", mode: "yiddish", chosen: false },
  ];
  for (const start of starts) {
    it(`starts from ${start.name}`, () => {
      const { output } = setup({ storage: start.storage() });
      assert.equal(output.currentOutputMode, start.mode);
      assert.equal(output.outputChosenForNow, start.chosen);
      assert.equal(output.dictationSettings().default_mode, start.mode);
    });
  }

  it("a roster mode becomes the output: stored, tray pushed, then the pill told, then logged", async () => {
    const { fake, output, storage, trays, logs, settings } = setup();
    await output.setCurrentOutput("custom_notes");
    assert.equal(output.currentOutputMode, "custom_notes");
    assert.equal(output.outputChosenForNow, true);
    assert.equal(stored(storage), "custom_notes");
    assert.deepEqual(trays, ["custom_notes of 5 (default yiddish)"]);
    assert.deepEqual(fake.trail, ["tray", "emit pill-mode", "emit pill-mode-roster"]);
    assert.deepEqual(fake.sent("pill-mode"), [{ mode: "custom_notes", short: "MN", label: "Meeting notes" }]);
    assert.deepEqual(logs, ["output -> Meeting notes"]);
    assert.equal(settings.default_mode, "yiddish", "the saved default stays");
    assert.equal(output.dictationSettings().default_mode, "custom_notes");

    const restarted = setup({ storage }).output;
    assert.equal(restarted.currentOutputMode, "custom_notes", "the choice survives a restart");
  });

  it("an id the roster does not hold changes nothing, from the pill or the tray", async () => {
    const { fake, output, storage, trays, logs } = setup();
    await output.listenMenuMode();
    for (const id of ["custom_removed", "", "YIDDISH"]) await output.setCurrentOutput(id);
    fake.fire("menu-mode", "custom_removed");
    fake.fire("menu-mode", 7);
    await settle();
    assert.equal(output.currentOutputMode, "yiddish");
    assert.equal(output.outputChosenForNow, false);
    assert.equal(stored(storage), null);
    assert.deepEqual([trays, fake.emitted, logs], [[], [], []]);
  });

  it("the tray's mode items set the output", async () => {
    const { fake, output } = setup();
    await output.listenMenuMode();
    fake.fire("menu-mode", "english");
    await settle();
    assert.equal(output.currentOutputMode, "english");
    assert.equal(fake.sent("pill-mode-roster").length, 1);
  });

  it("a tray that cannot be updated or a storage that cannot be written still leaves the mode in force", async () => {
    const { fake, output, logs } = setup({ trayFails: true, storage: "throws" });
    await output.setCurrentOutput("english");
    assert.equal(output.currentOutputMode, "english");
    assert.deepEqual(fake.emitted.map(([e]) => e), ["pill-mode", "pill-mode-roster"]);
    assert.deepEqual(logs, ["\u2717 tray menu not updated: tray missing", "output -> English"]);
  });

  it("tells the pill the roster and the keys from the committed settings", () => {
    const { fake, output } = setup({
      settings: { hotkey: "Ctrl+Shift", hotkey_toggle: "", hotkey_paste_last: "", hold_enabled: false, tap_enabled: true },
    });
    output.announcePillMode();
    const [roster] = fake.sent("pill-mode-roster");
    assert.deepEqual(roster, {
      currentMode: "yiddish",
      modes: [
        { id: "yiddish", label: "Yiddish \u2192 Yiddish", short: "YI" },
        { id: "yiddish_mixed", label: "Yiddish + English", short: "Y+E" },
        { id: "yiddish_to_english", label: "Yiddish \u2192 English", short: "Y>E" },
        { id: "english", label: "English", short: "EN" },
        { id: "custom_notes", label: "Meeting notes", short: "MN" },
      ],
      hotkey: "Ctrl+Shift",
      toggle: "Ctrl+Win",
      pasteLast: "",
      holdEnabled: false,
      tapEnabled: true,
      pasteLastEnabled: false,
    });
  });

  it("a stored mode that left the roster is still named as current, with the first entry's look", () => {
    const { fake, output } = setup({ storage: withItem("custom_gone"), settings: { hotkey_paste_last: "Ctrl+Win+V" } });
    output.announcePillMode();
    assert.deepEqual(fake.sent("pill-mode"), [{ mode: "custom_gone", short: "YI", label: "Yiddish \u2192 Yiddish" }]);
    const roster = fake.sent("pill-mode-roster")[0] as { currentMode: string; pasteLast: string; pasteLastEnabled: boolean };
    assert.deepEqual([roster.currentMode, roster.pasteLast, roster.pasteLastEnabled], ["custom_gone", "Ctrl+Win+V", true]);
  });

  it("a Save of a new default replaces the mode chosen for now and forgets it", async () => {
    const { output, settings, storage } = setup();
    await output.setCurrentOutput("english");
    settings.default_mode = "yiddish_to_english";
    output.followDefault();
    assert.equal(output.currentOutputMode, "english", "the device setup leaves a chosen mode alone");
    output.backToDefault();
    assert.deepEqual([output.currentOutputMode, output.outputChosenForNow, stored(storage)], ["yiddish_to_english", false, null]);
    settings.default_mode = "yiddish";
    output.followDefault();
    assert.equal(output.currentOutputMode, "yiddish", "with nothing chosen the default is followed");
  });
});

function withItem(mode: string): MemoryStorage {
  const storage = new MemoryStorage();
  storage.setItem(currentOutputModeKey, mode);
  return storage;
}
