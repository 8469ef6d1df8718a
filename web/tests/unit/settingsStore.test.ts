import { strict as assert } from "node:assert";
import { describe, it } from "node:test";
import { normalizeSettings, type AppSettings } from "../../src/main/shared/definitions";
import {
  dirtyKey,
  dirtyOwnerKey,
  SettingsStore,
  SettingsUnreadableError,
  type RemoteSettings,
  type SettingsFile,
} from "../../src/main/settings/settingsStore";
import { mergeSettings, SettingsSync } from "../../src/main/settings/settingsSync";
import { MemoryStorage } from "./support/accountClients";

const defaults = normalizeSettings({});
const english: AppSettings = { ...defaults, default_mode: "english" };
const tapOff: AppSettings = { ...defaults, tap_enabled: false };

/**
 * settings.json as the backend keeps it: null when absent; `unreadable` makes
 * a read fail; with `hold` each write waits for `releaseOne` before it lands.
 */
class MemoryFile implements SettingsFile {
  writes: string[] = [];
  unreadable: string | null = null;
  hold = false;
  held: (() => void)[] = [];
  constructor(public text: string | null = null) {}
  load(): Promise<string | null> {
    return this.unreadable ? Promise.reject(new Error(this.unreadable)) : Promise.resolve(this.text);
  }
  async save(json: string): Promise<void> {
    this.writes.push(json);
    if (this.hold) await new Promise<void>((resolve) => this.held.push(resolve));
    this.text = json;
  }
  releaseOne(): void {
    this.held.shift()?.();
  }
  get settings(): AppSettings | null {
    return this.text === null ? null : (JSON.parse(this.text) as AppSettings);
  }
}

/** The server copy of one user; each save may be held back to make saves overlap, or fail. */
class MemoryRemote implements RemoteSettings {
  copy: AppSettings | null = null;
  saves: AppSettings[] = [];
  held: (() => void)[] = [];
  hold = false;
  failWith: string | null = null;
  reachable = true;
  fetchRemoteSettings(): Promise<AppSettings | null> {
    return Promise.resolve(this.reachable ? (this.copy ?? defaults) : null);
  }
  async saveRemoteSettings(settings: AppSettings): Promise<string | null> {
    this.saves.push(settings);
    if (this.hold) await new Promise<void>((resolve) => this.held.push(resolve));
    if (this.failWith !== null) return this.failWith;
    this.copy = settings;
    return null;
  }
  releaseOne(): void {
    this.held.shift()?.();
  }
}

function device(options: { file?: MemoryFile; owner?: string | null; storage?: MemoryStorage } = {}) {
  const file = options.file ?? new MemoryFile();
  const storage = options.storage ?? new MemoryStorage();
  const remote = new MemoryRemote();
  const reports: [string, unknown][] = [];
  const store = new SettingsStore({
    file,
    storage: () => storage,
    remote,
    report: (_error, source, metadata) => reports.push([source, metadata]),
  });
  store.setOwner(options.owner === undefined ? "alice@example.com" : options.owner);
  return { file, storage, remote, reports, store, sync: new SettingsSync(store) };
}

const tick = () => new Promise<void>((resolve) => setImmediate(resolve));

describe("mergeSettings", () => {
  // remote, dirty, cache → effective, writeCache, pushRemote, nextDirty
  const rows: [string, AppSettings | null, boolean, AppSettings, [AppSettings, AppSettings | null, AppSettings | null, boolean]][] = [
    ["no server copy, clean", null, false, english, [english, null, null, false]],
    ["no server copy, dirty", null, true, english, [english, null, null, true]],
    ["dirty, equal to the server", { ...english }, true, english, [english, null, null, false]],
    ["dirty, different from the server", tapOff, true, english, [english, null, english, true]],
    ["clean, different from the server", tapOff, false, english, [tapOff, tapOff, null, false]],
    ["clean, equal to the server", { ...english }, false, english, [english, english, null, false]],
  ];
  for (const [name, remote, dirty, cache, [effective, writeCache, pushRemote, nextDirty]] of rows) {
    it(name, () => {
      assert.deepEqual(mergeSettings({ cache, dirty, remote }), { effective, writeCache, pushRemote, nextDirty });
    });
  }

  it("counts key order as a difference (normalised copies share one order)", () => {
    const reordered = Object.fromEntries(Object.entries(english).reverse()) as unknown as AppSettings;
    assert.deepEqual(mergeSettings({ cache: english, dirty: true, remote: reordered }).pushRemote, english);
    assert.equal(mergeSettings({ cache: english, dirty: true, remote: normalizeSettings(reordered) }).pushRemote, null);
  });
});

describe("the dirty flag", () => {
  // stored flag, stored owner, owner in memory → counts
  const rows: [string | null, string | null, string | null, boolean][] = [
    ["1", "alice@example.com", "alice@example.com", true],
    ["1", "alice@example.com", "bob@example.com", false],
    ["1", "", "alice@example.com", false],
    ["1", "", null, false],
    ["1", null, "alice@example.com", false],
    ["0", "alice@example.com", "alice@example.com", false],
    [null, "alice@example.com", "alice@example.com", false],
  ];
  for (const [flag, storedOwner, owner, counts] of rows) {
    it(`flag ${flag}, written by ${storedOwner}, read by ${owner}: ${counts}`, () => {
      const { store, storage } = device({ owner });
      if (flag !== null) storage.setItem(dirtyKey, flag);
      if (storedOwner !== null) storage.setItem(dirtyOwnerKey, storedOwner);
      assert.equal(store.readDirty(), counts);
    });
  }

  it("is written with the owner of the moment (none while signed out) and removed whole", () => {
    const { store, storage } = device({ owner: null });
    store.writeDirty(true);
    assert.deepEqual([...storage.items], [[dirtyKey, "1"], [dirtyOwnerKey, ""]]);
    store.setOwner("alice@example.com");
    assert.equal(store.readDirty(), false, "a flag written while signed out never counts");
    store.writeDirty(false);
    assert.deepEqual([...storage.items], []);
  });

  it("reads a failing storage as clean and ignores a failing write", () => {
    const store = new SettingsStore({
      file: new MemoryFile(),
      storage: () => {
        throw new Error("storage disabled");
      },
      remote: new MemoryRemote(),
      report: () => undefined,
    });
    store.setOwner("alice@example.com");
    store.writeDirty(true);
    assert.equal(store.readDirty(), false);
  });
});

describe("the device copy", () => {
  it("is a first run only when there is no file", async () => {
    const { store } = device();
    assert.deepEqual(await store.readCache(), { settings: defaults, firstRun: true });
  });

  it("reads damaged JSON as the defaults, not a first run, and reports its length", async () => {
    const { store, reports } = device({ file: new MemoryFile("{ nope") });
    assert.deepEqual(await store.readCache(), { settings: defaults, firstRun: false });
    assert.deepEqual(reports, [["desktop.settingsParse", { bytes: 6 }]]);
  });

  it("that cannot be read fails the load with the backend's text and is never written over", async () => {
    const file = new MemoryFile(JSON.stringify(english));
    file.unreadable = "settings.json could not be read: sharing violation";
    const { sync, reports, remote } = device({ file });
    remote.copy = tapOff;
    await assert.rejects(sync.load(), (e: unknown) => e instanceof SettingsUnreadableError && /sharing violation/.test(e.message));
    await sync.save(tapOff);
    assert.deepEqual(file.writes, [], "the user's file stays as it was");
    assert.deepEqual(reports.map(([source]) => source), ["desktop.settingsCacheWrite"]);
    assert.deepEqual(remote.copy, tapOff, "the change still reaches the server");

    // The next good read, the page's own load, lifts the block.
    file.unreadable = null;
    remote.reachable = false;
    await sync.load();
    const later = { ...tapOff, hotkey: "Ctrl+Shift" };
    await sync.save(later);
    assert.deepEqual(file.settings, later, "once it reads again, it is written again");
  });

  it("is written as two-space JSON", async () => {
    const { sync, file } = device();
    await sync.save(english);
    assert.equal(file.text, JSON.stringify(english, null, 2));
  });
});

describe("loading the settings", () => {
  const flagOf = (storage: MemoryStorage) => [storage.getItem(dirtyKey), storage.getItem(dirtyOwnerKey)];

  it("first start, signed out: the defaults, nothing written, no push, no flag", async () => {
    const { sync, file, remote, storage } = device({ owner: null });
    remote.reachable = false;
    assert.deepEqual(await sync.load(), { settings: defaults, firstRun: true });
    assert.deepEqual([file.writes, remote.saves, [...storage.items]], [[], [], []]);
  });

  it("signed in, no server record, clean: the defaults win and overwrite the device copy", async () => {
    const { sync, file, remote } = device({ file: new MemoryFile(JSON.stringify(english)) });
    assert.deepEqual(await sync.load(), { settings: defaults, firstRun: false });
    assert.deepEqual(file.settings, defaults);
    assert.deepEqual(remote.saves, []);
  });

  it("changes saved while signed out never count: the flag goes, the server copy replaces them", async () => {
    const { sync, file, remote, store, storage } = device({ owner: null });
    remote.reachable = false;
    remote.failWith = "not signed in";
    await sync.save(english);
    assert.deepEqual(flagOf(storage), ["1", ""]);
    store.setOwner("alice@example.com");
    remote.reachable = true;
    remote.failWith = null;
    remote.copy = tapOff;
    assert.deepEqual((await sync.load()).settings, tapOff);
    assert.deepEqual([file.settings, flagOf(storage)], [tapOff, [null, null]]);
  });

  it("dirty and equal to the server: the flag is cleared, nothing pushed", async () => {
    const { sync, remote, storage } = device({ file: new MemoryFile(JSON.stringify(english)) });
    storage.setItem(dirtyKey, "1");
    storage.setItem(dirtyOwnerKey, "alice@example.com");
    remote.copy = { ...english };
    assert.deepEqual((await sync.load()).settings, english);
    assert.deepEqual([remote.saves, flagOf(storage)], [[], [null, null]]);
  });

  for (const [outcome, failWith, flag] of [
    ["succeeds", null, [null, null]],
    ["fails", "offline", ["1", "alice@example.com"]],
  ] as const) {
    it(`dirty and different: the device copy stays and is pushed; the push ${outcome}, the flag follows`, async () => {
      const { sync, file, remote, storage } = device({ file: new MemoryFile(JSON.stringify(english)) });
      storage.setItem(dirtyKey, "1");
      storage.setItem(dirtyOwnerKey, "alice@example.com");
      remote.copy = tapOff;
      remote.failWith = failWith;
      assert.deepEqual((await sync.load()).settings, english);
      assert.deepEqual([remote.saves, file.writes, flagOf(storage)], [[english], [], flag]);
    });
  }

  it("a flag of another account is ignored and removed: this user's server copy wins", async () => {
    const { sync, remote, storage } = device({ file: new MemoryFile(JSON.stringify(english)) });
    storage.setItem(dirtyKey, "1");
    storage.setItem(dirtyOwnerKey, "bob@example.com");
    remote.copy = tapOff;
    assert.deepEqual((await sync.load()).settings, tapOff);
    assert.deepEqual([remote.saves, flagOf(storage)], [[], [null, null]]);
  });

  it("server unreachable: the device copy, and a flag that counts keeps its value", async () => {
    const { sync, remote, storage } = device({ file: new MemoryFile(JSON.stringify(english)) });
    storage.setItem(dirtyKey, "1");
    storage.setItem(dirtyOwnerKey, "alice@example.com");
    remote.reachable = false;
    assert.deepEqual((await sync.load()).settings, english);
    assert.deepEqual(flagOf(storage), ["1", "alice@example.com"]);
  });

  it("drops an active style that names none of the styles, and reloads into the live object", async () => {
    const { sync, remote } = device();
    const remoteCopy = { ...english, active_ai_mode_id: "gone" };
    remote.copy = remoteCopy;
    // The object every part of the page holds: it must change in place.
    const live = { ...defaults };
    await sync.reloadInto(live);
    assert.deepEqual([live.default_mode, live.active_ai_mode_id], ["english", ""]);
  });
});

describe("overlapping saves", () => {
  it("never leave the older copy on the server, and only the newest clears the flag", async () => {
    const { sync, remote, storage, file } = device();
    remote.hold = true;
    const first = sync.save(english);
    await tick();
    const second = sync.save(tapOff);
    const third = sync.save({ ...tapOff, hotkey: "Ctrl+Shift" });
    await tick();
    assert.deepEqual(remote.saves, [english], "one write at a time");
    remote.releaseOne();
    await first;
    assert.equal(storage.getItem(dirtyKey), "1", "the first save's success does not clear the flag of newer copies");
    await tick();
    assert.equal(remote.saves.length, 2, "the overtaken second save is skipped");
    remote.releaseOne();
    await Promise.all([second, third]);
    assert.deepEqual(remote.copy, { ...tapOff, hotkey: "Ctrl+Shift" });
    assert.deepEqual(file.settings, { ...tapOff, hotkey: "Ctrl+Shift" });
    assert.equal(storage.getItem(dirtyKey), null);
  });

  it("keep the flag when the newest push fails, even though an older one succeeded", async () => {
    const { sync, remote, storage } = device();
    remote.hold = true;
    const first = sync.save(english);
    await tick();
    const second = sync.save(tapOff);
    remote.releaseOne();
    await first;
    remote.failWith = "offline";
    await tick();
    remote.releaseOne();
    await second;
    assert.deepEqual([remote.copy, storage.getItem(dirtyKey)], [english, "1"]);
  });

  it("a save made while a load runs keeps its flag and lands after the load", async () => {
    const { sync, remote, storage, file } = device();
    remote.copy = english;
    const load = sync.load();
    const save = sync.save(tapOff);
    await Promise.all([load, save]);
    assert.deepEqual([remote.copy, file.settings, storage.getItem(dirtyKey)], [tapOff, tapOff, null]);
  });

  /** Lets every write held so far land, the newest first: two writes in flight may land in either order. */
  const landNewestFirst = async (file: MemoryFile) => {
    await tick();
    file.hold = false;
    for (const land of file.held.splice(0).reverse()) land();
  };

  // The load has read the flag as clean and is writing the server's copy to
  // the device when the user saves: the save's copy lands after it, and the
  // load's "clean" must not take the save's flag away.
  for (const [outcome, failWith, server, flag] of [
    ["reaches the server", null, tapOff, null],
    ["fails", "offline", english, "1"],
  ] as const) {
    it(`a save made while a load writes the server copy lands last; its push ${outcome}, the flag follows it`, async () => {
      const { sync, remote, storage, file } = device({ file: new MemoryFile(JSON.stringify(defaults)) });
      remote.copy = english;
      file.hold = true;
      const load = sync.load();
      while (file.held.length === 0) await tick();
      assert.deepEqual(file.writes.map((w) => JSON.parse(w) as AppSettings), [english], "the load writes the server copy");
      remote.failWith = failWith;
      const save = sync.save(tapOff);
      await landNewestFirst(file);
      await Promise.all([load, save]);
      assert.deepEqual([file.settings, remote.copy, storage.getItem(dirtyKey)], [tapOff, server, flag]);
    });
  }

  it("a load started while a save writes the device copy reads that copy and pushes it", async () => {
    const { sync, remote, storage, file } = device({ file: new MemoryFile(JSON.stringify(defaults)) });
    remote.copy = english;
    remote.failWith = "offline";
    file.hold = true;
    const save = sync.save(tapOff);
    while (file.held.length === 0) await tick();
    remote.failWith = null;
    const load = sync.load();
    await landNewestFirst(file);
    await save;
    assert.deepEqual((await load).settings, tapOff);
    assert.deepEqual([file.settings, remote.copy, storage.getItem(dirtyKey)], [tapOff, tapOff, null]);
  });

  it("a save does not change with the live object the page goes on editing", async () => {
    const { sync, remote } = device();
    const live = { ...defaults, disabled_dictation_apps: ["a"] };
    const saving = sync.save(live);
    live.disabled_dictation_apps.push("b");
    await saving;
    assert.deepEqual(remote.copy?.disabled_dictation_apps, ["a"]);
  });
});
