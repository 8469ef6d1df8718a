// The settings' two copies as the load and save sequences reach them: the
// device's copy in settings.json (through the backend), the user's copy in
// the account service, and the dirty flag in local storage that remembers a
// change of the signed-in user that never reached the server. The flag has
// an owner, the user who made the change; it counts only for that user.

import { normalizeSettings, type AppSettings } from "../shared/definitions";
import type { Report } from "../account/portal";

export const dirtyKey = "lm-settings-dirty";
export const dirtyOwnerKey = "lm-settings-dirty-owner";

export interface CacheRead {
  settings: AppSettings;
  firstRun: boolean;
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

export interface RemoteSettings {
  fetchRemoteSettings(): Promise<AppSettings | null>;
  saveRemoteSettings(settings: AppSettings): Promise<string | null>;
}

export class SettingsUnreadableError extends Error {
  override name = "SettingsUnreadableError";
}

/** True when the JSON texts are equal (key order counts; normalised objects share one order). */
export function settingsEqual(a: AppSettings, b: AppSettings): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

export interface SettingsStoreDeps {
  file: SettingsFile;
  storage: () => KeyValueStorage | null;
  remote: RemoteSettings;
  report: Report;
}

export class SettingsStore {
  readonly reportError: Report;
  private readonly deps: SettingsStoreDeps;
  private owner: string | null = null;
  // Set while settings.json exists but could not be read: it is then never
  // written over, whatever the page saves, until a read succeeds again.
  private unreadable: string | null = null;

  constructor(deps: SettingsStoreDeps) {
    this.deps = deps;
    this.reportError = deps.report;
  }

  /** The e-mail address of the signed-in user (null while signed out): the owner of the dirty flag. */
  setOwner(email: string | null): void {
    this.owner = email;
  }

  async readCache(): Promise<CacheRead> {
    let text: string | null;
    try {
      text = await this.deps.file.load();
    } catch (error) {
      this.unreadable = error instanceof Error ? error.message : String(error);
      throw new SettingsUnreadableError(this.unreadable);
    }
    this.unreadable = null;
    if (text === null) return { settings: normalizeSettings({}), firstRun: true };
    let parsed: unknown = {};
    try {
      parsed = JSON.parse(text);
    } catch (error) {
      this.deps.report(error, "desktop.settingsParse", { bytes: text.length });
    }
    return { settings: normalizeSettings(parsed), firstRun: false };
  }

  async writeCache(settings: AppSettings): Promise<void> {
    if (this.unreadable !== null) {
      throw new SettingsUnreadableError(`settings.json is left as it is, since it could not be read (${this.unreadable})`);
    }
    await this.deps.file.save(JSON.stringify(settings, null, 2));
  }

  readDirty(): boolean {
    try {
      const s = this.storage();
      if (!s || s.getItem(dirtyKey) !== "1") return false;
      const stored = s.getItem(dirtyOwnerKey) ?? "";
      return stored !== "" && this.owner !== null && stored === this.owner;
    } catch {
      return false;
    }
  }

  writeDirty(dirty: boolean): void {
    try {
      const s = this.storage();
      if (!s) return;
      if (dirty) {
        s.setItem(dirtyKey, "1");
        s.setItem(dirtyOwnerKey, this.owner ?? "");
      } else {
        s.removeItem(dirtyKey);
        s.removeItem(dirtyOwnerKey);
      }
    } catch {
      // The flag is a hint for the next load; without storage there is none.
    }
  }

  fetchRemote(): Promise<AppSettings | null> {
    return this.deps.remote.fetchRemoteSettings();
  }

  saveRemote(settings: AppSettings): Promise<string | null> {
    return this.deps.remote.saveRemoteSettings(settings);
  }

  private storage(): KeyValueStorage | null {
    try {
      return this.deps.storage();
    } catch {
      return null;
    }
  }
}
