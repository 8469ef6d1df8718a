import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { IDBFactory } from "fake-indexeddb";
import type { StartParams } from "../../src/main/dictation/engineFrames";
import {
  type PendingRecording,
  PendingRecordingStore,
  type RetryClient,
  pendingLimits,
  pickEvictions,
} from "../../src/main/dictation/pendingRecordings";
import { FakeClock, settle } from "./support/fakeClock";

const MiB = 1024 * 1024;

function record(id: string, fields: Partial<PendingRecording> = {}): PendingRecording {
  return {
    id,
    wav: new Uint8Array([1, 2, 3, 4]),
    mode: "yiddish",
    createdAt: 1_000,
    durationMs: 900,
    attempts: 0,
    text: "",
    autoRetry: true,
    ...fields,
  };
}

/** Waits, turn by turn, until the check holds (the fake database answers in later turns). */
async function until(check: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 500; i++) {
    if (check()) return;
    await settle();
  }
  assert.fail(`never happened: ${what}`);
}

function setup(options: { user?: string | null; indexedDB?: IDBFactory | undefined } = {}) {
  const clock = new FakeClock();
  const reports: [string, unknown][] = [];
  const lines: string[] = [];
  let user = options.user === undefined ? "user-a" : options.user;
  const store = new PendingRecordingStore({
    indexedDB: "indexedDB" in options ? options.indexedDB : new IDBFactory(),
    currentUserId: () => user,
    timers: clock,
    log: (line) => lines.push(line),
    report: (_error, source, metadata) => reports.push([source, metadata]),
    createObjectURL: (blob) => `blob:${blob.type}:${blob.size}`,
  });
  return { clock, store, reports, lines, signIn: (id: string | null) => (user = id) };
}

describe("eviction order", () => {
  const sizes = (entries: [string, number][]) => new Map(entries);

  test("at 50 records one goes: the oldest without speech, else the oldest given up, else the oldest waiting", () => {
    const fifty = (extra: Partial<PendingRecording>[]) =>
      Array.from({ length: 50 }, (_, i): Pick<PendingRecording, "id" | "status" | "createdAt"> => ({
        id: `r${i}`,
        createdAt: extra[i]?.createdAt ?? 100 + i,
        ...(extra[i]?.status ? { status: extra[i].status } : {}),
      }));
    const cases: [string, Partial<PendingRecording>[], string[]][] = [
      ["all waiting", [], ["r0"]],
      ["one given up, newer", [{}, {}, {}, { status: "failed" }], ["r3"]],
      ["an empty beats a failed", [{}, { status: "failed" }, {}, {}, { status: "empty" }], ["r4"]],
      ["two empties: the older", [{}, { status: "empty", createdAt: 999 }, { status: "empty", createdAt: 500 }], ["r2"]],
    ];
    for (const [name, extra, expected] of cases) {
      const records = fifty(extra);
      assert.deepEqual(pickEvictions(records, sizes(records.map((r) => [r.id, 10])), 10), expected, name);
    }
  });

  test("bytes: records go in order until the new one fits under 200 MiB", () => {
    const records = [
      { id: "old", createdAt: 1 },
      { id: "given-up", createdAt: 5, status: "failed" as const },
      { id: "new", createdAt: 9 },
    ];
    // 195 MiB stored, 10 MiB more: the given-up one (50 MiB) is enough.
    const stored = sizes([
      ["old", 100 * MiB],
      ["given-up", 50 * MiB],
      ["new", 45 * MiB],
    ]);
    assert.deepEqual(pickEvictions(records, stored, 10 * MiB), ["given-up"]);
    assert.deepEqual(pickEvictions(records, stored, 60 * MiB), ["given-up", "old"]);
    assert.deepEqual(pickEvictions(records, stored, 5 * MiB), []);
    // Larger than the whole store may hold: everything goes, and it is still stored.
    assert.deepEqual(pickEvictions(records, stored, 201 * MiB), ["given-up", "old", "new"]);
  });
});

describe("the store", () => {
  test("saves, lists newest first without or with audio, plays, updates and removes", async () => {
    const { store } = setup();
    assert.equal(await store.saveRecording(record("pending-a", { createdAt: 5 })), true);
    assert.equal(await store.saveRecording(record("pending-b", { createdAt: 9, wav: new Uint8Array(100) })), true);
    assert.deepEqual(
      (await store.listRecordings()).map((r) => [r.id, r.wav.length, r.userId]),
      [
        ["pending-b", 100, "user-a"],
        ["pending-a", 4, "user-a"],
      ],
    );
    const info = await store.listRecordingInfo();
    assert.equal("wav" in info[0]!, false);
    assert.equal(await store.recordingAudioUrl("pending-b"), "blob:audio/wav:100");
    assert.equal(await store.recordingAudioUrl("pending-gone"), undefined);
    await store.updateRecording("pending-a", { attempts: 3, status: "failed" });
    await store.updateRecording("pending-gone", { attempts: 3 });
    await store.removeRecording("pending-b");
    const [left] = await store.listRecordings();
    assert.deepEqual([left?.id, left?.attempts, left?.status, left?.mode], ["pending-a", 3, "failed", "yiddish"]);
    assert.equal((await store.listRecordings()).length, 1, "an update of a record that is gone creates nothing");
  });

  test("saving under a stored id replaces it, and it counts toward the cap while evictions are picked", async () => {
    const { store } = setup();
    for (let i = 0; i < 50; i++) await store.saveRecording(record(`r${i}`, { createdAt: 100 + i }));
    await store.saveRecording(record("r7", { createdAt: 500, autoRetry: false }));
    const ids = (await store.listRecordings()).map((r) => r.id);
    // The old r7 held a place while room was made, so the store ends one short.
    assert.equal(ids.length, 49);
    assert.equal(ids.filter((id) => id === "r7").length, 1);
    assert.equal(ids[0], "r7");
    assert.equal(ids.includes("r0"), false, "the store was full, so the oldest went first");
  });

  test("the 51st recording evicts the oldest empty one", async () => {
    const { store } = setup();
    for (let i = 0; i < 50; i++) {
      const status = i === 30 ? "empty" : i === 10 ? "failed" : "pending";
      await store.saveRecording(record(`r${i}`, { createdAt: 100 + i, status }));
    }
    await store.saveRecording(record("r50", { createdAt: 200 }));
    const ids = (await store.listRecordings()).map((r) => r.id);
    assert.equal(ids.length, 50);
    assert.equal(ids.includes("r30"), false);
    assert.equal(ids.includes("r10"), true);
  });

  test("only the signed-in user's recordings are listed, played or retried", async () => {
    const factory = new IDBFactory();
    const a = setup({ indexedDB: factory, user: "user-a" });
    await a.store.saveRecording(record("pending-a"));
    a.signIn("user-b");
    await a.store.saveRecording(record("pending-b"));
    assert.deepEqual((await a.store.listRecordings()).map((r) => r.id), ["pending-b"]);
    assert.equal(await a.store.recordingAudioUrl("pending-a"), undefined);
    a.signIn(null);
    assert.deepEqual(await a.store.listRecordings(), []);
    // Saved again after the sign-out ended its dictation: still the owner's.
    await a.store.saveRecording(record("pending-a", { autoRetry: false }));
    a.signIn("user-a");
    assert.deepEqual((await a.store.listRecordings()).map((r) => [r.id, r.autoRetry]), [["pending-a", false]]);
  });

  test("a database that cannot be opened: saving answers false, lists are empty, each failure reported", async () => {
    const broken = {
      open: () => {
        const request: Partial<IDBOpenDBRequest> & { error: DOMException | null } = { error: null };
        setImmediate(() => {
          const onerror = request.onerror as ((event: Event) => void) | null | undefined;
          onerror?.(new Event("error"));
        });
        return request as IDBOpenDBRequest;
      },
    } as unknown as IDBFactory;
    for (const indexedDB of [broken, undefined]) {
      const { store, reports } = setup({ indexedDB });
      assert.equal(await store.saveRecording(record("pending-x")), false);
      assert.deepEqual(await store.listRecordings(), []);
      assert.equal(await store.recordingAudioUrl("pending-x"), undefined);
      await store.removeRecording("pending-x");
      await store.updateRecording("pending-x", { attempts: 1 });
      assert.deepEqual(reports, [
        ["desktop.pendingRecording.save", { id: "pending-x" }],
        ["desktop.pendingRecording.list", undefined],
        ["desktop.pendingRecording.audioUrl", { id: "pending-x" }],
        ["desktop.pendingRecording.remove", { id: "pending-x" }],
        ["desktop.pendingRecording.update", { id: "pending-x" }],
      ]);
    }
  });
});

// ---------------------------------------------------------------------------

type Step = "ok" | "hang" | { fail: string };
/** A commit step: a final with this text, or a step. */
type CommitStep = Step | { text: string };

/** An engine client that answers as the test scripts it, per recording. */
class ScriptedClient implements RetryClient {
  readonly started: StartParams[] = [];
  readonly sent: [string, number][] = [];
  readonly cancelled: string[] = [];
  private n = 0;
  constructor(
    private readonly start_: Step,
    private readonly commit_: CommitStep,
  ) {}

  start(params: StartParams): Promise<string> {
    this.started.push(params);
    return play(this.start_, `lm-${++this.n}`);
  }
  sendAudio(sessionId: string, wav: Uint8Array): void {
    this.sent.push([sessionId, wav.length]);
  }
  commit(): Promise<{ text: string }> {
    const step = this.commit_;
    return typeof step === "object" && "text" in step ? Promise.resolve(step) : play(step, { text: "a gut vort" });
  }
  cancel(sessionId: string): void {
    this.cancelled.push(sessionId);
  }
}

function play<T>(step: Step, value: T): Promise<T> {
  if (step === "ok") return Promise.resolve(value);
  if (step === "hang") return new Promise<T>(() => undefined);
  return Promise.reject(new Error(step.fail));
}

function retrySetup(client: RetryClient | null, busy: () => boolean = () => false) {
  const s = setup();
  let changes = 0;
  s.store.setRetryContext({
    client: () => client,
    settings: () => ({ asr_model: "Daruzar-Oradave-1.0-di2" }),
    busy,
    onChanged: () => changes++,
  });
  const state = async () =>
    Object.fromEntries((await s.store.listRecordings()).map((r) => [r.id, [r.attempts, r.status ?? "pending"]]));
  return { ...s, changes: () => changes, state };
}

describe("retrying saved recordings", () => {
  test("outcomes of one try of a record at 5 attempts", async () => {
    const deferred = "retry deferred: no connection (pending-1 kept fully retryable, resumes on reconnect)";
    const cases: [string, Step, CommitStep, Record<string, unknown[]>, string | null, string | null][] = [
      // name, start, commit, what the store holds after, the log line, the report
      ["text arrives", "ok", "ok", {}, "\u2713 saved recording transcribed on retry (pending-1)", null],
      ["no speech in it", "ok", { text: "  " }, { "pending-1": [6, "empty"] }, "saved recording produced no text on retry (pending-1); marked empty", null],
      [
        "the engine cannot be reached",
        { fail: "cannot reach the switchboard at wss://x/" },
        "ok",
        { "pending-1": [5, "pending"] },
        "retry deferred: no connection (pending-1 kept fully retryable, resumes on reconnect)",
        null,
      ],
      [
        "out of tokens at the commit",
        "ok",
        { fail: "NOT_ENTITLED: no tokens left" },
        { "pending-1": [5, "pending"] },
        "retry paused: out of tokens (pending-1 kept fully retryable, resumes after a top-up)",
        null,
      ],
      ["another engine error", "ok", { fail: "LLM_FAILED: cleanup" }, { "pending-1": [6, "failed"] }, null, "desktop.pendingRetry"],
      // A drop after the session opened is the network's doing too: the attempt comes back.
      ["the commit times out", "ok", { fail: "timed out waiting for the engine" }, { "pending-1": [5, "pending"] }, deferred, null],
      ["the connection is lost during the commit", "ok", { fail: "switchboard connection lost" }, { "pending-1": [5, "pending"] }, deferred, null],
    ];
    const givenBack = new Set(["the engine cannot be reached", "out of tokens at the commit", "the commit times out", "the connection is lost during the commit"]);
    for (const [name, start, commit, after, line, report] of cases) {
      const client = new ScriptedClient(start, commit);
      const s = retrySetup(client);
      await s.store.saveRecording(record("pending-1", { attempts: 5, mode: "english", wav: new Uint8Array(300) }));
      await s.store.retryPendingRecordings();
      assert.deepEqual(await s.state(), after, name);
      assert.deepEqual(s.lines, line ? [line] : [], name);
      assert.deepEqual(s.reports, report ? [[report, { id: "pending-1", attempts: 6 }]] : [], name);
      assert.deepEqual(client.started, start === "ok" || typeof start === "object" ? [{ mode: "english", model: "yi-whisper-large-v3", client: "desktop" }] : [], name);
      if (start === "ok") {
        assert.deepEqual(client.sent, [["lm-1", 300]], `${name}: the whole WAV as one piece`);
        assert.deepEqual(client.cancelled, typeof commit === "object" && "fail" in commit ? ["lm-1"] : [], name);
      }
      assert.equal(s.changes(), givenBack.has(name) ? 0 : 1, name);
    }
  });

  test("a start that does not answer in 120 s gives the attempt back", async () => {
    const client = new ScriptedClient("hang", "ok");
    const s = retrySetup(client);
    await s.store.saveRecording(record("pending-1", { attempts: 2 }));
    const pass = s.store.retryPendingRecordings();
    await until(() => client.started.length === 1, "the start");
    await s.clock.advance(119_999);
    await s.clock.advance(1);
    await pass;
    assert.deepEqual(await s.state(), { "pending-1": [2, "pending"] });
    assert.deepEqual(s.lines, ["retry deferred: no connection (pending-1 kept fully retryable, resumes on reconnect)"]);
  });

  test("a commit that never answers ends after 240 s and gives the attempt back", async () => {
    const client = new ScriptedClient("ok", "hang");
    const s = retrySetup(client);
    await s.store.saveRecording(record("pending-1", { attempts: 0 }));
    const pass = s.store.retryPendingRecordings();
    await until(() => client.sent.length === 1, "the audio");
    await s.clock.advance(pendingLimits.startMs);
    assert.deepEqual(s.lines, [], "the commit may wait longer than the start");
    await s.clock.advance(pendingLimits.commitMs - pendingLimits.startMs);
    await pass;
    assert.deepEqual(await s.state(), { "pending-1": [0, "pending"] });
    assert.deepEqual(s.lines, ["retry deferred: no connection (pending-1 kept fully retryable, resumes on reconnect)"]);
    assert.deepEqual(s.reports, []);
    assert.deepEqual(client.cancelled, ["lm-1"]);
  });

  test("a recording whose connection drops during every commit keeps its tries, however many passes meet it", async () => {
    const client = new ScriptedClient("ok", { fail: "switchboard connection lost" });
    const s = retrySetup(client);
    await s.store.saveRecording(record("pending-1", { attempts: 0 }));
    for (let pass = 0; pass < 8; pass++) await s.store.retryPendingRecordings();
    assert.equal(client.started.length, 8, "every pass tried it again");
    assert.deepEqual(await s.state(), { "pending-1": [0, "pending"] });
    assert.deepEqual(s.reports, []);
  });

  test("which records a pass tries, and when it stops", async () => {
    const client = new ScriptedClient({ fail: "cannot reach the switchboard at wss://x/" }, "ok");
    const s = retrySetup(client);
    await s.store.saveRecording(record("pending-old", { createdAt: 1 }));
    await s.store.saveRecording(record("pending-new", { createdAt: 3 }));
    await s.store.saveRecording(record("pending-slow", { createdAt: 4, autoRetry: false }));
    await s.store.saveRecording(record("pending-six", { createdAt: 2, attempts: 6 }));
    await s.store.saveRecording(record("pending-empty", { createdAt: 5, status: "empty" }));
    s.signIn("user-b");
    await s.store.saveRecording(record("pending-other", { createdAt: 6 }));
    s.signIn("user-a");
    await s.store.retryPendingRecordings();
    // Newest due first; its connection failure stops the pass before the older one.
    assert.equal(client.started.length, 1);
    assert.deepEqual(await s.state(), {
      "pending-empty": [0, "empty"],
      "pending-slow": [0, "pending"],
      "pending-new": [0, "pending"],
      "pending-six": [6, "failed"],
      "pending-old": [0, "pending"],
    });
    assert.equal(s.changes(), 1, "marking the sixth as failed is a change");
    s.signIn("user-b");
    assert.deepEqual(await s.state(), { "pending-other": [0, "pending"] }, "another user's recording is left alone");
  });

  test("no pass at all without a client, while dictating, or while one runs", async () => {
    const cases: [string, RetryClient | null, boolean][] = [
      ["no client", null, false],
      ["a dictation runs", new ScriptedClient("ok", "ok"), true],
    ];
    for (const [name, client, busy] of cases) {
      const s = retrySetup(client, () => busy);
      await s.store.saveRecording(record("pending-six", { attempts: 6 }));
      await s.store.retryPendingRecordings();
      assert.deepEqual(await s.state(), { "pending-six": [6, "pending"] }, `${name}: not even marked failed`);
      assert.equal(s.changes(), 0, name);
    }

    const hanging = new ScriptedClient("hang", "ok");
    const s = retrySetup(hanging);
    await s.store.saveRecording(record("pending-1"));
    const first = s.store.retryPendingRecordings();
    await until(() => hanging.started.length === 1, "the first pass's start");
    await s.store.retryPendingRecordings();
    assert.equal(hanging.started.length, 1, "a second pass returns at once");
    await s.clock.advance(pendingLimits.startMs);
    await first;
  });

  test("the boot's timer runs a pass every 60 s", async () => {
    const client = new ScriptedClient({ fail: "cannot reach the switchboard at wss://x/" }, "ok");
    const s = retrySetup(client);
    await s.store.saveRecording(record("pending-1"));
    s.store.startRetryTimer();
    s.store.startRetryTimer();
    await s.clock.advance(pendingLimits.passEveryMs - 1);
    assert.equal(client.started.length, 0);
    await s.clock.advance(1);
    await until(() => s.lines.length === 1, "the first pass");
    await s.clock.advance(pendingLimits.passEveryMs);
    await until(() => s.lines.length === 2, "the second pass");
    assert.equal(client.started.length, 2, "one timer, however often it was started");
  });

  test("a dictation that begins stops the pass before the next record", async () => {
    let busy = false;
    const client = new ScriptedClient("ok", "ok");
    const s = retrySetup(client, () => busy);
    client.sendAudio = (id) => {
      client.sent.push([id, 0]);
      busy = true;
    };
    await s.store.saveRecording(record("pending-a", { createdAt: 1 }));
    await s.store.saveRecording(record("pending-b", { createdAt: 2 }));
    await s.store.retryPendingRecordings();
    assert.deepEqual((await s.store.listRecordings()).map((r) => r.id), ["pending-a"]);
  });
});
