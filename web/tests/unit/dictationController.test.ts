import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { FakeClient, Rig, deferred } from "./support/dictationRig";

const hebrew = "\u05E9\u05DC\u05D5\u05DD";
const heb2 = "\u05D0\u05D9\u05DA";

/** A dictation that has started, spoken one piece and been released; its commit waits. */
async function dictateUntilCommit(rig: Rig, trigger: "hold" | "toggle" = "hold", heldMs = 1000): Promise<string> {
  await rig.press(trigger);
  rig.capture.piece(800);
  await rig.releaseAndDrain(trigger, heldMs);
  const id = rig.live.started.at(-1)!.id;
  assert.ok(rig.live.commits.has(id), "the release committed the session");
  return id;
}

describe("press and release", () => {
  test("a hold shorter than 300 ms is dropped, 300 ms or more is committed", async () => {
    for (const [heldMs, committed] of [
      [299, false],
      [300, true],
    ] as const) {
      const rig = new Rig();
      await rig.press("hold");
      await rig.release("hold", heldMs);
      await rig.clock.advance(250);
      const id = rig.live.started[0]!.id;
      assert.equal(rig.live.commits.has(id), committed, `held ${heldMs}`);
      if (!committed) {
        assert.ok(rig.logs.includes("tap 299ms, cancelled"));
        assert.deepEqual(rig.live.cancelled, [id]);
        assert.equal(rig.ctl.busy, false);
        assert.deepEqual(rig.states, ["starting", "listening", "idle"]);
      } else {
        assert.equal(rig.ctl.currentPhase, "finishing");
      }
    }
  });

  test("a hold release during a tap dictation changes nothing; a tap during a hold dictation ends it", async () => {
    const tap = new Rig();
    await tap.press("toggle");
    await tap.release("hold", 2000);
    await tap.clock.advance(250);
    assert.equal(tap.ctl.currentPhase, "listening");
    assert.equal(tap.live.commits.size, 0);
    void tap.ctl.onTogglePress();
    await tap.clock.advance(250);
    assert.equal(tap.live.commits.size, 1);

    const hold = new Rig();
    await hold.press("hold");
    await hold.clock.advance(1000);
    void hold.ctl.onTogglePress();
    await hold.clock.advance(250);
    assert.equal(hold.live.commits.size, 1, "the tap ended the hold dictation like a release");
  });

  test("the hold is timed at the release, not when a late session answers", async () => {
    const rig = new Rig();
    rig.live.startGate = deferred<void>();
    await rig.press("hold");
    await rig.release("hold", 100);
    await rig.clock.advance(900);
    rig.live.startGate.resolve();
    await rig.clock.advance(250);
    const id = rig.live.started[0]!.id;
    assert.ok(rig.logs.includes("tap 100ms, cancelled"), rig.logs.join("\n"));
    assert.deepEqual([rig.live.commits.has(id), rig.live.cancelled], [false, [id]]);
    assert.equal(rig.ctl.busy, false);
  });

  test("a second press while listening is ignored", async () => {
    const rig = new Rig();
    await rig.press("hold");
    await rig.press("toggle");
    assert.equal(rig.live.started.length, 1);
    assert.equal(rig.events("pill-queued").length, 0);
  });

  test("the session parameters come from the settings of the press", async () => {
    const rig = new Rig({ settings: { default_mode: "english", asr_model: "yi-whisper-large-v3", active_ai_mode_id: "formal" } });
    await rig.press();
    assert.deepEqual(rig.live.started[0]!.params, {
      mode: "english",
      model: rig.live.started[0]!.params.model,
      client: "desktop",
      aiModeId: "formal",
    });
    const plain = new Rig();
    await plain.press();
    assert.equal("aiModeId" in plain.live.started[0]!.params, false);
  });
});

describe("queueing", () => {
  test("presses while finishing: the later trigger starts once the result has landed and idle was sent", async () => {
    const rig = new Rig();
    const id = await dictateUntilCommit(rig);
    await rig.press("hold");
    await rig.press("toggle");
    assert.equal(rig.events("pill-queued").length, 2);
    assert.equal(rig.live.started.length, 1);
    rig.live.final(id, "hello");
    await rig.clock.advance(0);
    assert.equal(rig.live.started.length, 2, "the queued press started a dictation");
    const idleAt = rig.calls.findIndex(([n, p]) => n === "set_tray_state" && p === "idle");
    const startingAt = rig.calls.findLastIndex(([n, p]) => n === "pill-state" && p === "starting");
    assert.ok(idleAt >= 0 && idleAt < startingAt, "idle was sent before the queued dictation started");
    // The queued press was a tap: a hold release does not end it.
    await rig.release("hold", 2000);
    assert.equal(rig.ctl.currentPhase, "listening");
  });

  test("a queued hold released early is dropped; a queued tap survives a hold release", async () => {
    for (const [queued, startsAgain] of [
      ["hold", false],
      ["toggle", true],
    ] as const) {
      const rig = new Rig();
      const id = await dictateUntilCommit(rig);
      await rig.press(queued);
      await rig.release("hold");
      assert.equal(rig.logs.includes("queued hold released early, dropped"), !startsAgain);
      rig.live.final(id, "hello");
      await rig.clock.advance(0);
      assert.equal(rig.live.started.length, startsAgain ? 2 : 1, queued);
    }
  });

  test("Escape drops the queued press, while finishing and while idle", async () => {
    const rig = new Rig();
    const id = await dictateUntilCommit(rig);
    await rig.press("toggle");
    await rig.cancel();
    assert.equal(rig.ctl.busy, false);
    rig.live.final(id, "late");
    await rig.clock.advance(10);
    assert.equal(rig.live.started.length, 1);
    const logged = rig.logs.length;
    await rig.cancel();
    assert.equal(rig.logs.length, logged, "Escape while idle logs nothing");
  });
});

/** A controller whose out-of-tokens block was set `ms` ago. */
function blockedFor(ms: number): Rig {
  const rig = new Rig();
  rig.statusUi.setEntitlementBlock("Out of tokens. Top up to keep going.");
  rig.clock.t += ms;
  return rig;
}

describe("gates", () => {
  const portal = { text: "Out of tokens. Top up to keep going.", linkLabel: "Upgrade my plan", url: "https://portal.example/plan" };
  const cases: {
    name: string;
    rig: () => Rig;
    starts: boolean;
    log?: string;
    result?: string;
    notices: unknown[];
  }[] = [
    {
      name: "app switched off",
      rig: () => new Rig({ settings: { app_disabled: true } }),
      starts: false,
      log: "Mirevo is off, turn it back on in Settings",
      notices: [{ text: "Mirevo is paused. Turn it back on in Settings.", linkLabel: "Open Settings", action: "settings" }],
    },
    {
      name: "signed out",
      rig: () => new Rig({ client: null, reason: "signed_out", reconnect: new FakeClient() }),
      starts: false,
      log: "dictation blocked: signed_out",
      result: "You are signed out. Sign in to dictate.",
      notices: [{ text: "You are signed out. Sign in to dictate.", linkLabel: "Sign in", action: "settings" }],
    },
    {
      name: "engine off",
      rig: () => new Rig({ client: null, reason: "engine_off" }),
      starts: false,
      log: "dictation blocked: engine_off",
      notices: [{ text: "The live engine is turned off." }],
    },
    {
      name: "disconnected without a client to reconnect",
      rig: () => new Rig({ client: null, reason: "disconnected" }),
      starts: false,
      log: "dictation blocked: disconnected",
      notices: [{ text: "Reconnecting\u2026", linkLabel: "Open Mirevo", action: "settings" }],
    },
    {
      name: "socket closed while signed in: reconnect on demand",
      rig: () => new Rig({ client: null, reason: "disconnected", reconnect: new FakeClient() }),
      starts: true,
      log: "engine socket down, reconnecting on demand for this press (reason disconnected)",
      notices: [],
    },
    {
      name: "out of tokens, block set 10 s ago",
      rig: () => blockedFor(10_000),
      starts: false,
      log: "press refused: out of tokens (card shown, next probe within 30s)",
      notices: [portal],
    },
    {
      name: "out of tokens, block set 31 s ago: a probe",
      rig: () => blockedFor(31_000),
      starts: true,
      notices: [portal],
    },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const rig = c.rig();
      await rig.press();
      const client = rig.client ?? rig.reconnect;
      assert.equal((client?.started.length ?? 0) > 0, c.starts);
      assert.equal(rig.ctl.busy, c.starts);
      if (c.log) assert.ok(rig.logs.includes(c.log), rig.logs.join("\n"));
      if (c.result) assert.deepEqual(rig.results, [c.result]);
      assert.deepEqual(rig.events("pill-notice"), c.notices);
      if (!c.starts) assert.deepEqual(rig.events("pill-state"), []);
    });
  }

  test("a delivered result clears the out-of-tokens block", async () => {
    const rig = blockedFor(31_000);
    const id = await dictateUntilCommit(rig);
    rig.live.final(id, "hello");
    await rig.clock.advance(0);
    assert.equal(rig.statusUi.entitlementBlocked(), false);
  });
});

describe("start", () => {
  test("pieces cut before the session exists reach it first, in capture order", async () => {
    const rig = new Rig();
    rig.live.startGate = deferred<void>();
    await rig.press();
    rig.capture.piece(600);
    rig.capture.piece(700);
    assert.deepEqual(rig.live.sent, []);
    rig.live.startGate.resolve();
    await rig.clock.advance(0);
    rig.capture.piece(800);
    assert.deepEqual(rig.live.sent, [
      ["lm-s1", 600],
      ["lm-s1", 700],
      ["lm-s1", 800],
    ]);
    assert.ok(rig.logs.includes("piece buffered \u00b7 600ms audio (session pending)"));
    assert.ok(rig.logs.includes("flushed 2 buffered piece(s) into the session"));
    assert.ok(rig.logs.includes("piece sent \u00b7 800ms audio"));
  });

  test("the first audio block shows listening and the tray; its log line gives the timings", async () => {
    const rig = new Rig();
    rig.live.startGate = deferred<void>();
    await rig.press();
    assert.deepEqual(rig.events("pill-state"), ["starting", "listening"]);
    assert.deepEqual(rig.events("set_tray_state"), ["listening"]);
    assert.ok(rig.logs.includes("press\u2192capturing 0ms (mic open 0ms, session pending)"), rig.logs.join("\n"));
    assert.deepEqual(rig.events("pill-level"), [0.1]);
  });

  test("no audio within 700 ms of the microphone opening: reopened cold, once", async () => {
    const rig = new Rig();
    rig.capture.audioAtOnce = false;
    await rig.press();
    await rig.clock.advance(699);
    assert.equal(rig.capture.reopens, 0);
    await rig.clock.advance(1);
    assert.equal(rig.capture.reopens, 1);
    assert.ok(rig.logs.includes("no capture 700ms after start; re-opening the mic cold"));
    await rig.clock.advance(5000);
    assert.equal(rig.capture.reopens, 1);

    // A dictation cancelled while the watchdog waits does not hold up the next press's microphone.
    const next = new Rig();
    next.capture.audioAtOnce = false;
    await next.press();
    await next.cancel();
    await next.press();
    assert.equal(next.capture.starts, 2);
    await next.clock.advance(700);
    assert.equal(next.capture.reopens, 1, "only the new dictation's watchdog reopened");
  });

  test("a loopback input beside a real microphone: a persistent notice at most once a minute", async () => {
    const inputs = [
      { deviceId: "a", label: "Stereo Mix (Realtek)" },
      { deviceId: "b", label: "Microphone (USB)" },
    ];
    const rig = new Rig({ inputs });
    rig.capture.label = "Stereo Mix (Realtek)";
    const loopback = {
      text: "You\u2019re recording your computer\u2019s sound, not your voice. Choose your microphone in Settings.",
      linkLabel: "Choose microphone",
      action: "settings",
      persist: true,
    };
    for (const [afterMs, warned] of [
      [0, 1],
      [60_000, 1],
      [1, 2],
    ] as const) {
      rig.clock.t += afterMs;
      await rig.press("toggle");
      assert.equal(rig.ctl.currentPhase, "listening", "the dictation goes on");
      assert.equal(rig.events("pill-notice").length, warned);
      await rig.cancel();
    }
    assert.deepEqual(rig.events("pill-notice")[0], loopback);
  });

  test("a fallback to the default microphone and soft speech rescued from the raw capture are told", async () => {
    const rig = new Rig();
    rig.capture.usedFallbackDevice = true;
    rig.capture.rawFallback = true;
    await dictateUntilCommit(rig, "hold", 900);
    assert.deepEqual(rig.micMessages, ["Your chosen microphone isn\u2019t available, using the default one."]);
    assert.ok(rig.logs.includes("chosen mic unavailable \u2192 fell back to the default"));
    assert.deepEqual(rig.faults, [
      {
        source: "desktop.captureRawFallback",
        message: "pause-cutter dropped a soft utterance; raw audio rescued",
        metadata: { peakRms: 0.012, heldMs: 900 },
      },
    ]);
  });

  test("only loopback inputs: refused with the loopback notice, not reported", async () => {
    const rig = new Rig({ inputs: [{ deviceId: "a", label: "Stereo Mix (Realtek)" }] });
    rig.capture.label = "Stereo Mix (Realtek)";
    await rig.press();
    assert.equal(rig.ctl.busy, false);
    assert.deepEqual(rig.notices(), [
      "No real microphone found. Only 'Stereo Mix' is available, and it records your computer's sound, not your voice. Plug in a mic.",
    ]);
    assert.deepEqual(rig.faults, []);
    assert.ok(rig.logs.includes("\u2717 dictation refused: only a loopback available (Stereo Mix (Realtek))"));
  });

  test("start failures: microphone kinds and a session that cannot open", async () => {
    const micError = (name: string) => Object.assign(new Error("the device said no"), { name });
    const cases = [
      { name: "permission", fail: micError("NotAllowedError"), notice: "Open Settings", reported: false },
      { name: "busy device", fail: micError("NotReadableError"), notice: "Choose microphone", reported: true },
    ];
    for (const c of cases) {
      const rig = new Rig();
      rig.capture.startFailure = c.fail;
      await rig.press();
      assert.equal(rig.ctl.busy, false, c.name);
      assert.equal((rig.events("pill-notice")[0] as { linkLabel: string }).linkLabel, c.notice);
      assert.equal(rig.faults.length, c.reported ? 1 : 0, c.name);
      assert.equal(rig.micMessages.length, 1);
    }

    // The session fails after speech was captured: the recording is saved for a retry.
    const rig = new Rig();
    rig.live.startGate = deferred<void>();
    await rig.press();
    rig.capture.piece(900);
    rig.live.startFailure = new Error("cannot reach the switchboard at wss://engine.example");
    rig.live.startGate.resolve();
    await rig.clock.advance(0);
    assert.equal(rig.ctl.busy, false);
    assert.deepEqual(rig.notices(), ["Saved your recording. It will transcribe when the connection is back."]);
    const [record] = [...rig.saved.values()];
    assert.ok(record && record.autoRetry && record.id.startsWith("pending-"));
    assert.deepEqual(rig.faults.map((f) => [f.source, (f.metadata as { saveResult: string }).saveResult]), [
      ["desktop.dictationStart", "saved"],
    ]);
  });
});

describe("streaming and the final", () => {
  type Step = [seq: number, text: string];
  // `field`: what was typed in all ends as the final's typed form, as if it had come at once.
  const cases: { name: string; appends: Step[]; final: string; typed: string[]; pasteLast: string; log?: string; field?: true }[] = [
    { name: "nothing streamed", appends: [], final: "one two", typed: ["one two"], pasteLast: "one two" },
    {
      name: "streamed, the final goes on",
      appends: [
        [1, "one"],
        [2, "two"],
      ],
      final: "one two three",
      typed: ["one", " two", " three"],
      pasteLast: "one two three",
    },
    {
      name: "streamed, the final is the same",
      appends: [
        [1, "one"],
        [2, "two"],
      ],
      final: "one two",
      typed: ["one", " two"],
      pasteLast: "one two",
    },
    {
      name: "streamed, the final diverged",
      appends: [
        [1, "one"],
        [2, "two"],
      ],
      final: "won two",
      typed: ["one", " two"],
      pasteLast: "won two",
      log: "append: final diverged from streamed prefix; kept streamed text, full result in History",
    },
    {
      name: "a repeated or older seq is ignored",
      appends: [
        [1, "one"],
        [2, "two"],
        [2, "again"],
        [1, "old"],
      ],
      final: "one two three",
      typed: ["one", " two", " three"],
      pasteLast: "one two three",
    },
    {
      name: "a missing piece stops streaming, no hole is left",
      appends: [
        [1, "one"],
        [3, "three"],
        [2, "two"],
      ],
      final: "one two three",
      typed: ["one", " two three"],
      pasteLast: "one two three",
    },
    {
      name: "a Hebrew piece then a Latin piece: the rest waits for the final",
      appends: [
        [1, hebrew],
        [2, "Mirevo"],
        [3, heb2],
      ],
      final: `${hebrew} Mirevo ${heb2}`,
      typed: [hebrew, ` \u2066Mirevo\u2069 ${heb2}`],
      pasteLast: `${hebrew} \u2066Mirevo\u2069 ${heb2}`,
      log: "append: accumulation would be mixed-script; switching to the atomic final",
      field: true,
    },
    {
      name: "streamed Yiddish, then a final that goes on with a name and a time",
      appends: [[1, hebrew]],
      final: `${hebrew} Mirevo 12:30 ${heb2}.`,
      typed: [hebrew, ` \u2066Mirevo 12:30\u2069 ${heb2}.`],
      pasteLast: `${hebrew} \u2066Mirevo 12:30\u2069 ${heb2}.`,
      field: true,
    },
    {
      name: "a piece that is itself mixed stops streaming",
      appends: [
        [1, "one"],
        [2, `two ${hebrew}`],
        [3, "three"],
      ],
      final: `one two ${hebrew} three`,
      // "one" was typed bare before the final was known to be mixed; the rest is isolated.
      typed: ["one", ` \u2066two\u2069 ${hebrew} \u2066three\u2069`],
      pasteLast: `\u2066one two\u2069 ${hebrew} \u2066three\u2069`,
    },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const rig = new Rig();
      await rig.press();
      for (const [seq, text] of c.appends) rig.ctl.onAppend("lm-s1", seq, text);
      rig.ctl.onAppend("lm-other", 9, "another session");
      await rig.releaseAndDrain();
      rig.live.final("lm-s1", c.final);
      await rig.clock.advance(0);
      assert.deepEqual(rig.injected(), c.typed);
      assert.equal(rig.pasteLast.kept(), c.pasteLast);
      if (c.field) assert.equal(rig.injected().join(""), c.pasteLast, "the field holds the typed form");
      if (c.log) assert.ok(rig.logs.includes(c.log), rig.logs.join("\n"));
      assert.equal(rig.ctl.busy, false);
    });
  }

  test("the rest of the final waits until every streamed piece is typed", async () => {
    const rig = new Rig();
    rig.injectMs = 2_000;
    await rig.press();
    rig.ctl.onAppend("lm-s1", 1, "one");
    rig.ctl.onAppend("lm-s1", 2, "two");
    await rig.releaseAndDrain("hold", 500);
    // "one" is still being typed and "two" waits behind it.
    rig.live.final("lm-s1", "one two three");
    await rig.clock.advance(0);
    assert.deepEqual(rig.injected(), ["one"]);
    await rig.clock.advance(6_000);
    assert.deepEqual(rig.injected(), ["one", " two", " three"]);
    assert.equal(rig.ctl.busy, false);
  });

  test("a whole mixed final is typed with isolates and the result is recorded", async () => {
    const rig = new Rig();
    const id = await dictateUntilCommit(rig, "hold", 1200);
    rig.ctl.onDelta(id, 1, "live text");
    rig.ctl.onDelta(id, 1, "stale");
    rig.clock.t += 300;
    rig.live.final(id, `${hebrew} Mirevo 12:30.`, { timing: { asr_ms: 200, llm_ms: 100, overhead_ms: 20 } });
    await rig.clock.advance(0);
    assert.deepEqual(rig.injected(), [`${hebrew} \u2066Mirevo 12:30\u2069.`]);
    assert.deepEqual(rig.events("pill-delta"), ["live text"]);
    assert.deepEqual(rig.results, ["held 1200ms \u00b7 landed in 300ms \u00b7 LIVE"]);
    assert.ok(rig.logs.includes("\u2713 LIVE: injected 20 chars in 300ms (engine 420ms [asr 200ms \u00b7 llm 100ms \u00b7 overhead 20ms])"));
    assert.deepEqual(rig.sessions, [
      { sessionId: id, text: `${hebrew} Mirevo 12:30.`, mode: "yiddish_mixed", at: rig.clock.t, durationMs: 1500 },
    ]);
    assert.equal(rig.saved.size, 0, "the eager copy was removed after the good result");
    assert.deepEqual(rig.removed, [`pending-${id}`]);
    assert.ok(rig.logs.includes("eager disk copy removed - transcription confirmed"));
    assert.deepEqual(rig.events("set_tray_state"), ["listening", "idle"]);
    assert.deepEqual(rig.events("pill-state"), ["starting", "listening", "finishing", "idle"]);
  });

  test("the mode of the press is kept though the momentary mode changes", async () => {
    const rig = new Rig();
    const id = await dictateUntilCommit(rig);
    rig.settings = { ...rig.settings, default_mode: "english" };
    rig.live.fail(id, "switchboard connection lost");
    await rig.clock.advance(0);
    assert.equal(rig.sessions.length, 0);
    assert.equal(rig.saved.get(`pending-${id}`)?.mode, "yiddish_mixed");
  });

  test("a streamed piece that failed to type holds the final back", async () => {
    const rig = new Rig();
    await rig.press();
    rig.injectFailure = "focus lost";
    rig.ctl.onAppend("lm-s1", 1, "one");
    await rig.clock.advance(0);
    rig.injectFailure = null;
    await rig.releaseAndDrain();
    rig.live.final("lm-s1", "one two");
    await rig.clock.advance(0);
    assert.deepEqual(rig.injected(), ["one"]);
    assert.equal(rig.pasteLast.kept(), "one two");
    assert.equal(rig.events("pill-queued").length, 1);
    assert.match(rig.results[0]!, /^ready after 0s, kept in History instead of typing over your work$/);
  });

  test("a failed typing of the final keeps the text for paste-last and records it", async () => {
    const rig = new Rig();
    const id = await dictateUntilCommit(rig);
    rig.injectFailure = "the target window went away";
    rig.live.final(id, "hello there");
    await rig.clock.advance(0);
    assert.equal(rig.pasteLast.kept(), "hello there");
    assert.equal(rig.sessions.length, 1);
    assert.equal(rig.saved.size, 0, "no copy is left for a retry that would transcribe it again");
    assert.match(rig.results[0]!, /Couldn’t type the text \(the target window went away\)\. Press the paste-last key/);
    assert.deepEqual(rig.faults.map((f) => f.source), ["desktop.dictationInject"]);
    assert.equal(rig.ctl.busy, false);
  });

  test("voice triggers and the scratchpad take the whole final; nothing streams", async () => {
    const rig = new Rig({ triggers: [{ phrase: "my address", block: "12 Main St" }] });
    await rig.press();
    rig.ctl.onAppend("lm-s1", 1, "my");
    await rig.releaseAndDrain();
    rig.live.final("lm-s1", "My  address.");
    await rig.clock.advance(0);
    assert.deepEqual(rig.injected(), ["12 Main St"]);
    assert.ok(rig.logs.includes("voice trigger expanded"));
    assert.equal(rig.sessions[0]!.text, "My  address.", "the result holds the text as received");

    const pad = new Rig();
    pad.scratchpadArmed = true;
    await pad.press();
    pad.ctl.onAppend("lm-s1", 1, "note");
    await pad.releaseAndDrain();
    pad.live.final("lm-s1", "note this");
    await pad.clock.advance(0);
    assert.deepEqual(pad.injected(), []);
    assert.deepEqual(pad.scratchpad, ["note this"]);
    assert.equal(pad.pasteLast.kept(), "");
  });
});

describe("commit failures", () => {
  const cases: {
    name: string;
    message: string;
    audio: boolean;
    result: string;
    saved?: { autoRetry: boolean };
    reported: boolean;
    notice?: string;
  }[] = [
    {
      name: "timeout",
      message: "timed out waiting for the engine",
      audio: true,
      result: "This took too long. Your recording is saved in History, check there before trying again.",
      saved: { autoRetry: false },
      reported: true,
    },
    {
      name: "lost connection",
      message: "switchboard connection lost",
      audio: true,
      result: "Saved your recording. It will transcribe when the connection is back.",
      saved: { autoRetry: true },
      reported: true,
    },
    { name: "no speech", message: "no speech captured", audio: false, result: "no speech captured", reported: false },
    {
      name: "out of tokens",
      message: "NOT_ENTITLED: no tokens left",
      audio: false,
      result: "Out of tokens. Top up to keep going.",
      reported: false,
      notice: "Out of tokens. Top up to keep going.",
    },
    {
      name: "other engine error without audio",
      message: "RATE_LIMITED: slow down",
      audio: false,
      result: "Too many requests right now, please wait a few seconds and try again.",
      reported: true,
    },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const rig = new Rig();
      await rig.press();
      if (c.audio) rig.capture.piece(900);
      await rig.releaseAndDrain();
      rig.live.fail("lm-s1", c.message);
      await rig.clock.advance(0);
      assert.deepEqual(rig.results, [c.result]);
      const record = rig.saved.get("pending-lm-s1");
      assert.deepEqual(record ? { autoRetry: record.autoRetry } : undefined, c.saved);
      assert.equal(rig.saved.size, c.saved ? 1 : 0, "one record: the save replaced the eager copy");
      assert.deepEqual(rig.faults.map((f) => f.source), c.reported ? ["desktop.dictationCommit"] : []);
      assert.deepEqual(rig.notices(), c.notice ? [c.notice] : []);
      assert.equal(rig.statusUi.entitlementBlocked(), c.notice !== undefined);
      assert.ok(rig.logs.includes(`\u2717 ${c.message}`));
      assert.equal(rig.ctl.busy, false);
      assert.equal(rig.events("set_tray_state").at(-1), "idle");
    });
  }

  test("a failed save is said on the result line and in a notice", async () => {
    const rig = new Rig();
    rig.saveWorks = false;
    await rig.press();
    rig.capture.piece(900);
    await rig.releaseAndDrain();
    rig.live.fail("lm-s1", "switchboard connection lost");
    await rig.clock.advance(0);
    const storage = "Couldn\u2019t save this recording, storage is unavailable on this device.";
    assert.deepEqual(rig.results, [storage]);
    assert.deepEqual(rig.notices(), [storage]);
  });
});

describe("cancel", () => {
  test("cancel during the start, then an immediate press: the old start never takes over", async () => {
    const rig = new Rig();
    rig.live.startGate = deferred<void>();
    await rig.press();
    await rig.cancel();
    assert.equal(rig.ctl.busy, false);
    const oldGate = rig.live.startGate;
    rig.live.startGate = null;
    await rig.press();
    assert.equal(rig.ctl.currentPhase, "listening");
    oldGate.resolve();
    await rig.clock.advance(0);
    assert.deepEqual(rig.live.cancelled, ["lm-s1"], "the cancelled start's session was cancelled when it answered");
    rig.capture.piece(700);
    assert.deepEqual(rig.live.sent, [["lm-s2", 700]]);
    await rig.releaseAndDrain();
    assert.ok(rig.live.commits.has("lm-s2"));
    assert.ok(!rig.live.commits.has("lm-s1"));
  });

  test("a press while a cancelled start is still opening the microphone waits for it", async () => {
    const rig = new Rig();
    rig.capture.gate = deferred<void>();
    await rig.press();
    await rig.cancel();
    await rig.press();
    assert.equal(rig.capture.starts, 1, "the second start waits for the first to settle");
    rig.capture.gate.resolve();
    await rig.clock.advance(0);
    assert.equal(rig.capture.starts, 2);
    assert.equal(rig.capture.running, true, "the new dictation keeps its microphone");
    assert.equal(rig.ctl.currentPhase, "listening");
  });

  test("cancel during the drain: nothing is saved, committed or typed", async () => {
    const rig = new Rig();
    await rig.press();
    rig.capture.piece(900);
    await rig.release("hold", 1000);
    await rig.clock.advance(100);
    await rig.cancel();
    await rig.clock.advance(500);
    assert.deepEqual(rig.live.cancelled, ["lm-s1"]);
    assert.equal(rig.live.commits.size, 0);
    assert.equal(rig.saved.size, 0);
    assert.deepEqual(rig.injected(), []);
    assert.equal(rig.ctl.busy, false);
  });

  test("cancel while waiting for the final: the late answer changes nothing, the eager copy goes", async () => {
    const rig = new Rig();
    const first = await dictateUntilCommit(rig);
    assert.equal(rig.saved.size, 1, "the eager copy");
    await rig.cancel();
    assert.equal(rig.ctl.busy, false);
    assert.equal(rig.saved.size, 0, "the eager copy was removed");
    const removals = rig.logs.filter((line) => line.startsWith("eager disk copy removed"));
    assert.deepEqual(removals, ["eager disk copy removed - dictation cancelled"], "nothing was transcribed");
    await rig.press("toggle");
    rig.ctl.onAppend("lm-s2", 1, "new");
    await rig.clock.advance(0);
    rig.live.final(first, "old text");
    await rig.clock.advance(0);
    assert.equal(rig.ctl.currentPhase, "listening", "the newer dictation was not returned to idle");
    assert.deepEqual(rig.injected(), ["new"]);
    assert.equal(rig.sessions.length, 0);
    await rig.releaseAndDrain("toggle");
    rig.live.final("lm-s2", "new words");
    await rig.clock.advance(0);
    assert.deepEqual(rig.injected(), ["new", " words"], "the newer dictation's streamed text was kept");
  });

  test("an out-of-tokens engine error blocks, sends the notice and cancels the dictation", async () => {
    const rig = new Rig();
    await rig.press();
    await rig.ctl.onEntitlementError();
    assert.equal(rig.ctl.busy, false);
    assert.deepEqual(rig.live.cancelled, ["lm-s1"]);
    assert.equal(rig.statusUi.entitlementBlocked(), true);
    assert.deepEqual(rig.events("pill-notice"), [
      { text: "Out of tokens. Top up to keep going.", linkLabel: "Upgrade my plan", url: "https://portal.example/plan" },
    ]);
  });

  test("a failed idle tray state is reported and idle goes on", async () => {
    const rig = new Rig();
    rig.trayFailure = "tray gone";
    await rig.press();
    await rig.cancel();
    assert.equal(rig.ctl.busy, false);
    assert.deepEqual(rig.faults.map((f) => [f.source, f.metadata]), [["desktop.trayState", { state: "idle" }]]);
  });
});

describe("release without a session, test paste and say a word", () => {
  test("a say-a-word dictation ended before its session answered is saved", async () => {
    const rig = new Rig();
    rig.live.startGate = deferred<void>();
    const started = rig.ctl.startSayWord();
    await rig.clock.advance(0);
    assert.equal(rig.ctl.currentPhase, "listening");
    assert.equal(rig.capture.starts, 0, "the session comes first");
    rig.live.startGate.resolve();
    await started;
    rig.capture.piece(500);
    assert.deepEqual(rig.live.sent, [["lm-s1", 500]]);
    const finishing = rig.ctl.finishSayWord();
    await rig.clock.advance(250);
    rig.live.final("lm-s1", "word");
    assert.deepEqual(await finishing, { text: "word", latencyMs: 420 });
    assert.deepEqual(rig.injected(), []);
    assert.equal(rig.ctl.busy, false);
    await assert.rejects(rig.ctl.finishSayWord(), /^Error: Not recording\.$/);
  });

  test("say a word refuses when busy, off or without an engine", async () => {
    const busy = new Rig();
    await busy.press();
    await assert.rejects(busy.ctl.startSayWord(), /Mirevo is busy with another dictation\./);
    await assert.rejects(new Rig({ settings: { app_disabled: true } }).ctl.startSayWord(), /Mirevo is off/);
    await assert.rejects(new Rig({ client: null, reason: "signed_out" }).ctl.startSayWord(), /You are signed out/);
  });

  test("a tap that ends a say-a-word dictation before its session answered: no session, nothing committed", async () => {
    const rig = new Rig();
    rig.live.startGate = deferred<void>();
    const started = rig.ctl.startSayWord();
    await rig.clock.advance(0);
    void rig.ctl.onTogglePress();
    await rig.clock.advance(250);
    assert.equal(rig.ctl.busy, false);
    assert.deepEqual(rig.faults.map((f) => [f.source, f.message]), [
      ["desktop.dictationNoSession.saved", "dictation released with no session (engine likely still warming); recording none"],
    ]);
    rig.live.startGate.resolve();
    await assert.rejects(started, /Not recording\./);
    assert.deepEqual(rig.live.cancelled, ["lm-s1"], "the session that answered late was cancelled");
    assert.equal(rig.capture.starts, 0);
  });

  test("test paste: types the test text when idle, answers false while a dictation runs", async () => {
    const rig = new Rig();
    const pasted = rig.ctl.testPaste();
    await rig.clock.advance(2999);
    assert.deepEqual(rig.injected(), []);
    await rig.clock.advance(1);
    assert.equal(await pasted, true);
    assert.deepEqual(rig.injected(), ["Mirevo test paste works."]);
    assert.equal(rig.pasteLast.kept(), "Mirevo test paste works.");
    assert.deepEqual(rig.results, ["test paste"]);
    await rig.press();
    assert.equal(await rig.ctl.testPaste(0), false);
    assert.equal(rig.injected().length, 1);

    const failing = new Rig();
    failing.injectFailure = "no worker";
    assert.equal(await failing.ctl.testPaste(0), false);
    assert.ok(failing.logs.includes("\u2717 test paste: no worker"));
    assert.deepEqual(failing.faults.map((f) => f.source), ["desktop.testPaste"]);
  });

  test("paste-last types the kept text again and again; nothing kept answers false", async () => {
    const rig = new Rig();
    assert.equal(await rig.pasteLast.paste(), false);
    const id = await dictateUntilCommit(rig);
    rig.live.final(id, `${hebrew} OK`);
    await rig.clock.advance(0);
    assert.equal(await rig.pasteLast.paste(), true);
    assert.equal(await rig.pasteLast.paste(), true);
    assert.deepEqual(rig.injected(), Array(3).fill(`${hebrew} \u2066OK\u2069`));
  });

  test("paste-last keeps the last dictation that said something: an empty or blank final leaves it", async () => {
    const rig = new Rig();
    const id = await dictateUntilCommit(rig);
    rig.live.final(id, "hello there");
    await rig.clock.advance(0);
    for (const blank of ["", "  \n "]) {
      const next = await dictateUntilCommit(rig);
      rig.live.final(next, blank);
      await rig.clock.advance(0);
      assert.equal(rig.ctl.busy, false);
      assert.equal(rig.pasteLast.kept(), "hello there", JSON.stringify(blank));
    }
    rig.calls.length = 0;
    assert.equal(await rig.pasteLast.paste(), true);
    assert.deepEqual(rig.injected(), ["hello there"]);
  });

  test("the warm microphone opens only when idle and warm_mic is on", async () => {
    const rig = new Rig({ settings: { input_device_id: "mic-1" } });
    await rig.ctl.prewarmMic();
    assert.deepEqual(rig.capture.warmedOn, ["mic-1"]);
    rig.settings = { ...rig.settings, warm_mic: false };
    await rig.ctl.prewarmMic();
    assert.equal(rig.capture.warm, false);
    assert.deepEqual(rig.capture.warmedOn, ["mic-1"]);
  });
});
