// The first-run self-check over scripted answers of the backend, the devices
// and the gateway, with a fake clock for its time limit.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import type { NetResponse } from "../../src/main/maintenance/diagDeps";
import {
  firstRunLogLine,
  firstRunSelfCheck,
  runFirstRunChecks,
  sendFirstRunReport,
  type FirstRunInput,
  type FirstRunResult,
} from "../../src/main/maintenance/selfCheck";
import { FakeClock } from "./support/fakeClock";

function rig(change: Partial<FirstRunInput> = {}, answer: (url: string) => Promise<NetResponse> = () => Promise.resolve({ status: 200, ok: true })) {
  const clock = new FakeClock();
  const requests: { url: string; init: RequestInit }[] = [];
  const input: FirstRunInput = {
    registeredKeys: () => Promise.resolve({ hold: "Ctrl+Alt", toggle: "Ctrl+Win" }),
    wantedKeys: { hotkey: "Ctrl+Alt", hotkey_toggle: "" },
    serverOrigin: "https://engine.example",
    micDeviceCount: () => Promise.resolve(2),
    autostartEnabled: () => Promise.resolve(true),
    autostartWanted: true,
    ...change,
  };
  const net = {
    fetch: (url: string, init: RequestInit) => {
      requests.push({ url, init });
      return answer(url);
    },
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
  };
  return { clock, input, net, requests };
}

const pass = (id: string, detail: string) => ({ id, pass: true, detail });
const fail = (id: string, detail: string) => ({ id, pass: false, detail });

describe("first-run checks", () => {
  test("all four pass on a healthy device, in their order, with the gateway asked for its modes without credentials", async () => {
    const r = rig();
    assert.deepEqual(await runFirstRunChecks(r.input, r.net), [
      pass("keys-registered", "hold Ctrl+Alt, tap Ctrl+Win"),
      pass("server-reachable", "ok"),
      pass("mic-present", "2 input device(s)"),
      pass("autostart-applied", "os true, settings true"),
    ]);
    assert.deepEqual(r.requests.map((q) => [q.url, q.init.credentials]), [["https://engine.example/modes", "omit"]]);
  });

  test("blank bindings in the settings want the defaults the backend registered", async () => {
    const r = rig({ wantedKeys: { hotkey: " ", hotkey_toggle: "" } });
    assert.deepEqual((await runFirstRunChecks(r.input, r.net))[0], pass("keys-registered", "hold Ctrl+Alt, tap Ctrl+Win"));
  });

  test("each failure names what was found against what the settings want", async () => {
    const long = "x".repeat(120);
    const r = rig(
      {
        registeredKeys: () => Promise.resolve({ hold: "Ctrl+Shift", toggle: "F9" }),
        micDeviceCount: () => Promise.resolve(0),
        autostartEnabled: () => Promise.resolve("yes"),
      },
      () => Promise.resolve({ status: 503, ok: false }),
    );
    assert.deepEqual(await runFirstRunChecks(r.input, r.net), [
      fail("keys-registered", "os hold Ctrl+Shift tap F9, settings hold Ctrl+Alt tap Ctrl+Win"),
      fail("server-reachable", "status 503"),
      fail("mic-present", "0 input device(s)"),
      fail("autostart-applied", "no boolean from os (yes), settings true"),
    ]);
    const broken = rig(
      {
        registeredKeys: () => Promise.resolve({ hold: 7 }),
        micDeviceCount: () => Promise.reject(new Error(long)),
        autostartEnabled: () => Promise.reject(new Error("registry locked")),
        autostartWanted: false,
      },
      () => Promise.reject(new TypeError("Failed to fetch")),
    );
    assert.deepEqual(await runFirstRunChecks(broken.input, broken.net), [
      fail("keys-registered", 'unexpected shape: {"hold":7}'),
      fail("server-reachable", "Failed to fetch"),
      fail("mic-present", "x".repeat(80)),
      fail("autostart-applied", "registry locked"),
    ]);
    const failing = rig({ registeredKeys: () => Promise.reject(new Error("no window")), serverOrigin: "" });
    const results = await runFirstRunChecks(failing.input, failing.net);
    assert.deepEqual(results.slice(0, 2), [fail("keys-registered", "query failed: no window"), fail("server-reachable", "no engine address configured")]);
    assert.deepEqual(failing.requests, []);
  });

  test("a gateway that does not answer in 5 s fails the server check", async () => {
    const r = rig({}, (url) =>
      new Promise((_resolve, reject) => {
        r.requests.find((q) => q.url === url)?.init.signal?.addEventListener("abort", () => reject(new Error("The operation was aborted.")));
      }),
    );
    const results = runFirstRunChecks(r.input, r.net);
    await r.clock.advance(5_000);
    assert.deepEqual((await results)[1], fail("server-reachable", "The operation was aborted."));
  });
});

describe("first-run report", () => {
  const failures = (n: number): FirstRunResult[] =>
    Array.from({ length: n }, (_, i) => ({ id: "mic-present", pass: false, detail: `${i} ${"d".repeat(300)}` }));

  test("sends at most ten failures, details cut to 200, as JSON without credentials; answers whether it was taken", async () => {
    for (const [status, ok] of [[204, true], [500, false]] as const) {
      const r = rig({}, () => Promise.resolve({ status, ok }));
      const results = [pass("keys-registered", "fine") as FirstRunResult, ...failures(12)];
      assert.equal(await sendFirstRunReport(r.net, "https://engine.example", "0.1.2122", results), ok);
      const [request] = r.requests;
      assert.equal(request?.url, "https://engine.example/first-run-report");
      assert.deepEqual([request?.init.method, request?.init.credentials, request?.init.headers], ["POST", "omit", { "content-type": "application/json" }]);
      const body = JSON.parse(request?.init.body as string) as { version: string; checks: { id: string; detail: string }[] };
      assert.equal(body.version, "0.1.2122");
      assert.equal(body.checks.length, 10);
      assert.deepEqual([body.checks[9]?.id, body.checks[9]?.detail.length, body.checks[9]?.detail.slice(0, 2)], ["mic-present", 200, "9 "]);
    }
  });

  test("nothing is sent when every check passed, or without an engine address; a failed request answers false", async () => {
    const r = rig({}, () => Promise.reject(new TypeError("Failed to fetch")));
    assert.equal(await sendFirstRunReport(r.net, "https://engine.example", "1", [pass("mic-present", "1")] as FirstRunResult[]), false);
    assert.equal(await sendFirstRunReport(r.net, "", "1", failures(1)), false);
    assert.equal(r.requests.length, 0);
    assert.equal(await sendFirstRunReport(r.net, "https://engine.example", "1", failures(1)), false);
    assert.equal(r.requests.length, 1);
  });

  test("the whole run logs all good, or the problems and whether they were reported", async () => {
    const cases: [Partial<FirstRunInput>, boolean, string][] = [
      [{}, true, "first-run self-check: all good"],
      [{ micDeviceCount: () => Promise.resolve(0) }, true, "first-run self-check: 1 problem(s), reported"],
      [{ micDeviceCount: () => Promise.resolve(0), autostartWanted: false }, false, "first-run self-check: 2 problem(s)"],
    ];
    for (const [change, accepted, line] of cases) {
      const r = rig(change, (url) =>
        Promise.resolve(url.endsWith("/first-run-report") ? { status: accepted ? 200 : 500, ok: accepted } : { status: 200, ok: true }),
      );
      const outcome = await firstRunSelfCheck(r.input, { net: r.net, appVersion: () => Promise.resolve("0.1.2122") });
      assert.equal(firstRunLogLine(outcome), line);
    }
  });
});
