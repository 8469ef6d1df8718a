import { strict as assert } from "node:assert";
import { after, before, beforeEach, describe, it } from "node:test";
import { Portal, portalOrigin } from "../../src/main/account/portal";
import { hostLikeFetch, pageData, startAccountWorld, type AccountWorld } from "./support/accountWorld";

describe("portal requests", () => {
  let world: AccountWorld;
  before(async () => {
    world = await startAccountWorld();
  });
  after(() => world.stop());
  beforeEach(() => world.portal.requests.splice(0));

  it("drops trailing slashes of the origin", () => {
    assert.equal(portalOrigin(" https://portal.example/// "), "https://portal.example");
  });

  it("sends the token and JSON, and answers null on success", async () => {
    const { portal, client } = await pageData(world, world.alice);
    assert.equal(await portal.portalPost("/api/notifications/read", { ids: [] }, "test.post"), null);
    const [request] = world.portal.requests;
    const token = (await client?.auth.getSession())?.data.session?.access_token;
    assert.equal(request?.headers["authorization"], `Bearer ${token ?? "?"}`);
    assert.equal(request?.headers["content-type"], "application/json");
    assert.deepEqual(request?.body, { ids: [] });
    assert.equal(request?.userId, world.alice.id);
  });

  // status, body, the answer of portalPost, whether it is reported
  const postAnswers: [number, unknown, string, boolean][] = [
    [403, { error: "Not your row" }, "Not your row", true],
    [404, { error: "Already gone" }, "Already gone", false],
    [500, "<html>oops</html>", "HTTP 500", true],
    [422, { error: "   " }, "HTTP 422", true],
  ];
  for (const [status, body, answer, reported] of postAnswers) {
    it(`portalPost with status ${status} answers "${answer}"${reported ? " and reports it with path and status" : " without a report"}`, async () => {
      const { portal, reports } = await pageData(world, world.alice);
      world.portal.respondOnce("POST", "/api/history/delete", { status, body });
      assert.equal(await portal.portalPost("/api/history/delete", { id: "h1" }, "desktop.historyDelete"), answer);
      assert.deepEqual(
        reports.map((r) => [(r.error as Error).message, r.source, r.metadata]),
        reported ? [[answer, "desktop.historyDelete", { path: "/api/history/delete", status }]] : [],
      );
    });
  }

  // status, body, the answer of portalGet, whether it is reported
  const getAnswers: [number, unknown, unknown, boolean][] = [
    [401, { error: "expired" }, null, false],
    [502, "", null, false],
    [503, "", null, false],
    [504, "", null, false],
    [500, { error: "boom" }, null, true],
    [200, "not json", null, false],
    [200, { unread: 2 }, { unread: 2 }, false],
  ];
  for (const [status, body, answer, reported] of getAnswers) {
    it(`portalGet with status ${status} and ${JSON.stringify(body)} answers ${JSON.stringify(answer)}${reported ? ", reported" : ""}`, async () => {
      const { portal, reports } = await pageData(world, world.alice);
      world.portal.respondOnce("GET", "/api/notifications", { status, body });
      assert.deepEqual(await portal.portalGet("/api/notifications?meta=1", "desktop.notificationsMeta"), answer);
      assert.deepEqual(
        reports.map((r) => [(r.error as Error).message, r.metadata]),
        reported ? [[`HTTP ${status}`, { path: "/api/notifications?meta=1", status }]] : [],
      );
    });
  }

  it("sends nothing while signed out", async () => {
    const { portal, reports } = await pageData(world, null);
    assert.equal(await portal.portalPost("/api/history/delete", { id: "x" }, "desktop.historyDelete"), "You are signed out.");
    assert.equal(await portal.portalGet("/api/notifications", "desktop.notificationsRead"), null);
    assert.deepEqual([await portal.listNotifications(), await portal.unreadNotificationCount()], [[], 0]);
    assert.deepEqual([world.portal.requests.length, reports.length], [0, 0]);
  });

  it("answers a request that never completes with its message, reported with the path; a read stays quiet", async () => {
    const reports: unknown[] = [];
    const portal = new Portal({
      // A port nobody listens on: the connection is refused.
      origin: "http://127.0.0.1:9",
      fetch: hostLikeFetch,
      accessToken: () => Promise.resolve("token"),
      report: (_error, source, metadata) => reports.push([source, metadata]),
    });
    const answer = await portal.portalPost("/api/history/edit", { id: "1", text: "x" }, "desktop.historyEdit");
    assert.match(answer ?? "", /fetch failed/);
    assert.equal(await portal.portalGet("/api/notifications", "desktop.notificationsRead"), null);
    assert.deepEqual(reports, [["desktop.historyEdit", { path: "/api/history/edit" }]]);
  });
});

describe("portal endpoints", () => {
  let world: AccountWorld;
  before(async () => {
    world = await startAccountWorld();
  });
  after(() => world.stop());

  it("lists the user's notifications with a title, counts the unread, marks read and dismisses", async () => {
    const { portal } = await pageData(world, world.alice);
    const first = world.portal.addNotification(world.alice, { title: "New plan", body: "<b>bold</b>" });
    world.portal.addNotification(world.alice, { title: "   " });
    const second = world.portal.addNotification(world.alice, { title: "Quiet", track_reads: false });
    world.portal.addNotification(world.bob, { title: "For Bob" });

    assert.deepEqual(
      (await portal.listNotifications())?.map((n) => [n.title, n.body, n.track_reads]),
      [
        ["New plan", "<b>bold</b>", true],
        ["Quiet", "", false],
      ],
    );
    assert.equal(await portal.unreadNotificationCount(), 2);
    world.portal.requests.splice(0);
    await portal.markNotificationsRead([]);
    assert.equal(world.portal.requests.length, 0, "an empty list sends nothing");
    await portal.markNotificationsRead([first.id]);
    assert.equal(await portal.unreadNotificationCount(), 1);
    await portal.dismissNotification(second.id);
    assert.deepEqual(
      world.portal.requests.filter((r) => r.method === "POST").map((r) => [r.path, r.body]),
      [
        ["/api/notifications/read", { ids: [first.id] }],
        ["/api/notifications/dismiss", { ids: [second.id] }],
      ],
    );
    assert.deepEqual(
      (await portal.listNotifications())?.map((n) => n.title),
      ["New plan"],
    );
  });

  it("answers null for a notifications read that failed, so the page keeps what it shows", async () => {
    const { portal } = await pageData(world, world.alice);
    for (const answer of [{ status: 500, body: { error: "down" } }, { status: 503, body: "" }, { status: 200, body: { not: "a list" } }]) {
      world.portal.respondOnce("GET", "/api/notifications", answer);
      assert.equal(await portal.listNotifications(), null, JSON.stringify(answer));
    }
    world.portal.respondOnce("GET", "/api/notifications", { status: 502, body: "" });
    assert.equal(await portal.unreadNotificationCount(), null);
  });

  it("reads an unread count that is no positive number as 0", async () => {
    const { portal } = await pageData(world, world.alice);
    for (const body of [{ unread: -3 }, { unread: "4" }, []]) {
      world.portal.respondOnce("GET", "/api/notifications", { status: 200, body });
      assert.equal(await portal.unreadNotificationCount(), 0, JSON.stringify(body));
    }
  });

  it("names a local history row by its session id and a server row by its id", async () => {
    const { portal } = await pageData(world, world.alice);
    world.service.insertRows("history", [
      { id: "srv-1", profile_id: world.alice.id, text: "one", session_id: "s-1", created_at: "2026-01-01T00:00:00Z", archived_at: null },
      { id: "srv-2", profile_id: world.alice.id, text: "two", session_id: "s-2", created_at: "2026-01-02T00:00:00Z", archived_at: null },
      { id: "srv-3", profile_id: world.bob.id, text: "bob", session_id: "s-3", created_at: "2026-01-02T00:00:00Z", archived_at: null },
    ]);
    world.portal.requests.splice(0);
    assert.equal(await portal.setHistoryArchived({ id: "local-9", session_id: "s-1" }, true), null);
    assert.equal(await portal.editServerHistoryText({ id: "srv-2", session_id: "s-2" }, "two, edited"), null);
    assert.equal(await portal.deleteHistoryRow({ id: "srv-2", session_id: null }), null);
    assert.equal(await portal.deleteHistoryRow({ id: "srv-3" }), "That dictation no longer exists.", "another user's row is not there");
    assert.equal(await portal.emptyArchive(), null);
    assert.deepEqual(
      world.portal.requests.map((r) => [r.path, r.body]),
      [
        ["/api/history/archive", { sessionId: "s-1", archived: true }],
        ["/api/history/edit", { id: "srv-2", text: "two, edited" }],
        ["/api/history/delete", { id: "srv-2" }],
        ["/api/history/delete", { id: "srv-3" }],
        ["/api/history/archive", { op: "empty" }],
      ],
    );
    assert.deepEqual(
      world.service.rows("history").map((r) => r["id"]),
      ["srv-3"],
    );
  });
});
