// The settings kept in step in two places: the device's copy in
// settings.json (through the backend) and the user's copy in the account
// service. A dirty flag in local storage remembers that the device holds a
// change of this same user that never reached the server, so that the next
// load pushes it instead of adopting the server's copy.
//
// Saves run one after another: a save that a newer one has overtaken before
// it started is skipped (the newer one writes everything it would have), so
// the server never ends up with an older copy, and only the save of the
// newest copy clears the dirty flag. Loads take their turn in the same line.

import type { PageHost } from "../../host/event";
import { normalizeSettings, type AppSettings } from "../shared/definitions";
import type { Report } from "../account/portal";

export const dirtyKey = "lm-settings-dirty";
export const dirtyOwnerKey = "lm-settings-dirty-owner";

export interface CacheRead {
  settings: AppSettings;
  firstRun: boolean;
}

/** The seven operations the load and save sequences use. */
export interface SettingsStore {
  readCache(): Promise<CacheRead>;
  writeCache(settings: AppSettings): Promise<void>;
  readDirty(): boolean;
  writeDirty(dirty: boolean): void;
  fetchRemote(): Promise<AppSettings | null>;
  saveRemote(settings: AppSettings): Promise<string | null>;
  reportError: Report;
}

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** The backend's two commands over settings.json. */
export interface SettingsFile {
  /** The file's text, or null when there is none; rejects when the file exists but cannot be read. */
  load(): Promise<string | null>;
  save(json: string): Promise<void>;
}

/** settings.json through the backend's commands. */
function hostSettingsFile(host: Pick<PageHost<"main">, "invoke">): SettingsFile {
  return {
    load: () => host.invoke("load_settings"),
    save: async (json) => {
      await host.invoke("save_settings", { json });
    },
  };
}

export interface RemoteSettings {
  fetchRemoteSettings(): Promise<AppSettings | null>;
  saveRemoteSettings(settings: AppSettings): Promise<string | null>;
}

export class SettingsUnreadableError extends Error {
  override name = "SettingsUnreadableError";
}

export interface OwnedSettingsStore extends SettingsStore {
  /** The e-mail address of the signed-in user (null while signed out): the owner of the dirty flag. */
  setOwner(email: string | null): void;
}

export function createSettingsStore(deps: {
  file: SettingsFile;
  storage: () => KeyValueStorage | null;
  remote: RemoteSettings;
  report: Report;
}): OwnedSettingsStore {
  let owner: string | null = null;
  // Set while settings.json exists but could not be read: it is then never
  // written over, whatever the page saves, until a read succeeds again.
  let unreadable: string | null = null;

  function storage(): KeyValueStorage | null {
    try {
      return deps.storage();
    } catch {
      return null;
    }
  }

  return {
    setOwner(email) {
      owner = email;
    },

    async readCache() {
      let text: string | null;
      try {
        text = await deps.file.load();
      } catch (error) {
        unreadable = error instanceof Error ? error.message : String(error);
        throw new SettingsUnreadableError(unreadable);
      }
      unreadable = null;
      if (text === null) return { settings: normalizeSettings({}), firstRun: true };
      let parsed: unknown = {};
      try {
        parsed = JSON.parse(text);
      } catch (error) {
        deps.report(error, "desktop.settingsParse", { bytes: text.length });
      }
      return { settings: normalizeSettings(parsed), firstRun: false };
    },

    async writeCache(settings) {
      if (unreadable !== null) {
        throw new SettingsUnreadableError(`settings.json is left as it is, since it could not be read (${unreadable})`);
      }
      await deps.file.save(JSON.stringify(settings, null, 2));
    },

    readDirty() {
      try {
        const s = storage();
        if (!s || s.getItem(dirtyKey) !== "1") return false;
        const stored = s.getItem(dirtyOwnerKey) ?? "";
        return stored !== "" && owner !== null && stored === owner;
      } catch {
        return false;
      }
    },

    writeDirty(dirty) {
      try {
        const s = storage();
        if (!s) return;
        if (dirty) {
          s.setItem(dirtyKey, "1");
          s.setItem(dirtyOwnerKey, owner ?? "");
        } else {
          s.removeItem(dirtyKey);
          s.removeItem(dirtyOwnerKey);
        }
      } catch {
        // The flag is a hint for the next load; without storage there is none.
      }
    },

    fetchRemote: () => deps.remote.fetchRemoteSettings(),
    saveRemote: (settings) => deps.remote.saveRemoteSettings(settings),
    reportError: deps.report,
  };
}

/** True when the JSON texts are equal (key order counts; normalised objects share one order). */
export function settingsEqual(a: AppSettings, b: AppSettings): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

export interface MergeInput {
  cache: AppSettings;
  dirty: boolean;
  remote: AppSettings | null;
}

export interface MergeResult {
  effective: AppSettings;
  writeCache: AppSettings | null;
  pushRemote: AppSettings | null;
  nextDirty: boolean;
}

/** The server copy wins unless the device holds a change of this same user that never reached it. */
export function mergeSettings({ cache, dirty, remote }: MergeInput): MergeResult {
  if (remote === null) return { effective: cache, writeCache: null, pushRemote: null, nextDirty: dirty };
  if (!dirty) return { effective: remote, writeCache: remote, pushRemote: null, nextDirty: false };
  if (settingsEqual(cache, remote)) return { effective: cache, writeCache: null, pushRemote: null, nextDirty: false };
  return { effective: cache, writeCache: null, pushRemote: cache, nextDirty: true };
}

function copyOf(settings: AppSettings): AppSettings {
  return JSON.parse(JSON.stringify(settings)) as AppSettings;
}

/**
 * The load and save sequences over one store. The server's copy is written
 * in one line; the device's copy in a line of its own, so that a slow server
 * never holds back the write that survives a crash. A load waits for both.
 */
export class SettingsSync {
  private remoteLine: Promise<unknown> = Promise.resolve();
  private cacheLine: Promise<unknown> = Promise.resolve();
  /** Counts the saves asked for; the newest is the one whose copy must end up everywhere. */
  private newest = 0;

  constructor(private readonly store: SettingsStore) {}

  /** The boot read: the device copy merged with the server copy. Rejects when settings.json cannot be read. */
  load(): Promise<CacheRead> {
    const run = Promise.all([this.remoteLine, this.cacheLine]).then(() => this.loadNow());
    this.remoteLine = this.cacheLine = run.catch(() => undefined);
    return run;
  }

  /** The same read after a sign-in, copied key by key into the live object so every holder sees it. */
  async reloadInto(live: AppSettings): Promise<CacheRead> {
    const result = await this.load();
    Object.assign(live, result.settings);
    return result;
  }

  /**
   * The one way the page saves. Resolves once this copy is written (or a
   * newer one took its place); a failure is reported, never thrown.
   */
  async save(settings: AppSettings): Promise<void> {
    const generation = ++this.newest;
    const copy = copyOf(settings);
    const current = (): boolean => generation === this.newest;
    // First, so that a save cut short at any later point is pushed by the next load.
    this.store.writeDirty(true);
    const cached = this.cacheLine.then(async () => {
      if (!current()) return;
      try {
        await this.store.writeCache(copy);
      } catch (error) {
        this.store.reportError(error, "desktop.settingsCacheWrite");
      }
    });
    const pushed = this.remoteLine.then(async () => {
      if (!current()) return;
      if ((await this.pushRemote(copy)) === null && current()) this.store.writeDirty(false);
    });
    this.cacheLine = cached;
    this.remoteLine = pushed.catch(() => undefined);
    await Promise.all([cached, pushed]);
  }

  /** Null when the server holds the copy, else why not; never throws. */
  private async pushRemote(settings: AppSettings): Promise<string | null> {
    try {
      return await this.store.saveRemote(settings);
    } catch (error) {
      this.store.reportError(error, "desktop.remoteSettingsSave");
      return error instanceof Error ? error.message : String(error);
    }
  }

  private async loadNow(): Promise<CacheRead> {
    const savesBefore = this.newest;
    const { settings: cache, firstRun } = await this.store.readCache();
    const remote = await this.store.fetchRemote();
    const merged = mergeSettings({ cache, dirty: this.store.readDirty(), remote });
    if (merged.writeCache) {
      try {
        await this.store.writeCache(merged.writeCache);
      } catch (error) {
        this.store.reportError(error, "desktop.settingsCacheWrite");
      }
    }
    let nextDirty = merged.nextDirty;
    if (merged.pushRemote) nextDirty = (await this.pushRemote(merged.pushRemote)) !== null;
    // A save asked for while this load ran set the flag for its own copy.
    if (this.newest === savesBefore) this.store.writeDirty(nextDirty);
    const effective = merged.effective;
    if (effective.active_ai_mode_id !== "" && !effective.ai_modes.some((m) => m.id === effective.active_ai_mode_id)) {
      effective.active_ai_mode_id = "";
    }
    return { settings: effective, firstRun };
  }
}

function pageStorage(): KeyValueStorage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/**
 * The main page's settings: settings.json through the backend, the flag in
 * local storage. One store under both reads: the boot's read of this
 * computer's copy alone, and the load that merges it with the account's copy.
 */
export function createPageSettings(host: Pick<PageHost<"main">, "invoke">, remote: RemoteSettings, report: Report) {
  const store = createSettingsStore({ file: hostSettingsFile(host), storage: pageStorage, remote, report });
  const sync = new SettingsSync(store);
  return {
    readDeviceSettings: () => store.readCache(),
    loadSettings: () => sync.load(),
    reloadSettingsInto: (live: AppSettings) => sync.reloadInto(live),
    storeSettings: (settings: AppSettings) => sync.save(settings),
    setSettingsOwner: (email: string | null) => store.setOwner(email),
  };
}
