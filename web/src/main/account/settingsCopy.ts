// The account's copy of the settings in the account service: read normalised
// (the defaults for a user who has none), and replaced whole.

import { normalizeSettings, type AppSettings } from "../shared/definitions";
import { must, type AccountRequests, type Row } from "./accountRequests";

export const notConfiguredText = "supabase not configured";

export interface SettingsCopyDeps {
  requests: Pick<AccountRequests, "configured" | "read" | "write">;
  now: () => number;
}

export class SettingsCopy {
  private readonly deps: SettingsCopyDeps;

  constructor(deps: SettingsCopyDeps) {
    this.deps = deps;
  }

  /** The normalised server copy (the defaults for a user without one), or null. */
  fetchRemoteSettings(): Promise<AppSettings | null> {
    return this.deps.requests.read("desktop.remoteSettingsRead", null, null, async (c, uid) => {
      const row = must<Row | null>(await c.from("settings").select("data").eq("profile_id", uid).maybeSingle());
      return normalizeSettings(row?.["data"]);
    });
  }

  /** Null when the server holds the settings, else the error text. */
  async saveRemoteSettings(settings: AppSettings): Promise<string | null> {
    if (!this.deps.requests.configured) return notConfiguredText;
    return this.deps.requests.write("desktop.remoteSettingsSave", async (c, uid) => {
      must(
        await c
          .from("settings")
          .upsert({ profile_id: uid, data: settings, updated_at: new Date(this.deps.now()).toISOString() }, { onConflict: "profile_id" }),
      );
      return null;
    });
  }
}
