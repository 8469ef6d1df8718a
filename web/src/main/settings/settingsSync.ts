// The load and save sequences that keep the settings' two copies in step.
// Saves run one after another: a save that a newer one has overtaken before
// it started is skipped (the newer one writes everything it would have), so
// the server never ends up with an older copy, and only the save of the
// newest copy clears the dirty flag. Loads take their turn in the same line.
// A load adopts the server's copy unless the device holds a change of this
// same user that never reached it; then it pushes that change instead.

import type { AppSettings } from "../shared/definitions";
import type { Report } from "../account/portal";
import { settingsEqual, type CacheRead } from "./settingsStore";

/** The seven operations the load and save sequences use (`SettingsStore` has them). */
export interface SyncStore {
  readCache(): Promise<CacheRead>;
  writeCache(settings: AppSettings): Promise<void>;
  readDirty(): boolean;
  writeDirty(dirty: boolean): void;
  fetchRemote(): Promise<AppSettings | null>;
  saveRemote(settings: AppSettings): Promise<string | null>;
  reportError: Report;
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

  constructor(private readonly store: SyncStore) {}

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
