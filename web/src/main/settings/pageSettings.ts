// The main page's settings, kept in step in two places: the device's copy in
// settings.json (through the backend) and the user's copy in the account
// service. The boot and the settings probe of the page tests both make them
// here, the one way, over their parts:
//
//   settingsStore.ts   the two copies and the dirty flag with its owner
//   settingsSync.ts    the load and save sequences, and the rule that merges the copies

import type { PageHost } from "../../host/event";
import type { Report } from "../account/portal";
import type { AppSettings } from "../shared/definitions";
import { SettingsStore, type CacheRead, type KeyValueStorage, type RemoteSettings, type SettingsFile } from "./settingsStore";
import { SettingsSync } from "./settingsSync";

export interface PageSettingsDeps {
  host: Pick<PageHost<"main">, "invoke">;
  /** The account's copy. */
  remote: RemoteSettings;
  report: Report;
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

function pageStorage(): KeyValueStorage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/**
 * settings.json through the backend, the flag in local storage. One store
 * under both reads: the boot's read of this computer's copy alone, and the
 * load that merges it with the account's copy.
 */
export class PageSettings {
  private readonly store: SettingsStore;
  private readonly sync: SettingsSync;

  constructor(deps: PageSettingsDeps) {
    this.store = new SettingsStore({ file: hostSettingsFile(deps.host), storage: pageStorage, remote: deps.remote, report: deps.report });
    this.sync = new SettingsSync(this.store);
  }

  /** This computer's copy alone. Rejects when settings.json cannot be read. */
  readDeviceSettings(): Promise<CacheRead> {
    return this.store.readCache();
  }

  /** The device's copy merged with the account's. Rejects when settings.json cannot be read. */
  loadSettings(): Promise<CacheRead> {
    return this.sync.load();
  }

  /** The same load after a sign-in, copied key by key into the live object. */
  reloadSettingsInto(live: AppSettings): Promise<CacheRead> {
    return this.sync.reloadInto(live);
  }

  /** The one way the page saves; a failure is reported, never thrown. */
  storeSettings(settings: AppSettings): Promise<void> {
    return this.sync.save(settings);
  }

  /** The signed-in user's e-mail (null while signed out): the owner of the dirty flag. */
  setSettingsOwner(email: string | null): void {
    this.store.setOwner(email);
  }
}
