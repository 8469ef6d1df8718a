// What the pages hold of an account after it signs out: History with its
// fresh local rows, the clipboard panel's dictations, the scratchpad and the
// output mode chosen for now. A second account signing in on the same
// window must find none of the first one's words, even when a read started
// for the first account answers after the sign-out.

process.env.TZ = "America/New_York";

import { strict as assert } from "node:assert";
import { describe, it } from "node:test";
import type { HistoryRow } from "../../src/main/account/accountData";
import { ClipboardBridge } from "../../src/main/bridges/clipboardBridge";
import { HistoryCard, historyTexts } from "../../src/main/history/history";
import { builtinRoster } from "../../src/main/settings/modeRoster";
import { OutputMode, currentOutputModeKey } from "../../src/main/settings/outputMode";
import { normalizeSettings } from "../../src/main/shared/definitions";
import { ScratchpadPage, scratchpadKey } from "../../src/main/history/scratchpad";
import { FakeClock, settle } from "./support/fakeClock";
import { deferred } from "./support/dictationRig";
import { FakeMainHost } from "./support/fakeMainHost";
import { listPage } from "./support/listFixture";
import { BootRig } from "./support/bootRig";

const ADA = "\u05D0\u05B7\u05D3\u05D0\u05B8\u05BC\u05E1 \u05D5\u05D5\u05F2\u05E0\u05D8";
const BOB = "\u05D1\u05D0\u05B8\u05D1\u05E1 \u05E7\u05D0\u05B8\u05E4\u05BC";

function row(id: string, text: string): HistoryRow {
  return { id, text, created_at: "2026-12-16T14:00:00Z", mode: "yiddish", duration_ms: 1000, session_id: null, audio_bucket: null, audio_path: null };
}

const live = (sessionId: string, text: string) => ({ sessionId, text, mode: "yiddish", at: 0, durationMs: 2500 });

const done = () => Promise.resolve();
const nothingSaved = { recordingAudioUrl: () => Promise.resolve(undefined), updateRecording: done, removeRecording: done, retryPendingRecordings: done };

/** The History card over an account service whose user and rows the test changes, one read held when asked. */
function historyOf() {
  const page = listPage("<input id=historySearch><button id=historyRefresh>Refresh</button><div id=historyList></div>");
  const account = { email: "ada@example.org" as string | null, rows: [row("a1", ADA)], hold: null as Promise<void> | null };
  const history = new HistoryCard({
    ...page,
    listHistory: async () => {
      const rows = account.rows.map((r) => ({ ...r }));
      if (account.hold) await account.hold;
      return rows;
    },
    editHistoryText: () => Promise.resolve(null),
    historyAudioUrl: () => Promise.resolve(null),
    setHistoryArchived: () => Promise.resolve(null),
    currentUserEmail: () => Promise.resolve(account.email),
    // No saved recordings: this account's History is its dictations alone.
    recordings: { ...nothingSaved, listRecordingInfo: () => Promise.resolve([]), revokeAudioUrl: () => undefined },
    emitRecorded: () => Promise.resolve(),
  });
  history.wireHistory();
  const shown = () => page.byId("historyList").textContent ?? "";
  return { page, account, history, shown };
}

describe("History at sign-out", () => {
  it("the first account's rows and its fresh dictation are gone, and the next account's load brings none of them back", async () => {
    const h = historyOf();
    await h.history.loadHistory();
    h.history.recordLocalDictation(live("s-ada", `${ADA} ${ADA}`));
    assert.match(h.shown(), new RegExp(ADA));

    h.account.email = null;
    h.history.resetHistory();
    assert.deepEqual(h.page.lines("historyList"), [historyTexts.signedOut]);

    h.account.email = "bob@example.org";
    h.account.rows = [row("b1", BOB)];
    await h.history.loadHistory();
    assert.deepEqual(h.history.rows().map((r) => r.id), ["b1"]);
    assert.ok(!h.shown().includes(ADA), h.shown());
  });

  it("a read for the first account that answers after the sign-out lands nowhere", async () => {
    const h = historyOf();
    const held = deferred<void>();
    h.account.hold = held.promise;
    const load = h.history.loadHistory();
    await settle();
    h.account.email = null;
    h.history.resetHistory();
    held.resolve();
    await load;
    assert.deepEqual(h.history.rows(), []);
    assert.deepEqual(h.page.lines("historyList"), [historyTexts.signedOut]);
  });
});

describe("the clipboard panel's dictations at sign-out", () => {
  it("the panel is sent an empty list at once, and a history read still under way for the first account is dropped", async () => {
    const fake = new FakeMainHost();
    const read = deferred<HistoryRow[] | null>();
    const bridge = new ClipboardBridge({
      host: fake.host,
      history: { listHistory: () => read.promise, editHistoryText: () => Promise.resolve(null), deleteHistoryRow: () => Promise.resolve(null) },
      timers: new FakeClock(),
      reportFault: () => undefined,
    });
    await bridge.listen();
    fake.fire("dictation-recorded", { id: "local-lm-1", text: ADA, created_at: "2026-12-16T14:00:00Z", mode: "yiddish", session_id: "lm-1" });
    fake.fire("clipboard-request-dictations", {});
    await settle();
    await bridge.forgetAccount();
    read.resolve([row("a1", ADA)]);
    await settle();
    const lists = fake.sent("clipboard-dictations") as { id: string }[][];
    assert.deepEqual(lists.at(-1), [], "the last list the panel got is empty");
    assert.deepEqual(bridge.panelDictations, []);
  });
});

describe("the scratchpad and the output mode at sign-out", () => {
  it("the pad's text goes from the page and from storage, and the pad no longer takes dictations", () => {
    const page = listPage('<textarea id=scratchPad></textarea><input id=scratchArm type=checkbox><span id=scratchState></span>');
    const stored = new Map<string, string>([[scratchpadKey, ADA]]);
    const pad = new ScratchpadPage({ ...page, storage: { getItem: (k) => stored.get(k) ?? null, setItem: (k, v) => void stored.set(k, v) } });
    pad.initScratchpad();
    pad.setScratchpadArmed(true);
    assert.equal(page.byId<HTMLTextAreaElement>("scratchPad").value, ADA);
    pad.clearScratchpad();
    assert.deepEqual([page.byId<HTMLTextAreaElement>("scratchPad").value, stored.get(scratchpadKey), pad.isScratchpadArmed()], ["", "", false]);
  });

  it("the mode chosen for now gives way to the default, here, in storage and in the tray", async () => {
    const fake = new FakeMainHost();
    const stored = new Map<string, string>([[currentOutputModeKey, "english"]]);
    const menus: string[] = [];
    const settings = normalizeSettings({ default_mode: "yiddish" });
    const output = new OutputMode({
      settings: () => settings,
      roster: () => builtinRoster,
      storage: () => ({ getItem: (k) => stored.get(k) ?? null, setItem: (k, v) => void stored.set(k, v), removeItem: (k) => void stored.delete(k) }),
      pushTrayMenu: (_s, _r, mode) => {
        menus.push(mode);
        return Promise.resolve();
      },
      host: fake.host,
      log: () => undefined,
    });
    assert.equal(output.dictationSettings().default_mode, "english");
    output.backToDefault();
    await output.pushTrayMenu();
    assert.deepEqual([output.dictationSettings().default_mode, output.outputChosenForNow, stored.has(currentOutputModeKey)], ["yiddish", false, false]);
    assert.deepEqual(menus, ["yiddish"]);
  });
});

describe("the window's sign-out reset", () => {
  it("reaches every page, empties the panel's list and puts the output back to the default, in the tray and the pill", async () => {
    const rig = new BootRig({ email: "ada@example.org", swept: true, settings: { default_mode: "yiddish" } });
    rig.stored.set(currentOutputModeKey, "english");
    await rig.run();
    rig.steps.length = 0;
    rig.boot.ctx.forgetAccount();
    await settle();
    assert.deepEqual(rig.steps.slice(0, 3), ["forgetAccountPages", "emit clipboard-dictations []", "setup_menu yiddish"]);
    assert.ok(rig.steps.some((s) => s.startsWith('emit pill-mode {"mode":"yiddish"')), rig.steps.join("\n"));
    assert.equal(rig.stored.has(currentOutputModeKey), false);
  });
});
