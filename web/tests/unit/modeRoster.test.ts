import { strict as assert } from "node:assert";
import { after, before, beforeEach, describe, it } from "node:test";
import { normalizeSettings } from "../../src/main/shared/definitions";
import {
  buildModeRoster,
  builtinRoster,
  findMode,
  gatewayWebOrigin,
  isKeyValidationError,
  modelPickerShown,
  ModeRosterReader,
  rosterKey,
  shortModeLabel,
  trayMenuSpec,
} from "../../src/main/settings/modeRoster";
import { FakeAccountService } from "../fakes/accountService";
import { startLoopback, type LoopbackServer } from "../fakes/loopback";
import { FakePortal } from "../fakes/portal";
import { MemoryStorage } from "./support/accountClients";

const custom = (n: number, fields: Record<string, unknown> = {}) => ({ id: `custom_m${n}`, label: `Mode ${n}`, ...fields });

describe("the mode roster", () => {
  it("starts with the four built-in modes and their short labels", () => {
    assert.deepEqual(
      builtinRoster.map((m) => [m.id, m.short]),
      [
        ["yiddish", "YI"],
        ["yiddish_mixed", "Y+E"],
        ["yiddish_to_english", "Y>E"],
        ["english", "EN"],
      ],
    );
  });

  // the element, why it is skipped
  const skipped: [unknown, string][] = [
    [custom(1, { enabled: false }), "turned off"],
    [{ id: "custom_Upper", label: "Upper" }, "an upper-case letter in the id"],
    [{ id: "custom_", label: "Empty" }, "an id with nothing after the prefix"],
    [{ id: `custom_${"a".repeat(41)}`, label: "Long id" }, "an id of 41 characters after the prefix"],
    [{ id: "yiddish", label: "Shadow" }, "a built-in id"],
    [custom(2, { label: "x".repeat(61) }), "a label of 61 characters"],
    [custom(3, { label: "   " }), "a blank label"],
    [custom(4, { label: 7 }), "a label that is not text"],
    ["custom_m5", "not an object"],
  ];
  for (const [element, why] of skipped) {
    it(`skips an element with ${why}`, () => {
      assert.deepEqual(buildModeRoster([element]).map((m) => m.id), builtinRoster.map((m) => m.id));
    });
  }

  it("adds valid custom modes in order, trimmed, once each, at most twenty", () => {
    const list = [
      { id: " custom_notes ", label: "  Meeting notes ", description: " For meetings ", enabled: true },
      custom(1, { label: "x".repeat(60) }),
      { id: "custom_notes", label: "Duplicate" },
      ...Array.from({ length: 25 }, (_, i) => custom(100 + i)),
    ];
    const roster = buildModeRoster(list);
    assert.equal(roster.length, 24);
    const notes = findMode(roster, "custom_notes");
    assert.deepEqual(notes, {
      id: "custom_notes",
      label: "Meeting notes",
      short: "MN",
      description: "For meetings",
      asrLanguage: "yiddish",
      geminiMode: "yiddish",
      usesYiddishModel: true,
    });
    assert.equal(findMode(roster, "custom_m1")?.description, "Custom dictation option from the platform.");
    assert.equal(roster.at(-1)?.id, "custom_m117", "the 21st valid custom mode is left out");
    assert.equal(findMode(roster, "custom_m118"), null);
  });

  // id, label, short label
  const shorts: [string, string, string][] = [
    ["yiddish_mixed", "anything", "Y+E"],
    ["custom_a", "three latin words", "TL"],
    ["custom_b", "  e-mail: draft ", "EM"],
    ["custom_c", "?!.,", "OPT"],
    ["custom_d", "ייִדיש בריוו", "OPT"],
    ["custom_e", "ייִדיש letter", "L"],
  ];
  for (const [id, label, short] of shorts) {
    it(`labels ${id} "${label}" as ${short}`, () => assert.equal(shortModeLabel(id, label), short));
  }

  it("compares rosters by ids and labels only", () => {
    const a = buildModeRoster([custom(1, { description: "one" })]);
    const b = buildModeRoster([custom(1, { description: "two" })]);
    const c = buildModeRoster([custom(1, { label: "Renamed" })]);
    assert.equal(rosterKey(a), rosterKey(b));
    assert.notEqual(rosterKey(a), rosterKey(c));
  });
});

describe("reading the server's modes", () => {
  let service: FakeAccountService;
  let portal: FakePortal;
  let gateway: LoopbackServer;
  let gatewayAnswer: { status: number; body: string } | "hang";
  const gatewayPaths: string[] = [];
  let reports: string[];

  before(async () => {
    service = await FakeAccountService.start();
    portal = await FakePortal.start({ accounts: service });
    gateway = await startLoopback();
    gateway.setHandler((req, res) => {
      gatewayPaths.push(`${req.url ?? ""} ${req.headers["authorization"] ?? "-"}`);
      if (gatewayAnswer !== "hang") res.writeHead(gatewayAnswer.status, { "Content-Type": "application/json" }).end(gatewayAnswer.body);
      return Promise.resolve();
    });
  });
  after(async () => {
    await gateway.stop();
    await portal.stop();
    await service.stop();
  });
  beforeEach(() => {
    gatewayPaths.splice(0);
    portal.requests.splice(0);
    reports = [];
    portal.modes = [custom(9)];
    gatewayAnswer = { status: 200, body: JSON.stringify({ modes: [custom(1)] }) };
  });

  // The time limit is the real one, except where the gateway never answers:
  // there a short one keeps the test quick (each request has a limit of its own).
  const reader = (token: string | null, gatewayWsUrl = gateway.origin.replace("http:", "ws:") + "/", timeoutMs?: number) =>
    new ModeRosterReader({
      fetch: (url, init) => fetch(url, init),
      gatewayWsUrl,
      portalUrl: `${portal.origin}//`,
      accessToken: () => Promise.resolve(token),
      report: (_error, source) => reports.push(source),
      ...(timeoutMs === undefined ? {} : { timeoutMs }),
    });

  it("asks the gateway first, with the token when there is one", async () => {
    assert.deepEqual(await reader("tok").fetchModeRoster(), [custom(1)]);
    assert.deepEqual(gatewayPaths, ["/modes Bearer tok"]);
    assert.equal(portal.requests.length, 0);
    await reader(null).fetchModeRoster();
    assert.equal(gatewayPaths[1], "/modes -");
  });

  const gatewayFailures: [string, typeof gatewayAnswer][] = [
    ["an error status", { status: 500, body: "{}" }],
    ["a body without a list", { status: 200, body: JSON.stringify({ modes: "none" }) }],
    ["a body that is no JSON", { status: 200, body: "<html>" }],
    ["no answer within the time limit", "hang"],
  ];
  for (const [name, answer] of gatewayFailures) {
    it(`falls back to the portal quietly on ${name} from the gateway`, async () => {
      gatewayAnswer = answer;
      const roster = answer === "hang" ? reader("tok", undefined, 1500) : reader("tok");
      assert.deepEqual(await roster.fetchModeRoster(), [custom(9)]);
      assert.deepEqual(portal.requests.map((r) => [r.path, r.headers["authorization"]]), [["/api/dictation/modes", "Bearer tok"]]);
      assert.deepEqual(reports, []);
    });
  }

  it("asks only the portal when no gateway is set", async () => {
    assert.deepEqual(await reader(null, "  ").fetchModeRoster(), [custom(9)]);
    assert.deepEqual(gatewayPaths, []);
  });

  it("reads a 404 as no custom modes and reports a failing portal once until it answers again", async () => {
    const roster = reader(null, "");
    portal.respondOnce("GET", "/api/dictation/modes", { status: 404, body: {} });
    assert.deepEqual(await roster.fetchModeRoster(), []);
    for (let i = 0; i < 2; i++) portal.respondOnce("GET", "/api/dictation/modes", { status: 500, body: {} });
    assert.deepEqual([await roster.fetchModeRoster(), await roster.fetchModeRoster()], [[], []]);
    assert.deepEqual(reports, ["desktop.modeRosterRead"]);
    assert.deepEqual(await roster.fetchModeRoster(), [custom(9)]);
    portal.respondOnce("GET", "/api/dictation/modes", { status: 503, body: {} });
    await roster.fetchModeRoster();
    assert.deepEqual(reports, ["desktop.modeRosterRead", "desktop.modeRosterRead"]);
  });

  it("turns the gateway's WebSocket origin into its web origin of the same security", () => {
    assert.equal(gatewayWebOrigin("wss://gw.example:8443//"), "https://gw.example:8443");
    assert.equal(gatewayWebOrigin("ws://127.0.0.1:5000"), "http://127.0.0.1:5000");
  });
});

describe("the tray menu and key refusals", () => {
  it("lists the roster, the momentary mode and the model; the models only with the developer's picker on", () => {
    const settings = { ...normalizeSettings({}), default_mode: "english" };
    const roster = buildModeRoster([custom(1)]);
    const spec = trayMenuSpec(settings, roster);
    assert.deepEqual(spec.modes.at(-1), { id: "custom_m1", label: "Mode 1" });
    assert.deepEqual([spec.models, spec.currentMode, spec.currentModel], [[], "english", settings.asr_model]);
    const withModels = trayMenuSpec(settings, roster, "yiddish", true);
    assert.deepEqual(withModels.currentMode, "yiddish");
    assert.deepEqual(withModels.models.map((m) => m.label), ["Yiddish Full", "Yiddish Natural"]);
  });

  it("reads the developer's picker from local storage; a failing storage is off", () => {
    const storage = new MemoryStorage();
    assert.equal(modelPickerShown(() => storage), false);
    storage.setItem("lm-dev-model-picker", "1");
    assert.equal(modelPickerShown(() => storage), true);
    assert.equal(
      modelPickerShown(() => {
        throw new Error("denied");
      }),
      false,
    );
  });

  const errors: [unknown, boolean][] = [
    [new Error("Hold and tap MUST BE DIFFERENT KEYS"), true],
    ["Pick a combo like Ctrl+Alt", true],
    [{ message: "Ctrl+Win is already a dictation key" }, true],
    [new Error("The hold-to-talk key needs a modifier"), true],
    [new Error("registry write failed"), false],
  ];
  for (const [error, mine] of errors) {
    it(`${JSON.stringify(error instanceof Error ? error.message : error)} is ${mine ? "" : "not "}the user's to fix`, () => {
      assert.equal(isKeyValidationError(error), mine);
    });
  }
});
