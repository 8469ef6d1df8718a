// Settings sync between devices through the fake account service, with the
// real client library over real HTTP: each device has its own settings.json,
// local storage and signed-in client, as two computers would.

import { strict as assert } from "node:assert";
import { after, before, describe, it } from "node:test";
import { normalizeSettings, type AppSettings } from "../../src/main/shared/definitions";
import { dirtyKey, SettingsStore, type SettingsFile } from "../../src/main/settings/settingsStore";
import { SettingsSync } from "../../src/main/settings/settingsSync";
import type { FakeUser } from "../fakes/accountService";
import { MemoryStorage } from "./support/accountClients";
import { pageData, startAccountWorld, type AccountWorld } from "./support/accountWorld";

class DeviceFile implements SettingsFile {
  text: string | null = null;
  load(): Promise<string | null> {
    return Promise.resolve(this.text);
  }
  save(json: string): Promise<void> {
    this.text = json;
    return Promise.resolve();
  }
}

async function computer(world: AccountWorld, user: FakeUser | null) {
  const { data, reports } = await pageData(world, user);
  const file = new DeviceFile();
  const storage = new MemoryStorage();
  const store = new SettingsStore({ file, storage: () => storage, remote: data, report: (e, source) => reports.push({ error: e, source, metadata: undefined }) });
  store.setOwner(user?.email ?? null);
  return { sync: new SettingsSync(store), file, storage, reports };
}

describe("settings across devices", () => {
  let world: AccountWorld;
  before(async () => {
    world = await startAccountWorld();
  });
  after(() => world.stop());

  const changed = (base: AppSettings, n: number): AppSettings => ({ ...base, hotkey: `Ctrl+F${n}`, disabled_dictation_apps: [`app-${n}`] });

  it("a change on one of Alice's computers reaches her other one, and nothing of hers reaches Bob", async () => {
    const laptop = await computer(world, world.alice);
    const desktop = await computer(world, world.alice);
    const bobs = await computer(world, world.bob);
    const start = await laptop.sync.load();
    await desktop.sync.load();
    await bobs.sync.load();

    const mine = { ...start.settings, default_mode: "english", triggers: [{ phrase: "my address", block: "<b>1 Main St</b>" }] };
    await laptop.sync.save(mine);
    assert.equal(laptop.storage.getItem(dirtyKey), null, "the server has it");

    const arrived = await desktop.sync.load();
    assert.deepEqual(arrived.settings, normalizeSettings(mine));
    assert.deepEqual(JSON.parse(desktop.file.text ?? "null"), normalizeSettings(mine), "and the other computer's file too");

    const bobSees = await bobs.sync.load();
    assert.deepEqual(bobSees.settings, normalizeSettings({}));
    const records = world.service.rows("settings");
    assert.deepEqual(
      records.map((r) => r["profile_id"]),
      [world.alice.id],
      "Bob's loads wrote nothing of Alice's under his name",
    );
    assert.deepEqual([laptop.reports, desktop.reports, bobs.reports], [[], [], []]);
  });

  it("many saves fired at once leave the newest copy on the server", async () => {
    const laptop = await computer(world, world.alice);
    const { settings } = await laptop.sync.load();
    const saves = [1, 2, 3, 4, 5].map((n) => laptop.sync.save(changed(settings, n)));
    await Promise.all(saves);
    const other = await computer(world, world.alice);
    assert.equal((await other.sync.load()).settings.hotkey, "Ctrl+F5");
    assert.equal(laptop.storage.getItem(dirtyKey), null);
  });

  it("a change made while the server could not be reached is pushed at the next load, not lost", async () => {
    const laptop = await computer(world, world.alice);
    const { settings } = await laptop.sync.load();
    world.service.failNext("POST", "/rest/v1/settings", { status: 400, body: { code: "XX000", message: "try later" } });
    await laptop.sync.save(changed(settings, 7));
    assert.equal(laptop.storage.getItem(dirtyKey), "1");
    assert.deepEqual(laptop.reports.map((r) => r.source), ["desktop.remoteSettingsSave"]);

    assert.equal((await laptop.sync.load()).settings.hotkey, "Ctrl+F7", "the device's change is kept over the server's older copy");
    const other = await computer(world, world.alice);
    assert.equal((await other.sync.load()).settings.hotkey, "Ctrl+F7");
    assert.equal(laptop.storage.getItem(dirtyKey), null);
  });
});
