// The account-service data functions against the fake service over real
// HTTP, with the real client library: what each sends, what it answers for
// the signed-in user (and never of another), and its neutral answer when
// nobody is signed in or the build has no account service.

import { strict as assert } from "node:assert";
import { after, before, beforeEach, describe, it } from "node:test";
import type { AccountData } from "../../src/main/account/accountData";
import { normalizeSettings } from "../../src/main/shared/definitions";
import type { RecordedRequest } from "../fakes/accountService";
import { pageData, startAccountWorld, type AccountWorld, type Reported } from "./support/accountWorld";

const fixedNow = Date.parse("2026-06-15T12:00:00Z");

function seed(world: AccountWorld): void {
  const { service, alice, bob } = world;
  service.insertRows("announcements", [
    { id: 1, version: "1.0", title: "Older", body: "a", published_at: "2026-01-01T00:00:00Z" },
    { id: 2, version: "1.1", title: "Newer", body: "<i>b</i>", published_at: "2026-02-01T00:00:00Z" },
    { id: 3, version: "1.2", title: "Draft", body: "c", published_at: null },
    { id: 4, version: "1.3", title: "  ", body: "d", published_at: "2026-03-01T00:00:00Z" },
  ]);
  const history = (id: string, owner: string, text: string, created: string, archived: string | null = null) => ({
    id,
    profile_id: owner,
    created_at: created,
    text,
    mode: "yiddish",
    duration_ms: 1200,
    session_id: `session-${id}`,
    audio_bucket: null,
    audio_path: null,
    archived_at: archived,
  });
  service.insertRows("history", [
    history("h1", alice.id, "first", "2026-06-01T10:00:00Z"),
    history("h2", alice.id, "second", "2026-06-02T10:00:00Z"),
    history("h3", alice.id, "   ", "2026-06-03T10:00:00Z"),
    history("h4", alice.id, "put away", "2026-05-01T10:00:00Z", "2026-06-05T00:00:00Z"),
    history("h5", alice.id, "put away too", "2026-05-02T10:00:00Z", "2026-06-06T00:00:00Z"),
    history("b1", bob.id, "bob's", "2026-06-04T10:00:00Z"),
  ]);
  service.insertRows("dictionary", [
    { id: "d1", account_id: alice.accountId, scope: "private", term: "zayde", replacement: "זיידע", note: null, created_at: "2026-01-01T00:00:00Z", created_by: alice.id },
    { id: "d2", account_id: alice.accountId, scope: "private", term: "bobe", replacement: "באָבע", note: "family", created_at: "2026-01-02T00:00:00Z", created_by: alice.id },
    { id: "d3", account_id: alice.accountId, scope: "shared", term: "aaa", replacement: null, note: null, created_at: "2026-01-03T00:00:00Z", created_by: alice.id },
    { id: "db", account_id: bob.accountId, scope: "private", term: "bob-term", replacement: null, note: null, created_at: "2026-01-03T00:00:00Z", created_by: bob.id },
  ]);
  service.insertRows("usage_events", [
    { profile_id: alice.id, type: "dictation", created_at: "2026-06-14T00:00:00Z" },
    { profile_id: alice.id, type: "dictation", created_at: "2026-06-01T00:00:00Z" },
    { profile_id: alice.id, type: "transcription", created_at: "2026-06-14T00:00:00Z" },
    { profile_id: bob.id, type: "dictation", created_at: "2026-06-14T00:00:00Z" },
  ]);
  const alicesProfile = service.rows("profiles").find((p) => p["id"] === alice.id);
  Object.assign(alicesProfile ?? {}, { first_name: "Alice", last_name: "Adler", phone_number: "5551234", training_consent: "true" });
}

/** The query of a recorded request, as pairs (the order the client wrote them). */
function query(request: RecordedRequest | undefined): [string, string][] {
  return request ? [...request.query] : [];
}

describe("account data of the signed-in user", () => {
  let world: AccountWorld;
  let data: AccountData;
  let reports: Reported[];
  before(async () => {
    world = await startAccountWorld();
    seed(world);
    ({ data, reports } = await pageData(world, world.alice, { now: () => fixedNow }));
  });
  after(() => world.stop());
  beforeEach(() => {
    world.service.requests.splice(0);
    reports.splice(0);
  });

  const last = (): RecordedRequest | undefined => world.service.requests.at(-1);

  // name, call, the answer, the query of the request it sends (path after /rest/v1/)
  const reads: [string, (d: AccountData) => Promise<unknown>, unknown, string, [string, string][]][] = [
    [
      "listAnnouncements",
      async (d) => (await d.listAnnouncements())?.map((a) => a.title),
      ["Newer", "Older"],
      "announcements",
      [
        ["select", "id,version,title,body,published_at"],
        ["published_at", "not.is.null"],
        ["order", "published_at.desc"],
        ["limit", "50"],
      ],
    ],
    ["readDisplayName", (d) => d.readDisplayName(), "Alice", "profiles", [["select", "display_name"]]],
    [
      "readProfileDetails",
      (d) => d.readProfileDetails(),
      { first_name: "Alice", last_name: "Adler", phone_country_code: null, phone_number: "5551234", complete: true },
      "profiles",
      [["select", "first_name,last_name,phone_country_code,phone_number"]],
    ],
    ["readTrainingConsent (text \"true\" is not true)", (d) => d.readTrainingConsent(), false, "profiles", [["select", "training_consent"]]],
    [
      "listHistory",
      async (d) => (await d.listHistory(10))?.map((r) => r.id),
      ["h2", "h1"],
      "history",
      [
        ["select", "id,created_at,text,mode,duration_ms,session_id,audio_bucket,audio_path"],
        ["archived_at", "is.null"],
        ["order", "created_at.desc"],
        ["limit", "10"],
      ],
    ],
    [
      "listArchive",
      async (d) => (await d.listArchive())?.map((r) => [r.id, r.archived_at]),
      [
        ["h5", "2026-06-06T00:00:00Z"],
        ["h4", "2026-06-05T00:00:00Z"],
      ],
      "history",
      [
        ["select", "id,created_at,text,mode,duration_ms,session_id,audio_bucket,audio_path,archived_at"],
        ["archived_at", "not.is.null"],
        ["order", "archived_at.desc"],
        ["limit", "500"],
      ],
    ],
    [
      "listDictionary",
      async (d) => (await d.listDictionary())?.map((e) => [e.term, e.replacement, e.note]),
      [
        ["bobe", "באָבע", "family"],
        ["zayde", "זיידע", null],
      ],
      "dictionary",
      [
        ["select", "id,term,replacement,note,created_at"],
        ["scope", "eq.private"],
        ["order", "term.asc"],
      ],
    ],
    [
      "readUsageCounts (both counts at once, no rows sent)",
      (d) => d.readUsageCounts(),
      { allTime: 2, week: 1 },
      "usage_events",
      [
        ["select", "*"],
        ["type", "eq.dictation"],
        ["created_at", `gte.${new Date(fixedNow - 604_800_000).toISOString()}`],
      ],
    ],
    ["fetchRemoteSettings (no record: the defaults)", (d) => d.fetchRemoteSettings(), normalizeSettings({}), "settings", [["select", "data"]]],
  ];
  for (const [name, call, answer, table, expectedQuery] of reads) {
    it(`${name} sends its query and answers the user's rows`, async () => {
      assert.deepEqual(await call(data), answer);
      assert.equal(last()?.path, `/rest/v1/${table}`);
      assert.equal(last()?.userId, world.alice.id);
      const sent = query(last());
      for (const pair of expectedQuery) assert.ok(sent.some(([k, v]) => k === pair[0] && v === pair[1]), `${pair.join("=")} in ${JSON.stringify(sent)}`);
      assert.deepEqual(reports, []);
    });
  }

  it("writes the profile: a blank name as none, details trimmed with the phone's digits, the consent", async () => {
    const profile = () => world.service.rows("profiles").find((p) => p["id"] === world.alice.id) ?? {};
    assert.equal(await data.saveDisplayName("   "), null);
    assert.equal(profile()["display_name"], null);
    assert.equal(
      await data.saveProfileDetails({ first_name: " Rivke ", last_name: " Adler ", phone_country_code: "+1 ", phone_number: "(555) 123-4567" }),
      null,
    );
    assert.deepEqual(
      [profile()["first_name"], profile()["last_name"], profile()["phone_country_code"], profile()["phone_number"], profile()["display_name"]],
      ["Rivke", "Adler", "+1 ", "5551234567", "Rivke Adler"],
    );
    assert.equal(await data.saveProfileDetails({ first_name: " ", last_name: "", phone_country_code: "", phone_number: "" }), null);
    assert.equal(profile()["display_name"], null);
    assert.equal(await data.saveTrainingConsent(true), null);
    assert.equal(await data.readTrainingConsent(), true);
    const bobs = world.service.rows("profiles").find((p) => p["id"] === world.bob.id);
    assert.equal(bobs?.["display_name"], "Bob", "another user's profile is untouched");
  });

  it("dismisses an announcement once, however often asked", async () => {
    assert.equal(await data.dismissAnnouncement(2), true);
    assert.equal(await data.dismissAnnouncement(2), true);
    assert.deepEqual(
      world.service.rows("announcement_dismissals").map((r) => [r["profile_id"], r["announcement_id"]]),
      [[world.alice.id, 2]],
    );
    assert.deepEqual(query(last()).filter(([k]) => k === "on_conflict"), [["on_conflict", "profile_id,announcement_id"]]);
  });

  it("adds a dictionary entry under the user's account, trimmed, with empty parts as none; deletes only the user's own", async () => {
    assert.equal(await data.addDictionaryEntry("  shabes ", "  ", " weekly "), null);
    const added = world.service.rows("dictionary").find((r) => r["term"] === "shabes");
    assert.deepEqual(
      [added?.["scope"], added?.["account_id"], added?.["created_by"], added?.["replacement"], added?.["note"]],
      ["private", world.alice.accountId, world.alice.id, null, "weekly"],
    );
    assert.equal(await data.deleteDictionaryEntry("db"), null);
    assert.ok(world.service.rows("dictionary").some((r) => r["id"] === "db"), "Bob's entry stays");
    assert.equal(await data.deleteDictionaryEntry(added?.["id"]), null);
    assert.ok(!world.service.rows("dictionary").some((r) => r["term"] === "shabes"));
  });

  it("edits a local row by its session id in the service, and a server row through the portal", async () => {
    assert.equal(await data.editHistoryText({ id: "local-1", session_id: "session-h1" }, "first, fixed"), null);
    assert.equal(world.service.rows("history").find((r) => r["id"] === "h1")?.["text"], "first, fixed");
    assert.equal(await data.editHistoryText({ id: "local-2", session_id: "never-stored" }, "x"), "That dictation no longer exists.");
    assert.equal(await data.editHistoryText({ id: "local-3", session_id: "session-b1" }, "x"), "That dictation no longer exists.", "Bob's row is not Alice's to edit");
    assert.equal(await data.editHistoryText({ id: "h2", session_id: "session-h2" }, "second, fixed"), null);
    assert.deepEqual(
      world.portal.requests.map((r) => [r.path, r.body]),
      [["/api/history/edit", { id: "h2", text: "second, fixed" }]],
    );
  });

  it("signs an audio URL for the user's own recording only", async () => {
    world.service.putObject("audio", "alice/h1.wav", world.alice.id, Buffer.from("alice's audio"));
    world.service.putObject("audio", "bob/b1.wav", world.bob.id);
    const row = (path: string) => ({ id: "h1", created_at: "", text: "t", mode: null, duration_ms: null, session_id: null, audio_bucket: "audio", audio_path: path });
    const url = await data.historyAudioUrl(row("alice/h1.wav"), 60);
    assert.equal(await (await fetch(url ?? "")).text(), "alice's audio");
    assert.deepEqual(world.service.requests.find((r) => r.method === "POST")?.body, { expiresIn: 60 });
    assert.equal(await data.historyAudioUrl(row("bob/b1.wav")), null);
    assert.deepEqual(reports.map((r) => [r.source, r.metadata]), [["desktop.historyAudio", { historyId: "h1" }]]);
    assert.equal(await data.historyAudioUrl({ ...row("x"), audio_bucket: null }), null);
  });

  it("saves the settings as the user's one record, with the time of the write", async () => {
    const settings = { ...normalizeSettings({}), default_mode: "english" };
    assert.equal(await data.saveRemoteSettings(settings), null);
    assert.equal(await data.saveRemoteSettings({ ...settings, hotkey: "Ctrl+Shift" }), null);
    const records = world.service.rows("settings");
    assert.deepEqual(
      records.map((r) => [r["profile_id"], (r["data"] as { hotkey: string }).hotkey, r["updated_at"]]),
      [[world.alice.id, "Ctrl+Shift", new Date(fixedNow).toISOString()]],
    );
    assert.equal((await data.fetchRemoteSettings())?.default_mode, "english");
  });

  it("reads the plan summary, the catalogue and the entitlement from the remote functions", async () => {
    world.service.setRpc("my_plan_summary", () => [
      { plan_id: "pro", plan_name: "Pro", status: "past_due", meter: "token", wallet_balance: "1200", used: 0 },
      { plan_id: "pro", plan_name: "Pro", status: "past_due", meter: "dictation", allowance: 100, period: "week", used: 150 },
    ]);
    world.service.setRpc("list_plans", () => [{ id: "pro", price_cents: 1500, features: ["file_transcription"] }, { name: "no id" }]);
    world.service.setRpc("can_i_dictate", () => [{ allowed: "yes" }]);
    assert.deepEqual(await data.readPlanSummary(), {
      state: "ok",
      summary: {
        planId: "pro",
        planName: "Pro",
        status: "past_due",
        meters: [
          { meter: "token", allowance: null, period: null, used: 0 },
          { meter: "dictation", allowance: 100, period: "week", used: 150 },
        ],
        walletBalance: 1200,
      },
    });
    assert.deepEqual(await data.readPlanCatalogue(), [
      { id: "pro", name: "pro", description: null, priceCents: 1500, billInterval: null, features: ["file_transcription"], allowances: {} },
    ]);
    assert.deepEqual(await data.probeEntitlement(), { allowed: false, reason: "not_entitled" });
    world.service.setRpc("my_plan_summary", () => ({ not: "a list" }));
    assert.deepEqual(await data.readPlanSummary(), {
      state: "ok",
      summary: { planId: "free", planName: "Free", status: "active", meters: [], walletBalance: null },
    });
  });

  it("reads a missing entitlement function as no answer, unreported; other failures are reported with the service's details", async () => {
    world.service.removeRpc("can_i_dictate");
    assert.equal(await data.probeEntitlement(), null);
    assert.equal(reports.length, 0);

    const failure = { status: 400, body: { code: "XX001", message: "table on fire", details: "row 7", hint: "cool it" } };
    world.service.failNext("GET", "/rest/v1/history", failure);
    assert.equal(await data.listHistory(), null, "a failed read is no empty list");
    world.service.failNext("POST", "/rest/v1/rpc/my_plan_summary", failure);
    assert.deepEqual(await data.readPlanSummary(), { state: "error" });
    world.service.failNext("PATCH", "/rest/v1/profiles", failure);
    assert.equal(await data.saveDisplayName("Al"), "table on fire", "a write answers the service's own message");
    world.service.failNext("HEAD", "/rest/v1/usage_events", failure);
    assert.equal(await data.readUsageCounts(), null, "one failing count fails both");
    // A HEAD answer has no body, so the count's failure carries no code.
    assert.deepEqual(
      reports.map((r) => [r.source, (r.error as { code?: string }).code]),
      [
        ["desktop.historyRead", "XX001"],
        ["desktop.planSummary", "XX001"],
        ["desktop.profileSave", "XX001"],
        ["desktop.usageRead", undefined],
      ],
    );
  });
});

describe("account data while nobody is signed in", () => {
  let world: AccountWorld;
  before(async () => {
    world = await startAccountWorld();
    seed(world);
  });
  after(() => world.stop());

  const row = { id: "h1", created_at: "", text: "t", mode: null, duration_ms: null, session_id: null, audio_bucket: "audio", audio_path: "a.wav" };
  // name, call, the answer signed out (a client without a session), the answer without an account service
  const neutral: [string, (d: AccountData) => Promise<unknown>, unknown, unknown][] = [
    ["listAnnouncements", (d) => d.listAnnouncements(), [], []],
    ["dismissAnnouncement", (d) => d.dismissAnnouncement(1), false, false],
    ["readDisplayName", (d) => d.readDisplayName(), null, null],
    ["saveDisplayName", (d) => d.saveDisplayName("x"), "not signed in", "not signed in"],
    ["readProfileDetails", (d) => d.readProfileDetails(), null, null],
    ["saveProfileDetails", (d) => d.saveProfileDetails({ first_name: "a", last_name: "b", phone_country_code: "", phone_number: "1" }), "not signed in", "not signed in"],
    ["readTrainingConsent", (d) => d.readTrainingConsent(), null, null],
    ["saveTrainingConsent", (d) => d.saveTrainingConsent(true), "not signed in", "not signed in"],
    ["listHistory", (d) => d.listHistory(), [], []],
    ["listArchive", (d) => d.listArchive(), [], []],
    ["historyAudioUrl", (d) => d.historyAudioUrl(row), null, null],
    ["readUsageCounts", (d) => d.readUsageCounts(), null, null],
    ["listDictionary", (d) => d.listDictionary(), [], []],
    ["probeEntitlement", (d) => d.probeEntitlement(), null, null],
    ["readPlanSummary", (d) => d.readPlanSummary(), { state: "signed_out" }, { state: "signed_out" }],
    ["readPlanCatalogue", (d) => d.readPlanCatalogue(), [], []],
    ["fetchRemoteSettings", (d) => d.fetchRemoteSettings(), null, null],
    ["saveRemoteSettings", (d) => d.saveRemoteSettings(normalizeSettings({})), "not signed in", "supabase not configured"],
    ["editHistoryText (local row)", (d) => d.editHistoryText({ id: "local-1", session_id: "session-h1" }, "x"), "not signed in", "not signed in"],
  ];
  for (const [name, call, signedOut, unconfigured] of neutral) {
    it(`${name} answers ${JSON.stringify(signedOut)} without a request or a report`, async () => {
      for (const [who, answer] of [[null, signedOut], ["none", unconfigured]] as const) {
        const { data, reports } = await pageData(world, who);
        world.service.requests.splice(0);
        assert.deepEqual(await call(data), answer, String(who));
        assert.deepEqual([world.service.requests.length, reports.length], [0, 0], String(who));
      }
    });
  }

  it("the writes that rely on the service's refusal change nothing of anyone's", async () => {
    const { data, reports } = await pageData(world, null);
    assert.equal(await data.addDictionaryEntry("t", "", ""), "not signed in");
    assert.equal(await data.deleteDictionaryEntry("d1"), null);
    assert.equal(world.service.rows("dictionary").length, 4);
    assert.deepEqual(reports, []);
  });
});
