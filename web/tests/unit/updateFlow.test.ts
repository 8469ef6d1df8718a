// The update flow over a scripted updater, a fake clock and a jsdom chip.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { JSDOM } from "jsdom";
import type { Update } from "../../src/host/updater";
import { chipTexts } from "../../src/main/maintenance/updateChip";
import { UpdateFlow, type UpdateHooks } from "../../src/main/maintenance/updateFlow";
import { decideUpdate, releaseNote, updateTimings, type DecideInput } from "../../src/main/maintenance/updateRules";
import { FakeClock, settle } from "./support/fakeClock";

describe("decideUpdate", () => {
  const base: DecideInput = {
    status: "ready",
    dictating: false,
    flushingOutbox: false,
    windowFocused: false,
    msSinceActivity: 60_000,
    idleThresholdMs: 60_000,
    silentInstallAllowed: true,
    unsavedEdits: false,
  };
  const cases: [string, Partial<DecideInput>, ReturnType<typeof decideUpdate>][] = [
    ["nothing found", { status: "none" }, "noop"],
    ["nothing found, even while dictating", { status: "none", dictating: true }, "noop"],
    ["dictating", { dictating: true }, "wait"],
    ["sending corrections", { flushingOutbox: true }, "wait"],
    ["dictating outranks unsaved edits", { dictating: true, unsavedEdits: true }, "wait"],
    ["idle exactly at the threshold", {}, "install-silent"],
    ["window focused", { windowFocused: true }, "show-prompt"],
    ["active a moment ago", { msSinceActivity: 59_999 }, "show-prompt"],
    ["unsaved settings", { unsavedEdits: true }, "show-prompt"],
    ["automatic install off", { silentInstallAllowed: false }, "show-prompt"],
  ];
  for (const [name, change, expected] of cases) {
    test(`${name}: ${expected}`, () => assert.equal(decideUpdate({ ...base, ...change }), expected));
  }
});

test("a release note that only names the build is no note", () => {
  const cases: [string | null, string | null][] = [
    [null, null],
    ["   ", null],
    ["Mirevo 0.1.2122", null],
    [" mirevo   1.2 ", null],
    ["Mirevo 0.1.2123\nFaster start", "Mirevo 0.1.2123\nFaster start"],
    ["  Fixes the pill  ", "Fixes the pill"],
  ];
  for (const [body, note] of cases) assert.equal(releaseNote(body), note, JSON.stringify(body));
});

interface Published {
  version: string;
  body?: string;
  /** The failures of the next install attempts, in order; then success. */
  failures?: string[];
}

function rig(hookValues: Partial<Record<keyof UpdateHooks, boolean | number>> = {}) {
  const dom = new JSDOM(
    `<div id="updateChip" hidden><span id="updateChipMsg">${chipTexts.initial}</span>` +
      `<button id="updateChipInstall">Install now</button><button id="updateChipLater">Later</button></div>`,
  );
  const doc = dom.window.document;
  const el = (id: string) => doc.getElementById(id) as HTMLElement;
  const clock = new FakeClock();
  const events: string[] = [];
  const faults: { source: string; message: string; metadata?: Record<string, unknown> }[] = [];
  const logs: string[] = [];
  let published: Published | null = null;
  let checkFailure: string | null = null;
  let restartFailure: string | null = null;
  let checks = 0;
  const values: Record<keyof UpdateHooks, boolean | number> = {
    isDictating: false,
    isFlushingOutbox: false,
    windowFocused: true,
    msSinceActivity: 0,
    autoInstall: true,
    hasUnsavedEdits: false,
    ...hookValues,
  };
  const toUpdate = (p: Published): Update => ({
    version: p.version,
    currentVersion: "0.1.2122",
    date: null,
    body: p.body ?? null,
    downloadAndInstall: () => {
      events.push(`install ${p.version}`);
      const failure = p.failures?.shift();
      return failure === undefined ? Promise.resolve() : Promise.reject(new Error(failure));
    },
  });
  const flow = new UpdateFlow({
    check: () => {
      checks += 1;
      if (checkFailure !== null) return Promise.reject(new Error(checkFailure));
      return Promise.resolve(published ? toUpdate(published) : null);
    },
    restart: () => {
      events.push("restart");
      return restartFailure === null ? Promise.resolve() : Promise.reject(new Error(restartFailure));
    },
    chip: {
      chip: el("updateChip"),
      message: el("updateChipMsg"),
      install: el("updateChipInstall"),
      later: el("updateChipLater"),
    },
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    now: clock.now,
    log: (line) => logs.push(line),
    reportFault: (error, source, metadata) =>
      faults.push({ source, message: (error as Error).message, ...(metadata ? { metadata } : {}) }),
  });
  let changes = 0;
  flow.onUpdateChange(() => {
    changes += 1;
  });
  const hooks: UpdateHooks = {
    isDictating: () => values.isDictating as boolean,
    isFlushingOutbox: () => values.isFlushingOutbox as boolean,
    windowFocused: () => values.windowFocused as boolean,
    msSinceActivity: () => values.msSinceActivity as number,
    autoInstall: () => values.autoInstall as boolean,
    hasUnsavedEdits: () => values.hasUnsavedEdits as boolean,
  };
  return {
    flow,
    clock,
    events,
    faults,
    logs,
    values,
    chip: el("updateChip"),
    chipMsg: el("updateChipMsg"),
    chipLater: el("updateChipLater"),
    publish: (p: Published | null) => {
      published = p;
    },
    failChecks: (message: string | null) => {
      checkFailure = message;
    },
    failRestart: (message: string) => {
      restartFailure = message;
    },
    checks: () => checks,
    changes: () => changes,
    start: async () => {
      flow.startUpdateFlow(hooks);
      await settle();
    },
    away: () => {
      values.windowFocused = false;
      values.msSinceActivity = updateTimings.idleThresholdMs;
    },
  };
}

describe("the update flow", () => {
  test("a found update is offered in the chip at the next tick while the user is around; Later keeps that version's chip away, a newer one comes back", async () => {
    const r = rig();
    r.publish({ version: "0.1.2200", body: "Mirevo 0.1.2200" });
    await r.start();
    assert.deepEqual(r.flow.readyUpdate(), { version: "0.1.2200", note: null });
    assert.equal(r.changes(), 1);
    assert.equal(r.chip.hidden, true);
    await r.clock.advance(updateTimings.tickMs);
    assert.equal(r.chip.hidden, false);
    assert.equal(r.chipMsg.textContent, "Mirevo 0.1.2200 is ready to install.");
    r.chipLater.click();
    assert.equal(r.chip.hidden, true);
    await r.clock.advance(updateTimings.tickMs * 20);
    assert.equal(r.chip.hidden, true, "ten minutes of ticks later, still put away");
    assert.deepEqual(r.flow.readyUpdate(), { version: "0.1.2200", note: null }, "still offered on What's new and in the pill");
    r.publish({ version: "0.1.2300" });
    r.flow.checkForUpdateNow();
    await settle();
    await r.clock.advance(updateTimings.tickMs);
    assert.equal(r.chip.hidden, false);
    assert.equal(r.chipMsg.textContent, "Mirevo 0.1.2300 is ready to install.");
    assert.deepEqual(r.events, []);
  });

  test("while the user is away it installs silently and restarts; listeners see readyUpdate turn null", async () => {
    const r = rig();
    r.publish({ version: "0.1.2200" });
    await r.start();
    const seen: unknown[] = [];
    r.flow.onUpdateChange(() => seen.push(r.flow.readyUpdate()));
    r.away();
    await r.clock.advance(updateTimings.tickMs);
    assert.deepEqual(r.events, ["install 0.1.2200", "restart"]);
    assert.deepEqual(seen, [null]);
    assert.equal(r.chip.hidden, true);
  });

  // What keeps a silent install from starting while the user is away.
  const holds: [string, Partial<Record<keyof UpdateHooks, boolean>>, boolean][] = [
    ["a dictation", { isDictating: true }, false],
    ["corrections being sent", { isFlushingOutbox: true }, false],
    ["unsaved settings", { hasUnsavedEdits: true }, true],
    ["automatic install turned off", { autoInstall: false }, true],
  ];
  for (const [name, values, offered] of holds) {
    test(`${name}: no install, ${offered ? "offered in the chip" : "not even offered"}`, async () => {
      const r = rig();
      r.publish({ version: "0.1.2200" });
      await r.start();
      r.away();
      Object.assign(r.values, values);
      await r.clock.advance(updateTimings.tickMs * 3);
      assert.deepEqual(r.events, []);
      assert.equal(r.chip.hidden, !offered);
    });
  }

  test("a version declined with Not now leaves readyUpdate, is never installed silently, and a newer one is offered again", async () => {
    const r = rig();
    r.publish({ version: "0.1.2200" });
    await r.start();
    r.flow.dismissUpdate();
    assert.equal(r.flow.readyUpdate(), null);
    assert.equal(r.changes(), 2);
    await r.clock.advance(updateTimings.tickMs * 4);
    assert.equal(r.chip.hidden, true, "nor offered in the chip while the user is around");
    r.away();
    await r.clock.advance(updateTimings.tickMs * 4);
    assert.deepEqual(r.events, []);
    r.publish({ version: "0.1.2300", body: " Better Yiddish punctuation " });
    r.flow.checkForUpdateNow();
    await settle();
    assert.deepEqual(r.flow.readyUpdate(), { version: "0.1.2300", note: "Better Yiddish punctuation" });
    await r.clock.advance(updateTimings.tickMs);
    assert.deepEqual(r.events, ["install 0.1.2300", "restart"]);
  });

  test("a check that answers the same version, or nothing, notifies nobody and keeps the update", async () => {
    const r = rig();
    r.publish({ version: "0.1.2200" });
    await r.start();
    r.flow.checkForUpdateNow();
    await settle();
    r.publish(null);
    r.flow.checkForUpdateNow();
    await settle();
    assert.equal(r.changes(), 1);
    assert.equal(r.flow.readyUpdate()?.version, "0.1.2200");
  });

  test("a refused check is reported, never taken as up to date, and the periodic check tries again", async () => {
    const r = rig();
    r.failChecks("the updater is not available in this build");
    await r.start();
    assert.deepEqual(
      r.faults.map((f) => [f.source, f.message]),
      [["desktop.updateCheck", "the updater is not available in this build"]],
    );
    assert.equal(r.flow.snapshot().status, "none");
    r.failChecks(null);
    r.publish({ version: "0.1.2200" });
    await r.clock.advance(updateTimings.periodicCheckMs);
    assert.equal(r.flow.readyUpdate()?.version, "0.1.2200");
  });

  test("extra checks while idle: only with automatic install on, the user away and two minutes since the last", async () => {
    const r = rig();
    await r.start();
    assert.equal(r.checks(), 1);
    await r.clock.advance(updateTimings.tickMs * 4); // 2 minutes, but the window has the focus
    assert.equal(r.checks(), 1);
    r.away();
    await r.clock.advance(updateTimings.tickMs);
    assert.equal(r.checks(), 2);
    await r.clock.advance(updateTimings.tickMs * 3); // 90 s since that check
    assert.equal(r.checks(), 2);
    await r.clock.advance(updateTimings.tickMs);
    assert.equal(r.checks(), 3);
    r.values.autoInstall = false;
    await r.clock.advance(updateTimings.periodicCheckMs - updateTimings.tickMs * 9 - 1); // 270 s have passed
    assert.equal(r.checks(), 3);
    await r.clock.advance(1); // the 15-minute check still runs
    assert.equal(r.checks(), 4);
  });

  test("a 404 of the installer is retried after 30 s and 90 s, installing the version that superseded it", async () => {
    const r = rig();
    r.publish({ version: "0.1.2200", failures: ["download failed: HTTP 404 Not Found"] });
    await r.start();
    const install = r.flow.installUpdate();
    await settle();
    assert.deepEqual(r.logs, ["update 0.1.2200 not downloadable yet (404), retrying in 30s"]);
    r.publish({ version: "0.1.2201", failures: ["HTTP status 404"] });
    await r.clock.advance(30_000);
    assert.deepEqual(r.logs.slice(1), [
      "update 0.1.2200 was superseded by 0.1.2201, installing that instead",
      "update 0.1.2201 not downloadable yet (404), retrying in 90s",
    ]);
    await r.clock.advance(89_999);
    assert.deepEqual(r.events, ["install 0.1.2200", "install 0.1.2201"]);
    await r.clock.advance(1);
    await install;
    assert.deepEqual(r.events, ["install 0.1.2200", "install 0.1.2201", "install 0.1.2201", "restart"]);
    assert.deepEqual(r.faults, []);
  });

  test("a third 404 gives up: reported with the attempts, logged, and the next tick offers the update again", async () => {
    const r = rig();
    r.publish({ version: "0.1.2200", failures: ["404", "404", "HTTP 404"] });
    await r.start();
    const install = r.flow.installUpdate();
    await r.clock.advance(120_000);
    await install;
    assert.deepEqual(r.faults, [
      { source: "desktop.updateInstall", message: "HTTP 404", metadata: { version: "0.1.2200", attempts: 3 } },
    ]);
    assert.equal(r.logs.at(-1), "update could not be installed, will try again later");
    assert.equal(r.flow.readyUpdate()?.version, "0.1.2200");
    await r.clock.advance(updateTimings.tickMs);
    assert.equal(r.chip.hidden, false);
  });

  test("another failure gives up at once; 404 inside a longer number is not a 404", async () => {
    const r = rig();
    r.publish({ version: "0.1.2200", failures: ["signature check failed: key 14042"] });
    await r.start();
    await r.flow.installUpdate();
    assert.deepEqual(r.faults.map((f) => f.metadata), [{ version: "0.1.2200", attempts: 1 }]);
    assert.deepEqual(r.logs, ["update could not be installed, will try again later"]);
  });

  test("a restart refused once the installer runs is no failed install: nothing reported, nothing offered again", async () => {
    const r = rig();
    r.publish({ version: "0.1.2200" });
    await r.start();
    r.failRestart("the connection to Mirevo closed");
    await r.flow.installUpdate();
    assert.deepEqual([r.events, r.faults, r.logs], [["install 0.1.2200", "restart"], [], []]);
    assert.equal(r.flow.readyUpdate(), null);
  });

  test("one install at a time; checks and ticks stay out while it runs", async () => {
    const r = rig();
    r.publish({ version: "0.1.2200", failures: ["404"] });
    await r.start();
    const first = r.flow.installUpdate();
    void r.flow.installUpdate();
    r.flow.checkForUpdateNow();
    r.away();
    await r.clock.advance(updateTimings.tickMs - 1);
    assert.deepEqual(r.events, ["install 0.1.2200"]);
    assert.equal(r.checks(), 1);
    await r.clock.advance(1);
    await first;
    assert.deepEqual(r.events, ["install 0.1.2200", "install 0.1.2200", "restart"]);
  });

  test("a listener that throws does not keep the others from hearing", async () => {
    const r = rig();
    r.flow.onUpdateChange(() => {
      throw new Error("broken");
    });
    let heard = 0;
    const stop = r.flow.onUpdateChange(() => (heard += 1));
    r.publish({ version: "0.1.2200" });
    await r.start();
    stop();
    r.flow.dismissUpdate();
    assert.equal(heard, 1);
  });
});
