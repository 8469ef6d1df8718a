import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  FaultReporter,
  type ErrorReport,
  installErrorHooks,
  redactHebrew,
  reportDeviceError,
  reportFault,
  type ReporterEntry,
  sanitizeMetadata,
  setErrorSender,
  toError,
} from "../../src/main/shared/errors";

function setup(start = 1_000_000) {
  const clock = { t: start, now: () => clock.t };
  const reporter = new FaultReporter(clock);
  const sent: ErrorReport[] = [];
  reporter.setErrorSender((r) => {
    sent.push(r);
    return true;
  });
  return { clock, reporter, sent };
}

describe("reportFault filter", () => {
  test("failures of normal use are never reported", () => {
    const { reporter, sent } = setup();
    const expected: [unknown, string][] = [
      [new TypeError("Failed to fetch"), "desktop.historyLoad"],
      [new Error("User is NOT SIGNED IN"), "desktop.profileRead"],
      [new Error("That is already the hold-to-talk key, pick a different one"), "desktop.applyDictationKeys"],
      [{ message: "The operation was aborted." }, "desktop.transcribe.upload"],
      ["NotAllowedError: Permission denied", "desktop.micGrant"],
      [new Error("anything"), "desktop.auth.refresh"],
      [new Error("no valid release json"), "desktop.updateCheck"],
    ];
    for (const [error, source] of expected) reporter.reportFault(error, source);
    assert.deepEqual(sent, []);
    reporter.reportFault(new Error("valid release missing"), "desktop.historyLoad");
    assert.equal(sent.length, 1, "the release rule holds for the update check only");
  });
});

describe("reportFault cleaning", () => {
  test("Hebrew-script runs are redacted, with the blanks and hyphens between their words", () => {
    const { reporter, sent } = setup();
    reporter.reportFault(new Error("inject failed for שלום וועלט-גוט \"ס׳\" at 3"), "desktop.paste");
    assert.equal(sent[0]!.message, "inject failed for <redacted>at 3");
    assert.ok(!/[\u0590-\u05FF]/.test(sent[0]!.stack ?? ""), "the stack is redacted too");
    assert.equal(redactHebrew("abc 123, d"), "abc 123, d");
    assert.equal(redactHebrew("x \uFB2Ay"), "x <redacted>y");
  });

  test("messages are cut to 300 characters and stacks to 4,000", () => {
    const { reporter, sent } = setup();
    const error = new Error("m".repeat(500));
    error.stack = "s".repeat(5000);
    reporter.reportFault(error, "desktop.boot");
    assert.equal(sent[0]!.message.length, 300);
    assert.equal(sent[0]!.stack!.length, 4000);
  });

  test("metadata keeps short plain values only, never content keys", () => {
    assert.deepEqual(sanitizeMetadata({ path: "/api/history/edit", status: 500, text: "anything", count: 3 }), {
      path: "/api/history/edit",
      status: 500,
      count: 3,
    });
    assert.deepEqual(
      sanitizeMetadata({
        nine: "one two three four five six seven eight nine",
        eight: "one two three four five six seven eight",
        long: "x".repeat(81),
        max: "x".repeat(80),
        yid: "שלום",
        Transcript: "a",
        DELIVERED_TEXT: "a",
        nested: { a: 1 },
        list: [1],
        nothing: null,
        flag: false,
      }),
      { eight: "one two three four five six seven eight", max: "x".repeat(80), nothing: null, flag: false },
    );
    for (const bad of [null, [1, 2], 5, "text", new Date(0)]) assert.deepEqual(sanitizeMetadata(bad), {});
  });

  test("thrown values that are not errors are described", () => {
    const cases: [unknown, string, string][] = [
      [{ message: "row missing", code: "PGRST116" }, "row missing | code=PGRST116", "Error"],
      [{ code: 404, details: "gone", hint: "retry", name: "PostgrestError" }, "code=404 | details=gone | hint=retry", "PostgrestError"],
      [{ status: 500 }, '{"status":500}', "Error"],
      ["plain text", "plain text", "Error"],
      [42, "42", "Error"],
    ];
    for (const [value, message, name] of cases) {
      const e = toError(value);
      assert.equal(e.message, message);
      assert.equal(e.name, name);
    }
    const cyclic: Record<string, unknown> = {};
    cyclic["self"] = cyclic;
    assert.equal(toError(cyclic).message, "unserializable error");
    const original = new RangeError("x");
    assert.equal(toError(original), original);
  });

  test("an empty thrown object is reported with the file and line of the code that called the reporter", () => {
    const { reporter, sent } = setup();
    const hooks = new Map<string, (e: never) => void>();
    installErrorHooks({ addEventListener: (type: string, listener: (e: never) => void) => hooks.set(type, listener) }, reporter);
    const cases: [string, ReporterEntry, unknown[]][] = [
      ["the reporter's method", reporter.reportFault.bind(reporter), [{}, "desktop.scratchpadSave"]],
      ["the reporter's method, a blank message", reporter.reportFault.bind(reporter), [new Error("   "), "desktop.scratchpadLoad"]],
      ["the page's reportFault", reportFault, [{}, "desktop.historyEdit"]],
      ["the error hook", hooks.get("error")!, [{ error: {}, message: "", lineno: 1, colno: 1 }]],
      ["the rejection hook", hooks.get("unhandledrejection")!, [{ reason: {} }]],
    ];
    setErrorSender((r) => sent.push(r) > 0);
    // As in the shipped page, no source map names the reporter's frames: it
    // must know them without their file and function names.
    const mapped = process.sourceMapsEnabled;
    process.setSourceMapsEnabled(false);
    try {
      for (const [, entry, args] of cases) callFromModule("reporting-module.js", entry, args);
    } finally {
      process.setSourceMapsEnabled(mapped);
      setErrorSender(null);
    }
    cases.forEach(([what], i) => {
      assert.equal(sent[i]?.message, "no error object (reported from reporting-module.js:2)", what);
    });
  });

  test("the report's fields come in wire order, the stack left out when there is none", () => {
    const { reporter, sent } = setup();
    reporter.reportFault(new Error("boom"), "desktop.boot", { step: 3 });
    assert.deepEqual(Object.keys(sent[0]!), ["name", "message", "stack", "source", "metadata"]);
    assert.equal(sendUser(reporter, sent), true);
    assert.deepEqual(Object.keys(sent[1]!), ["name", "message", "source", "metadata"]);
  });
});

/** Calls `entry` with `args` from line 2 of a script of its own, named `file`, as a page module's code would. */
function callFromModule(file: string, entry: ReporterEntry, args: unknown[]): void {
  const script = `(function (entry, args) {\n  entry(...args);\n})\n//# sourceURL=${file}`;
  const call = (0, eval)(script) as (entry: ReporterEntry, args: unknown[]) => void;
  call(entry, args);
}

function sendUser(reporter: FaultReporter, _sent: ErrorReport[]) {
  return reporter.sendUserReport("the pill froze");
}

describe("reportFault repeats and queue", () => {
  test("the same failure from one source goes out once a minute; another source is separate", () => {
    const { clock, reporter, sent } = setup();
    const again = () => reporter.reportFault(new Error("disk full"), "desktop.historyEdit");
    again();
    again();
    reporter.reportFault(new Error("disk full"), "desktop.historyDelete");
    clock.t += 59_999;
    again();
    assert.equal(sent.length, 2);
    clock.t += 1;
    again();
    assert.equal(sent.length, 3);
  });

  test("the repeat map starts over once it passes 200 keys", () => {
    const { reporter, sent } = setup();
    reporter.reportFault(new Error("first"), "desktop.boot");
    for (let i = 0; i < 200; i++) reporter.reportFault(new Error(`e${i}`), "desktop.boot");
    reporter.reportFault(new Error("first"), "desktop.boot");
    assert.equal(sent.length, 202, "the map was cleared at 201 keys, so the repeat goes out early");
  });

  test("without a sender the newest 20 wait and go out in order once one accepts", () => {
    const clock = { now: () => 0 };
    const reporter = new FaultReporter(clock);
    for (let i = 0; i < 25; i++) reporter.reportFault(new Error(`fault ${i}`), "desktop.boot");
    assert.equal(reporter.queued().length, 20);
    const sent: string[] = [];
    reporter.setErrorSender((r) => {
      sent.push(r.message);
      return true;
    });
    assert.deepEqual(
      sent,
      Array.from({ length: 20 }, (_, i) => `fault ${i + 5}`),
    );
    assert.equal(reporter.queued().length, 0);
  });

  test("a refusing sender stops the flush, keeping that report and the rest", () => {
    const reporter = new FaultReporter({ now: () => 0 });
    for (let i = 0; i < 3; i++) reporter.reportFault(new Error(`fault ${i}`), "desktop.boot");
    let accept = 1;
    const sent: string[] = [];
    reporter.setErrorSender((r) => {
      if (accept-- <= 0) return false;
      sent.push(r.message);
      return true;
    });
    assert.deepEqual(sent, ["fault 0"]);
    assert.deepEqual(
      reporter.queued().map((r) => r.message),
      ["fault 1", "fault 2"],
    );
    reporter.setErrorSender(() => {
      throw new Error("socket gone");
    });
    reporter.reportFault(new Error("fault 3"), "desktop.boot");
    assert.equal(reporter.queued().length, 3, "a throwing sender counts as a refusal");
  });

  test("user reports: blank answers false; otherwise trimmed, cut, unfiltered and undeduplicated", () => {
    const { reporter, sent } = setup();
    assert.equal(reporter.sendUserReport("   \n "), false);
    assert.equal(sent.length, 0);
    assert.equal(reporter.sendUserReport("  Failed to fetch שלום  "), true);
    assert.equal(reporter.sendUserReport("  Failed to fetch שלום  "), true);
    assert.equal(sent.length, 2);
    assert.deepEqual(sent[0], {
      name: "UserReport",
      message: "Failed to fetch שלום",
      source: "desktop.userReport",
      metadata: {},
    });
    reporter.sendUserReport("x".repeat(2500));
    assert.equal(sent[2]!.message.length, 2000);
    reporter.setErrorSender(() => false);
    assert.equal(reporter.sendUserReport("queued"), false);
    assert.equal(reporter.queued().at(-1)!.message, "queued");
  });
});

describe("hooks", () => {
  test("device errors are reported under their own source, or the backend's", () => {
    const { reporter, sent } = setup();
    reportDeviceError({ source: "desktop.inject.keysStillDown", detail: "keys held" }, "native", reporter);
    reportDeviceError({ source: "", detail: "" }, "native", reporter);
    reportDeviceError(null, "native", reporter);
    assert.deepEqual(
      sent.map((r) => [r.source, r.message]),
      [
        ["desktop.inject.keysStillDown", "keys held"],
        ["desktop.native", "backend error"],
      ],
      "the third is a repeat of the second within the minute",
    );
  });

  test("uncaught errors and rejections of the page are reported", () => {
    const { reporter, sent } = setup();
    const listeners = new Map<string, (e: never) => void>();
    const target = {
      addEventListener: (type: string, listener: (e: never) => void) => listeners.set(type, listener),
    };
    installErrorHooks(target, reporter);
    (listeners.get("error") as (e: object) => void)({ error: new Error("bad"), message: "bad", lineno: 3, colno: 9 });
    (listeners.get("error") as (e: object) => void)({ error: null, message: "Script error.", lineno: 0, colno: 0 });
    (listeners.get("unhandledrejection") as (e: object) => void)({ reason: { message: "late" } });
    assert.deepEqual(
      sent.map((r) => [r.source, r.message, r.metadata]),
      [
        ["desktop.window", "bad", { line: 3, col: 9 }],
        ["desktop.window", "Script error.", { line: 0, col: 0 }],
        ["desktop.unhandledRejection", "late", {}],
      ],
    );
  });
});
