import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { type ErrorReport, FaultReporter } from "../../src/main/shared/errors";
import {
  type ClientHooks,
  type ConnectionClient,
  EngineConnection,
  type EntitlementAnswer,
  connectionLimits,
  entitlementTexts,
} from "../../src/main/dictation/engineConnection";
import { FakeClock, settle } from "./support/fakeClock";

/** An engine client whose connects the test answers one by one; overlapping calls share one attempt. */
class FakeClient implements ConnectionClient {
  open = false;
  disconnects = 0;
  attempts = 0;
  readonly reports: ErrorReport[] = [];
  readonly corrections: unknown[] = [];
  private pending: { promise: Promise<void>; resolve: () => void; reject: (e: Error) => void } | null = null;

  constructor(
    readonly url: string,
    readonly hooks: ClientHooks,
  ) {}

  connected() {
    return this.open;
  }
  connect(): Promise<void> {
    if (this.open) return Promise.resolve();
    if (!this.pending) {
      this.attempts++;
      let resolve = () => undefined as void;
      let reject = (_e: Error) => undefined as void;
      const promise = new Promise<void>((res, rej) => {
        resolve = res;
        reject = rej;
      });
      this.pending = { promise, resolve, reject };
    }
    return this.pending.promise;
  }
  /** Ends the attempt under way: "open", or the failure's message. */
  answer(outcome: string): void {
    const pending = this.pending;
    assert.ok(pending, "an attempt is under way");
    this.pending = null;
    if (outcome === "open") {
      this.open = true;
      this.hooks.onStatus("connected", "connection");
      pending.resolve();
    } else {
      pending.reject(new Error(outcome));
    }
  }
  disconnect() {
    this.disconnects++;
    this.open = false;
    this.pending?.reject(new Error("switchboard connection lost"));
    this.pending = null;
  }
  reportError(report: ErrorReport) {
    if (this.open) this.reports.push(report);
    return this.open;
  }
  submitCorrection(pair: Record<string, unknown>) {
    if (this.open) this.corrections.push(pair);
    return this.open;
  }
}

const timeout = "cannot reach the switchboard at wss://switchboard.test/ (connect timed out)";

function rig(options: { email?: string | null; signedIn?: boolean; enabled?: boolean } = {}) {
  const clock = new FakeClock();
  const clients: FakeClient[] = [];
  const lines: string[] = [];
  const sent: ErrorReport[] = [];
  const events: string[] = [];
  const banner: [boolean, string][] = [];
  let block: string | null = null;
  let email = options.email === undefined ? "a@example.test" : options.email;
  let signedIn = options.signedIn ?? email !== null;
  const probes: (EntitlementAnswer | null | Error)[] = [];
  // The page's reporter, with its filter of expected failures.
  const reporter = new FaultReporter(clock);
  reporter.setErrorSender((report) => {
    sent.push(report);
    return true;
  });
  const connection = new EngineConnection<FakeClient>({
    liveEngine: { enabled: options.enabled ?? true, url: "wss://switchboard.test/" },
    signedIn: () => signedIn,
    account: { currentUserEmail: () => email, currentAccessToken: () => Promise.resolve(email ? "token" : null) },
    createClient: (url, hooks) => {
      const client = new FakeClient(url, hooks);
      clients.push(client);
      return client;
    },
    probeEntitlement: () => {
      events.push("probe");
      const answer = probes.shift() ?? null;
      return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer);
    },
    timers: clock,
    ui: {
      log: (line) => lines.push(line),
      setEngine: (live, detail) => banner.push([live, detail]),
      liveStatus: (text) => events.push(`status ${text}`),
      setEngineNotice: (text) => events.push(`notice ${String(text)}`),
      setEntitlementBlock: (text) => (block = text),
      entitlementBlocked: () => block !== null,
    },
    dictation: () => ({
      onDelta: (id, seq, text) => events.push(`delta ${id} ${seq} ${text}`),
      onAppend: (id, seq, text) => events.push(`append ${id} ${seq} ${text}`),
      onCancel: () => events.push("cancel"),
    }),
    onNotificationNew: () => events.push("news"),
    sendOutOfTokensNotice: () => events.push("out of tokens notice"),
    refreshOnboarding: () => undefined,
    errors: {
      setErrorSender: (sender) => events.push(`error sender ${sender ? "set" : "cleared"}`),
      flushErrorQueue: () => events.push("flush errors"),
    },
    outbox: {
      setCorrectionSender: () => events.push("correction sender set"),
      flushCorrectionOutbox: () => events.push("flush outbox"),
    },
    retryPendingRecordings: () => {
      events.push("retry");
      return Promise.resolve();
    },
    reportFault: (error, source, metadata) => reporter.reportFault(error, source, metadata),
  });
  const last = () => clients[clients.length - 1]!;
  /** Runs connectEngine with the first attempt answered. */
  const connectWith = async (outcome: string) => {
    const done = connection.connectEngine();
    await settle();
    last().answer(outcome);
    await done;
  };
  /** Runs one reconnect tick with its attempt answered. */
  const tickWith = async (outcome: string) => {
    const done = connection.reconnectTick();
    await settle();
    last().answer(outcome);
    await done;
  };
  return {
    clock,
    connection,
    clients,
    last,
    lines,
    sent,
    events,
    banner,
    block: () => block,
    probes,
    connectWith,
    tickWith,
    signOut: () => {
      email = null;
      signedIn = false;
    },
  };
}

describe("engine connection: failures in a row", () => {
  test("the fifth failed connect is reported once, timeouts included, and makes the engine count as down", async () => {
    const r = rig();
    const reasons: string[] = [];
    await r.connectWith(timeout);
    reasons.push(r.connection.liveEngineReason());
    for (let i = 2; i <= 7; i++) {
      await r.tickWith(i === 3 ? "cannot reach the switchboard at wss://switchboard.test/" : timeout);
      reasons.push(r.connection.liveEngineReason());
    }
    assert.deepEqual(reasons, ["disconnected", "disconnected", "disconnected", "disconnected", "engine_down", "engine_down", "engine_down"]);
    const reports = r.sent.filter((s) => s.source === "desktop.engineConnect");
    assert.equal(reports.length, 1);
    assert.deepEqual(reports[0]!.metadata, { url: "wss://switchboard.test/", consecutiveFailures: 5, lastFailure: "unanswered" });
    // Only connectEngine logs its failures; the ticks do not.
    assert.deepEqual(r.lines, [`\u2717 live engine: ${timeout}`]);
    assert.equal(r.clients.length, 1, "the tick never makes a client");

    await r.tickWith("open");
    assert.equal(r.connection.consecutiveFailures, 0);
    assert.equal(r.connection.pickClient(), r.last());
    assert.equal(r.lines.at(-1), "live engine reconnected");
    // A fresh run of failures is reported again at its fifth (past the
    // reporter's minute of silence for a repeat).
    await r.clock.advance(60_000);
    r.last().open = false;
    for (let i = 0; i < 5; i++) await r.tickWith(timeout);
    assert.equal(r.sent.filter((s) => s.source === "desktop.engineConnect").length, 2);
  });

  test("overlapping ticks that join one attempt count it once", async () => {
    const r = rig();
    await r.connectWith(timeout);
    const ticks = [r.connection.reconnectTick(), r.connection.reconnectTick()];
    await settle();
    assert.equal(r.last().attempts, 2, "one attempt for both ticks");
    r.last().answer(timeout);
    await Promise.all(ticks);
    assert.equal(r.connection.consecutiveFailures, 2);
  });

  test("the timer ticks every 8 s without waiting for a slow attempt", async () => {
    const r = rig();
    await r.connectWith(timeout);
    r.connection.startReconnectTimer();
    await r.clock.advance(connectionLimits.reconnectMs - 1);
    assert.equal(r.last().attempts, 1);
    await r.clock.advance(1);
    assert.equal(r.last().attempts, 2);
    await r.clock.advance(connectionLimits.reconnectMs * 2);
    assert.equal(r.last().attempts, 2, "the ticks joined the attempt still under way");
    r.last().answer("open");
    await r.clock.advance(connectionLimits.reconnectMs);
    assert.equal(r.connection.consecutiveFailures, 0);
  });
});

describe("engine connection: reasons and clients", () => {
  test("each refusal reason, and which client the controller gets", async () => {
    const off = rig({ enabled: false });
    await off.connection.connectEngine();
    assert.equal(off.clients.length, 0);
    assert.deepEqual([off.connection.liveEngineReason(), off.banner.at(-1)], ["engine_off", [false, "live engine off in Settings"]]);

    const signedOut = rig({ email: null });
    await signedOut.connection.connectEngine();
    await signedOut.connection.reconnectTick();
    assert.equal(signedOut.clients.length, 0, "no client without a session");
    assert.deepEqual(signedOut.banner, [
      [false, "engine not connected"],
      [false, "engine not connected"],
    ]);
    assert.equal(signedOut.connection.liveEngineReason(), "signed_out");

    const expired = rig();
    await expired.connectWith("Not Signed In");
    assert.equal(expired.connection.liveEngineReason(), "session_expired");
    assert.equal(expired.connection.clientForReconnect(), null);
    await expired.tickWith("not signed in");
    assert.equal(expired.connection.liveEngineReason(), "session_expired", "a tick does not touch it");
    await expired.tickWith("open");
    assert.equal(expired.connection.liveEngineReason(), "disconnected");
    assert.deepEqual(expired.banner.at(-1), [true, "switchboard.test/"]);
    assert.equal(expired.connection.pickClient(), expired.last());

    const down = rig();
    await down.connectWith(timeout);
    assert.equal(down.connection.pickClient(), null);
    assert.equal(down.connection.clientForReconnect(), down.last(), "the controller may connect it for a press");
  });

  test("a success flushes the error queue and the outbox and starts a retry pass", async () => {
    const r = rig();
    await r.connectWith("open");
    assert.deepEqual(
      r.events.filter((e) => !e.startsWith("status") && !e.startsWith("notice") && e !== "probe"),
      ["error sender set", "correction sender set", "flush errors", "flush outbox", "retry"],
    );
    assert.deepEqual(r.lines, ["engine: connected", "live engine connected (wss://switchboard.test/)"]);
    // The senders reach the current client.
    assert.equal(r.last().reportError({ name: "E", message: "m", source: "s", metadata: {} }), true);
  });

  test("a new client replaces the old one, which is disconnected and no longer heard", async () => {
    const r = rig();
    const first = r.connection.connectEngine();
    await settle();
    const old = r.last();
    const second = r.connection.connectEngine();
    await settle();
    assert.equal(old.disconnects, 1);
    await first;
    assert.equal(r.connection.consecutiveFailures, 0, "the dropped client's failure is not counted");
    old.hooks.onStatus("engine error: NOT_ENTITLED (late)", "engine-error");
    assert.equal(r.block(), null, "the old client's status is ignored");
    r.last().answer("open");
    await second;
    assert.equal(r.connection.pickClient(), r.last());
    r.connection.dropClient();
    assert.equal(r.last().disconnects, 1);
    assert.equal(r.connection.engine, null);
  });

  test("engine statuses: warming, out of tokens, and the controller's streamed text", async () => {
    const r = rig();
    await r.connectWith("open");
    const hooks = r.last().hooks;
    r.events.length = 0;
    hooks.onStatus("warming up", "engine-warming");
    hooks.onStatus("engine error: NOT_ENTITLED (no tokens)", "engine-error");
    hooks.onDelta("lm-1", 2, "a");
    hooks.onAppend("lm-1", 3, "b");
    hooks.onNotificationNew();
    assert.equal(r.block(), "Out of tokens. Top up to keep going.");
    assert.deepEqual(
      r.events.filter((e) => !e.startsWith("status")),
      ["notice warming up", "out of tokens notice", "cancel", "notice null", "delta lm-1 2 a", "append lm-1 3 b", "news"],
    );
  });
});

describe("engine connection: entitlement", () => {
  test("probes at most every 30 s unless forced; answers set or clear the block", async () => {
    const r = rig();
    const cases: [number, boolean, EntitlementAnswer | null | Error, boolean, string | null][] = [
      // advance, force, answer, probed, block after
      [0, false, { allowed: false, reason: "out_of_budget" }, true, entitlementTexts.outOfBudget],
      [29_999, false, { allowed: true }, false, entitlementTexts.outOfBudget],
      [1, false, { allowed: true }, true, null],
      [1_000, true, { allowed: false, reason: "inactive" }, true, entitlementTexts.inactive],
      [0, true, null, true, entitlementTexts.inactive],
      [0, true, new Error("network down"), true, entitlementTexts.inactive],
    ];
    for (const [advance, force, answer, probed, block] of cases) {
      await r.clock.advance(advance);
      r.events.length = 0;
      r.probes.push(answer);
      await r.connection.checkEntitlement(force);
      assert.equal(r.events.includes("probe"), probed, `${advance} ${force}`);
      if (!probed) r.probes.length = 0;
      assert.equal(r.block(), block, `${advance} ${force} ${JSON.stringify(answer)}`);
    }
  });
});
