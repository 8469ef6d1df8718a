// The Diagnostics page's checks over a fake browser (devices, microphone,
// meter, network) and a fake clock, and the page itself in jsdom.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { JSDOM } from "jsdom";
import type { CaptureStream } from "../../src/main/dictation/mediaPlatform";
import { micErrorText, normalizeSettings, type AppSettings } from "../../src/main/shared/definitions";
import { checkHotkey, checkVersion } from "../../src/main/maintenance/diagAppChecks";
import {
  checkIds,
  type CheckResult,
  type DiagCallbacks,
  type DiagDeps,
  type NetResponse,
  type RowStatus,
} from "../../src/main/maintenance/diagDeps";
import { startDiagnostics } from "../../src/main/maintenance/diagnostics";
import { checkMicrophone } from "../../src/main/maintenance/diagMicCheck";
import { checkEngine, checkServer, engineOrigin, pingWav } from "../../src/main/maintenance/diagNetChecks";
import { reportMetadata, summaryHeadline } from "../../src/main/maintenance/diagReport";
import { FakeClock, settle } from "./support/fakeClock";

type Device = { kind: string; deviceId: string; label: string };
const mic: Device = { kind: "audioinput", deviceId: "m1", label: "Headset Microphone" };
const stereoMix: Device = { kind: "audioinput", deviceId: "m2", label: "Stereo Mix (Realtek)" };

function namedError(name: string, message = ""): Error {
  const error = new Error(message);
  error.name = name;
  return error;
}

/** A world the checks run in; every part can be told to behave otherwise. */
function world(change: { settings?: Partial<AppSettings>; callbacks?: Partial<DiagCallbacks> } = {}) {
  const clock = new FakeClock();
  const faults: string[] = [];
  const calls: string[] = [];
  const requests: { url: string; init: RequestInit }[] = [];
  const stopped: string[] = [];
  const state = {
    online: true,
    devices: [mic] as Device[] | Error,
    open: null as Error | null,
    /** The bytes the analyser reads (128 is silence); an error makes the meter fail. */
    signal: 128 + 40 as number | Error,
    respond: (_url: string): Promise<NetResponse> => Promise.resolve({ status: 200, ok: true }),
    signedIn: true,
    block: null as string | null,
    connected: true,
    plan: Promise.resolve([{ status: "active" }]) as Promise<unknown>,
    opened: [] as unknown[],
  };
  const settings: AppSettings = { ...normalizeSettings(), ...change.settings };
  const callbacks: DiagCallbacks = {
    getSettings: () => settings,
    engineWsUrl: () => "wss://engine.example:8443/ws",
    isEngineConnected: () => state.connected,
    entitlementBlocked: () => state.block,
    log: (line) => calls.push(`log ${line}`),
    appVersion: () => Promise.resolve("0.1.2122"),
    checkForUpdate: () => Promise.resolve({ available: false }),
    pendingUpdate: () => null,
    installUpdate: () => calls.push("installUpdate"),
    sayWordStart: () => Promise.resolve(),
    sayWordFinish: () => Promise.resolve({ text: "", latencyMs: 0 }),
    testPaste: () => Promise.resolve(true),
    reconnect: () => calls.push("reconnect"),
    reRegisterHotkey: () => calls.push("reRegisterHotkey"),
    openMicPicker: () => calls.push("openMicPicker"),
    requestMicPermission: () => calls.push("requestMicPermission"),
    ...change.callbacks,
  };
  const stream: CaptureStream = {
    getTracks: () => [{ label: "mic", readyState: "live", stop: () => stopped.push("track") }],
    getAudioTracks: () => [],
  };
  const deps: DiagDeps = {
    callbacks,
    onlineProbeUrl: "https://probe.example/generate_204",
    reportFault: (_e, source) => faults.push(source),
    account: {
      signedIn: () => Promise.resolve(state.signedIn),
      planRows: () => state.plan,
    },
    platform: {
      online: () => state.online,
      enumerateDevices: () => (state.devices instanceof Error ? Promise.reject(state.devices) : Promise.resolve(state.devices)),
      getUserMedia: (constraints) => {
        state.opened.push(constraints.audio);
        return state.open ? Promise.reject(state.open) : Promise.resolve(stream);
      },
      createAudioContext: () => {
        if (state.signal instanceof Error) throw state.signal;
        const value = state.signal;
        return {
          createMediaStreamSource: () => ({ connect: () => undefined }),
          createAnalyser: () => ({ fftSize: 0, getByteTimeDomainData: (target: Uint8Array) => target.fill(value) }),
          close: () => {
            stopped.push("context");
            return Promise.resolve();
          },
        };
      },
      fetch: (url, init) => {
        requests.push({ url, init });
        return state.respond(url);
      },
      setTimeout: clock.setTimeout,
      clearTimeout: clock.clearTimeout,
      now: clock.now,
    },
  };
  /** Runs a check to its end while the fake clock moves. */
  const run = async (check: Promise<CheckResult> | CheckResult) => {
    let done: CheckResult | undefined;
    void Promise.resolve(check).then((r) => (done = r));
    for (let i = 0; i < 400 && done === undefined; i++) await clock.advance(100);
    assert.ok(done, "the check settled");
    return { status: done.status, detail: done.detail, ...(done.fix ? { fix: done.fix.label } : {}) };
  };
  const levels: number[] = [];
  return { clock, deps, state, faults, calls, requests, stopped, run, levels, io: { level: (p: number) => levels.push(p) } };
}

describe("helpers", () => {
  test("engineOrigin maps a WebSocket address to its web origin, anything else to nothing", () => {
    const cases: [string, string][] = [
      ["wss://engine.example:8443/ws?x=1", "https://engine.example:8443"],
      ["WS://127.0.0.1:5300", "http://127.0.0.1:5300"],
      ["https://engine.example/ws", ""],
      ["wss:/engine.example", ""],
      ["", ""],
    ];
    for (const [url, origin] of cases) assert.equal(engineOrigin(url), origin, url);
  });

  test("the ping is a quarter second of silence as a 16 kHz WAV", () => {
    const wav = pingWav();
    assert.equal(wav.length, 8044);
    assert.ok(wav.subarray(44).every((b) => b === 0));
  });

  test("the headline counts failures first, then ambers", () => {
    const cases: [RowStatus[], string][] = [
      [["pass", "fail", "warn"], "1 thing needs fixing."],
      [["fail", "fail", "warn"], "2 things need fixing."],
      [["warn", "pass", "warn"], "2 to look at, everything else is good."],
      [["pass", "pass"], "Everything looks good."],
    ];
    for (const [statuses, headline] of cases) assert.equal(summaryHeadline(statuses), headline);
  });

  test("the report metadata counts the rows, the failed log lines, and carries the first six lines cut to 80", () => {
    const rows = { mic: "pass", internet: "fail", server: "warn", engine: "pass", typing: "unrun", hotkey: "pass", version: "warn" } as const;
    const log = ["  \u2717 engine down  ", "", "x".repeat(100), "a", "b \u2717", "c", "d", "e"].join("\n");
    assert.deepEqual(reportMetadata(rows, log, null), {
      app_version: "unknown",
      checks_red: 1,
      checks_amber: 2,
      checks_green: 3,
      log_errors: 2,
      chk_mic: "pass",
      chk_internet: "fail",
      chk_server: "warn",
      chk_engine: "pass",
      chk_typing: "unrun",
      chk_hotkey: "pass",
      chk_version: "warn",
      log0: "\u2717 engine down",
      log1: "x".repeat(80),
      log2: "a",
      log3: "b \u2717",
      log4: "c",
      log5: "d",
    });
  });
});

describe("the microphone check", () => {
  type MicCase = [string, (w: ReturnType<typeof world>) => void, { status: string; detail: string; fix?: string }, string[]];
  const choose = "Choose microphone";
  const cases: MicCase[] = [
    ["a list that cannot be read", (w) => (w.state.devices = new Error("denied")),
      { status: "fail", detail: "Couldn't read your microphone list: denied.", fix: choose }, ["desktop.diag.micList"]],
    ["no inputs with a device id", (w) => (w.state.devices = [{ ...mic, deviceId: "" }]),
      { status: "fail", detail: micErrorText("no_device"), fix: choose }, []],
    ["only loopback inputs, before opening anything", (w) => {
      w.state.devices = [stereoMix];
      w.state.open = new Error("must not open");
    }, { status: "fail", detail: micErrorText("loopback_only"), fix: choose }, []],
    ["a blocked permission", (w) => (w.state.open = namedError("NotAllowedError")),
      { status: "fail", detail: micErrorText("permission_blocked"), fix: "Enable microphone" }, []],
    ["a device that cannot open", (w) => (w.state.open = namedError("NotReadableError")),
      { status: "fail", detail: micErrorText("cant_open"), fix: choose }, ["desktop.diag.micOpen"]],
    ["a chosen device that is gone", (w) => (w.state.open = namedError("OverconstrainedError")),
      { status: "fail", detail: micErrorText("device_gone"), fix: choose }, []],
    ["pure silence for two seconds", (w) => (w.state.signal = 128),
      { status: "warn", detail: "Microphone is on, but it's hearing nothing. Check it isn't muted.", fix: choose }, []],
    ["a meter that cannot be built", (w) => (w.state.signal = new Error("no audio context")),
      { status: "pass", detail: "Microphone works. (Couldn't show the live level here.)" }, ["desktop.diag.micMeter"]],
    ["sound", () => undefined, { status: "pass", detail: "Microphone works, and it's picking up sound." }, []],
  ];
  for (const [name, arrange, expected, faults] of cases) {
    test(name, async () => {
      const w = world();
      arrange(w);
      assert.deepEqual(await w.run(checkMicrophone(w.deps, w.io)), expected);
      assert.deepEqual(w.faults, faults);
    });
  }

  test("opens the chosen device exactly, meters for two seconds, then stops the tracks and closes the context", async () => {
    const w = world({ settings: { input_device_id: "m1" } });
    const started = w.clock.now();
    let settledAt = 0;
    void checkMicrophone(w.deps, w.io).then(() => (settledAt = w.clock.now()));
    for (let i = 0; i < 40 && settledAt === 0; i++) await w.clock.advance(60);
    assert.deepEqual(w.state.opened, [{ deviceId: { exact: "m1" } }]);
    assert.ok(settledAt - started >= 2000 && settledAt - started < 2100, `${settledAt - started} ms`);
    assert.equal(w.levels.at(-2), Math.round((40 / 128) * 280) > 100 ? 100 : Math.round((40 / 128) * 280));
    assert.equal(w.levels.at(-1), 0);
    assert.deepEqual(w.stopped, ["context", "track"]);
  });

  test("the default device is asked for when none is chosen", async () => {
    const w = world();
    await w.run(checkMicrophone(w.deps, w.io));
    assert.deepEqual(w.state.opened, [true]);
  });
});

describe("the network checks", () => {
  const engineCases: [string, () => Promise<NetResponse>, { status: string; detail: string; fix?: string }][] = [
    ["200 after 1.25 s", () => Promise.resolve({ status: 200, ok: true }), { status: "pass", detail: "Engine answered in 1.3s." }],
    ["429", () => Promise.resolve({ status: 429, ok: false }),
      { status: "warn", detail: "Engine is reachable, but the test channel is busy. Try again shortly." }],
    ["503", () => Promise.resolve({ status: 503, ok: false }),
      { status: "warn", detail: "Couldn't run the engine test right now (the test channel is resting)." }],
    ["502", () => Promise.resolve({ status: 502, ok: false }),
      { status: "fail", detail: "The engine did not answer (it could not transcribe). Took 1.3s.", fix: "Reconnect" }],
    ["418", () => Promise.resolve({ status: 418, ok: false }),
      { status: "warn", detail: "Couldn't run the engine test (server said 418)." }],
    ["a refused request", () => Promise.reject(new TypeError("Failed to fetch")),
      { status: "fail", detail: "The engine did not answer: Failed to fetch.", fix: "Reconnect" }],
  ];
  for (const [name, answer, expected] of engineCases) {
    test(`engine: ${name}`, async () => {
      const w = world();
      w.state.respond = () => new Promise<void>((resolve) => w.clock.setTimeout(resolve, 1250)).then(answer);
      assert.deepEqual(await w.run(checkEngine(w.deps)), expected);
      const [request] = w.requests;
      assert.equal(request?.url, "https://engine.example:8443/demo/transcribe");
      const file = (request?.init.body as FormData).get("audio") as File;
      assert.deepEqual([file.name, file.type, file.size], ["ping.wav", "audio/wav", 8044]);
    });
  }

  test("engine: no answer in 30 s is given up as timed out; an address that is not a WebSocket is amber", async () => {
    const w = world();
    w.state.respond = (url) =>
      new Promise((_resolve, reject) => {
        const signal = w.requests.find((r) => r.url === url)?.init.signal;
        signal?.addEventListener("abort", () => reject(namedError("AbortError", "The operation was aborted.")));
      });
    assert.deepEqual(await w.run(checkEngine(w.deps)), {
      status: "fail",
      detail: "The engine did not answer: timed out.",
      fix: "Reconnect",
    });
    assert.ok(w.clock.now() >= 1_700_000_030_000);
    const bad = world({ callbacks: { engineWsUrl: () => "https://engine.example" } });
    assert.deepEqual(await bad.run(checkEngine(bad.deps)), {
      status: "warn",
      detail: "Couldn't work out the engine address to test.",
    });
    assert.deepEqual(bad.requests, []);
  });

  const serverCases: [string, (w: ReturnType<typeof world>) => void, { status: string; detail: string; fix?: string }, string[]][] = [
    ["signed out", (w) => (w.state.signedIn = false),
      { status: "fail", detail: "You are not signed in. Sign in on the Account tab." }, []],
    ["an entitlement block", (w) => (w.state.block = "Out of tokens. Top up to keep going."),
      { status: "fail", detail: "Out of tokens. Top up to keep going." }, []],
    ["engine not connected", (w) => (w.state.connected = false),
      { status: "fail", detail: "Cannot reach our server right now. It may be reconnecting.", fix: "Reconnect" }, []],
    ["the plan lookup fails", (w) => (w.state.plan = Promise.reject(new Error("rpc failed"))),
      { status: "warn", detail: "Signed in and connected. Couldn't confirm your plan just now.", fix: "Reconnect" },
      ["desktop.diag.plan"]],
    ["a trial", (w) => (w.state.plan = Promise.resolve([{ status: "canceled" }, { status: "trialing" }])),
      { status: "pass", detail: "Signed in, connected, and your plan is active." }, []],
    ["no active row", (w) => (w.state.plan = Promise.resolve([{ meter: "x" }, { status: "past_due" }])),
      { status: "fail", detail: "Your plan is not active (status: past_due). Check your subscription." }, []],
    ["no rows", (w) => (w.state.plan = Promise.resolve([])),
      { status: "fail", detail: "Your plan is not active (status: none). Check your subscription." }, []],
  ];
  for (const [name, arrange, expected, faults] of serverCases) {
    test(`server and plan: ${name}`, async () => {
      const w = world();
      arrange(w);
      assert.deepEqual(await w.run(checkServer(w.deps)), expected);
      assert.deepEqual(w.faults, faults);
    });
  }
});

describe("the local checks", () => {
  const keyCases: [Partial<AppSettings>, string, string][] = [
    [{ hold_enabled: true, tap_enabled: true, hotkey: "Ctrl+Alt", hotkey_toggle: "F9" }, "pass", "Hold Ctrl+Alt · Tap F9 is set. (We can't detect clashes with other apps from here.)"],
    [{ hold_enabled: false, tap_enabled: true, hotkey_toggle: "" }, "pass", "Tap Ctrl+Win is set. (We can't detect clashes with other apps from here.)"],
    [{ hold_enabled: true, hotkey: " ", tap_enabled: false }, "pass", "Hold Ctrl+Alt is set. (We can't detect clashes with other apps from here.)"],
    [{ hold_enabled: false, tap_enabled: false }, "fail", "No dictation key is turned on. Turn one on in Settings."],
  ];
  for (const [settings, status, detail] of keyCases) {
    test(`dictation key: ${detail}`, () => {
      const w = world({ settings });
      const result = checkHotkey(w.deps);
      assert.deepEqual([result.status, result.detail, result.fix?.label], [status, detail, "Re-register key"]);
      result.fix?.run();
      assert.deepEqual(w.calls, ["reRegisterHotkey"]);
    });
  }

  type VersionCase = [string, Partial<DiagCallbacks>, string | null, { status: string; detail: string; fix?: string }, string[]];
  const versionCases: VersionCase[] = [
    ["up to date", {}, "0.1.2122", { status: "pass", detail: "Up to date (0.1.2122)." }, []],
    ["up to date, version unreadable", { appVersion: () => Promise.reject(new Error("no")) }, null,
      { status: "pass", detail: "Up to date." }, []],
    ["the updater refuses", { checkForUpdate: () => Promise.reject(new Error("updater not available")) }, "0.1.2122",
      { status: "warn", detail: "Couldn't check for updates (you have 0.1.2122)." }, ["desktop.diag.updateCheck"]],
    ["the updater refuses, version unknown", { checkForUpdate: () => Promise.reject(new Error("x")), appVersion: () => Promise.resolve("") }, null,
      { status: "warn", detail: "Couldn't check for updates." }, ["desktop.diag.updateCheck"]],
    ["seen by the check only", { checkForUpdate: () => Promise.resolve({ available: true as const, version: "0.2.0" }) }, null,
      { status: "warn", detail: "Update available: 0.2.0. You have 0.1.2122." }, []],
    ["ready in the update flow", {
      checkForUpdate: () => Promise.resolve({ available: true as const, version: "0.2.0" }),
      pendingUpdate: () => ({ version: "0.2.0" }),
      appVersion: () => Promise.resolve(""),
    }, null, { status: "warn", detail: "Update available: 0.2.0. You have this build.", fix: "Install now" }, []],
  ];
  for (const [name, callbacks, known, expected, faults] of versionCases) {
    test(`version: ${name}`, async () => {
      const w = world({ callbacks });
      assert.deepEqual(await w.run(checkVersion(w.deps, known)), expected);
      assert.deepEqual(w.faults, faults);
    });
  }
});

function page(change: Parameters<typeof world>[0] = {}) {
  const w = world(change);
  const dom = new JSDOM(
    `<button id="diagRun">Check my setup</button><div id="diagSummary"></div><div id="diagChecks"></div>` +
      `<button id="diagSayBtn">Say a word</button><div id="diagSayMsg"></div><div id="diagSayResult" dir="rtl"></div>` +
      `<textarea id="diagReportText"></textarea><button id="diagReportSend">Send report</button><div id="diagReportMsg"></div>` +
      `<pre id="log">\u2717 engine down\nsaved\n</pre>`,
  );
  const doc = dom.window.document;
  const reports: { text: string; metadata: Record<string, unknown> }[] = [];
  let reportSent = true;
  const diag = startDiagnostics({
    ...w.deps,
    document: doc,
    sendUserReport: (text, metadata) => {
      reports.push({ text, metadata });
      return reportSent;
    },
  });
  assert.ok(diag);
  const el = (id: string) => doc.getElementById(id) as HTMLButtonElement;
  const rows = (): Record<string, (string | null | undefined)[]> =>
    Object.fromEntries(
      Array.from(doc.querySelectorAll(".diag-row")).map((row) => [
        (row as HTMLElement).dataset["check"] ?? "",
        [
          (row.querySelector(".diag-dot") as HTMLElement).dataset["status"],
          row.querySelector(".diag-detail")?.textContent,
          row.querySelector(".diag-fix button")?.textContent ?? null,
        ],
      ]),
    );
  const finish = async () => {
    for (let i = 0; i < 40 && el("diagRun").disabled; i++) await w.clock.advance(100);
  };
  return { ...w, doc, diag, el, rows, reports, finish, queueReports: () => (reportSent = false) };
}

describe("the page", () => {
  test("builds seven unchecked rows in order, and does nothing without its markup", () => {
    const p = page();
    assert.deepEqual(Object.keys(p.rows()), [...checkIds]);
    assert.deepEqual(p.rows()["server"], ["unrun", "Not checked yet.", null]);
    const bare = new JSDOM(`<div id="diagChecks"></div>`).window.document;
    assert.equal(startDiagnostics({ ...p.deps, document: bare, sendUserReport: () => true }), null);
  });

  test("one click runs every check at once: progress texts, then the results, the headline and the button back", async () => {
    const p = page();
    p.state.signedIn = false;
    p.state.online = false;
    p.el("diagRun").click();
    p.el("diagRun").click();
    assert.equal(p.el("diagRun").disabled, true);
    assert.equal(p.el("diagSummary").textContent, "Checking…");
    assert.deepEqual(p.rows()["mic"], ["checking", "Listening to your microphone…", null]);
    await p.finish();
    assert.deepEqual(p.rows(), {
      mic: ["pass", "Microphone works, and it's picking up sound.", null],
      internet: ["fail", "Your computer says it is offline. Check your Wi-Fi or cable.", null],
      server: ["fail", "You are not signed in. Sign in on the Account tab.", null],
      engine: ["pass", "Engine answered in 0.0s.", null],
      typing: ["pass", "Typing works. Mirevo can drop text at your cursor.", null],
      hotkey: ["pass", "Hold Ctrl+Alt · Tap Ctrl+Win is set. (We can't detect clashes with other apps from here.)", "Re-register key"],
      version: ["pass", "Up to date (0.1.2122).", null],
    });
    assert.equal(p.el("diagSummary").textContent, "2 things need fixing.");
    assert.equal(p.calls.filter((c) => c === "log diagnostics: checking setup").length, 1);
    assert.equal(p.el("diagRun").disabled, false);
  });

  test("a check that throws shows amber with its reason and is reported; a fix runs and the whole run follows 1.2 s later", async () => {
    const p = page({
      callbacks: {
        testPaste: () => Promise.reject(new Error("injector gone")),
      },
    });
    p.state.connected = false;
    p.el("diagRun").click();
    await p.finish();
    assert.deepEqual(p.rows()["typing"], ["warn", "Couldn't run this check: injector gone.", null]);
    assert.deepEqual(p.faults, ["desktop.diag.run"]);
    assert.equal(p.el("diagSummary").textContent, "1 thing needs fixing.");
    const reconnect = p.doc.querySelector('[data-check="server"] .diag-fix button') as HTMLButtonElement;
    reconnect.click();
    assert.ok(p.calls.includes("reconnect"));
    await p.clock.advance(1199);
    assert.equal(p.el("diagRun").disabled, false);
    await p.clock.advance(1);
    assert.equal(p.el("diagRun").disabled, true);
    await p.finish();
    assert.equal(p.calls.filter((c) => c === "log diagnostics: checking setup").length, 2);
  });

  test("Say a word: start, stop and the answer, with the no-speech and failure texts", async () => {
    const finishes: (() => Promise<{ text: string; latencyMs: number }>)[] = [
      () => Promise.resolve({ text: "\u05E9\u05DC\u05D5\u05DD", latencyMs: 1234 }),
      () => Promise.resolve({ text: "", latencyMs: 500 }),
      () => Promise.reject(new Error("engine: No Speech detected")),
      () => Promise.reject(new Error("socket closed")),
    ];
    const p = page({ callbacks: { sayWordFinish: () => (finishes.shift() as () => Promise<{ text: string; latencyMs: number }>)() } });
    const button = p.el("diagSayBtn");
    const seen: string[][] = [];
    for (let i = 0; i < 4; i++) {
      button.click();
      assert.equal(p.el("diagSayMsg").textContent, "Listening… speak now, then press Stop.");
      await settle();
      assert.equal(button.textContent, "Stop and show");
      button.click();
      assert.deepEqual([button.disabled, p.el("diagSayMsg").textContent], [true, "Working…"]);
      await settle();
      seen.push([p.el("diagSayResult").textContent ?? "", p.el("diagSayMsg").textContent ?? ""]);
      assert.deepEqual([button.textContent, button.disabled], ["Say a word", false]);
    }
    assert.deepEqual(seen, [
      ["\u05E9\u05DC\u05D5\u05DD", "Came back in 1.2s."],
      ["(nothing was heard)", "The engine answered, but heard no words. Try again, a little louder."],
      ["", "No speech was heard. Try again, and speak after you press the button."],
      ["", "That didn't go through: socket closed"],
    ]);
    assert.deepEqual(p.faults, ["desktop.diag.sayWord"]);
  });

  test("Say a word that cannot start, whether it rejects or throws at once, shows why and stays at the start step", async () => {
    const starts: (() => Promise<void>)[] = [
      () => Promise.reject(new Error("You are not signed in.")),
      () => {
        throw new Error("You are not signed in.");
      },
    ];
    for (const sayWordStart of starts) {
      const p = page({ callbacks: { sayWordStart } });
      p.el("diagSayBtn").click();
      await settle();
      assert.deepEqual([p.el("diagSayMsg").textContent, p.el("diagSayBtn").textContent], ["You are not signed in.", "Say a word"]);
    }
  });

  test("Send a report: the user's words or the stand-in text, the results as metadata, and whether it went out", async () => {
    const p = page();
    await settle();
    (p.el("diagReportText") as unknown as HTMLTextAreaElement).value = "  The pill froze  ";
    p.el("diagReportSend").click();
    assert.equal(p.el("diagReportMsg").textContent, "Sent, thank you.");
    assert.equal((p.el("diagReportText") as unknown as HTMLTextAreaElement).value, "");
    p.queueReports();
    p.el("diagReportSend").click();
    assert.equal(p.el("diagReportMsg").textContent, "Saved, it goes out as soon as the engine reconnects.");
    assert.deepEqual(
      p.reports.map((r) => [r.text, r.metadata["app_version"], r.metadata["chk_mic"], r.metadata["log_errors"], r.metadata["log1"]]),
      [
        ["The pill froze", "0.1.2122", "unrun", 1, "saved"],
        ["Setup check report (no message written).", "0.1.2122", "unrun", 1, "saved"],
      ],
    );
  });
});
