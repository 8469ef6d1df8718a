// What's new and Insights: version comparison and filter, the merge, what
// counts as new, the badge ("9+" shown, the whole count to the taskbar), the
// announcement body's clean-up, deleting, the page's open; the streak, words
// per minute and the Insights page.

process.env.TZ = "America/New_York";

import assert from "node:assert/strict";
import { describe, it } from "node:test";
import type { Announcement, HistoryRow } from "../../src/main/account/accountData";
import { Insights, insightsStats, insightsTexts, usageLine } from "../../src/main/help/insights";
import { News } from "../../src/main/help/news";
import {
  announcementBody,
  badgeText,
  compareVersions,
  isNewsItemNew,
  mergeNewsItems,
  newsBadgeCount,
  newsKeys,
  rememberDeleted,
  versionFilter,
  type NewsItem,
  type UpdateOffer,
} from "../../src/main/help/newsRules";
import type { PortalNotification } from "../../src/main/account/portal";
import { settle } from "./support/fakeClock";
import { listPage, pinnedNow } from "./support/listFixture";

const ann = (id: number, published_at: string, version: string | null = null, body = ""): Announcement => ({
  id,
  version,
  title: `A${id}`,
  body,
  published_at,
});
const note = (id: string, created_at: string, track_reads = false, read_at: string | null = null): PortalNotification => ({
  id,
  title: `N ${id}`,
  body: ` body ${id} `,
  created_at,
  track_reads,
  read_at,
});

describe("What's new rules", () => {
  it("compares versions part by part as numbers", () => {
    const cases: [string, string, number][] = [
      ["1.2.10", "1.2.9", 1],
      ["1.2", "1.2.0", 0],
      ["1.3", "1.10", -1],
      ["2.0-beta", "2.0", 0],
      ["v2", "1", -1],
      ["1.2.3rc1", "1.2.3", 0],
      ["", "0.0", 0],
    ];
    for (const [a, b, expected] of cases) assert.equal(compareVersions(a, b), expected, `${a} vs ${b}`);
  });

  it("lists the version-less notes, the installed version's and newer ones; all while the version is unknown", () => {
    const list = [ann(1, "", null), ann(2, "", " "), ann(3, "", "1.4.0"), ann(4, "", "1.5.0"), ann(5, "", "1.6")];
    assert.deepEqual(versionFilter(list, "1.5.0").map((a) => a.id), [1, 2, 4, 5]);
    assert.deepEqual(versionFilter(list, "").map((a) => a.id), [1, 2, 3, 4, 5]);
  });

  it("merges both lists newest first, an unparsable time last", () => {
    const merged = mergeNewsItems(
      [ann(1, "2026-12-10T00:00:00Z", "1.5"), ann(2, "not a date")],
      [note("n1", "2026-12-12T00:00:00Z", true), note("n2", "2026-12-01T00:00:00Z")],
    );
    assert.deepEqual(merged.map((i) => [i.kind, i.id]), [
      ["notification", "n1"],
      ["announcement", 1],
      ["notification", "n2"],
      ["announcement", 2],
    ]);
    assert.deepEqual([merged[1]?.version, merged[1]?.track_reads, merged[0]?.track_reads], ["1.5", false, true]);
  });

  const item = (fields: Partial<NewsItem>): NewsItem => ({
    kind: "announcement",
    id: 1,
    title: "t",
    body: "",
    at: "2026-12-10T00:00:00Z",
    version: null,
    track_reads: false,
    read_at: null,
    ...fields,
  });
  it("marks as new: a tracked notification until read, whatever its date; other items after the last-seen mark", () => {
    const seen = "2026-12-11T00:00:00Z";
    const cases: [string, NewsItem, string | null, boolean][] = [
      ["tracked, unread, old", item({ kind: "notification", track_reads: true }), seen, true],
      ["tracked, read, recent", item({ kind: "notification", track_reads: true, read_at: seen, at: "2026-12-15T00:00:00Z" }), seen, false],
      ["untracked notification after the mark", item({ kind: "notification", at: "2026-12-12T00:00:00Z" }), seen, true],
      ["announcement before the mark", item({}), seen, false],
      ["no mark stored", item({}), null, true],
      ["an unreadable mark counts as none", item({}), "yesterday", true],
      ["an item without a time is never new", item({ at: "" }), null, false],
    ];
    for (const [name, it_, lastSeen, expected] of cases) assert.equal(isNewsItemNew(it_, lastSeen), expected, name);
  });

  it("counts the badge from the untracked new items, the server's unread count and a ready update", () => {
    const items = [
      item({ at: "2026-12-12T00:00:00Z" }),
      item({ kind: "notification", track_reads: true, at: "2026-12-12T00:00:00Z" }),
      item({ at: "2026-12-01T00:00:00Z" }),
    ];
    const cases: [string | null, number, boolean, number, string][] = [
      [null, 0, false, 2, "2"],
      ["2026-12-05T00:00:00Z", 0, false, 1, "1"],
      ["2026-12-05T00:00:00Z", -3, true, 2, "2"],
      ["2026-12-05T00:00:00Z", 10, true, 12, "9+"],
      ["2026-12-30T00:00:00Z", 9, false, 9, "9"],
    ];
    for (const [seen, unread, update, count, text] of cases) {
      const got = newsBadgeCount(items, seen, unread, update);
      assert.deepEqual([got, badgeText(got)], [count, text], JSON.stringify([seen, unread, update]));
    }
  });

  it("cleans an announcement body of build stamps and stray blanks, and words the installed version as installed", () => {
    const cases: [string, string, string | null, string][] = [
      ["Fixes the pill.  Built 2026-12-01 14:03:09.", "Fixes the pill.", null, "stamp with time and full stop at the end"],
      ["Built 2026-12-01T9:05\nFaster start", "Faster start", null, "stamp at a line's start with a T time"],
      ["Fixes.\tBuilt 2026-12-01 \nMore", "Fixes.\nMore", null, "the tab before stays, blanks before the break go"],
      ["ReBuilt 2026-12-01 stays", "ReBuilt 2026-12-01 stays", null, "glued to a word"],
      ["Built 2026-12-1", "Built 2026-12-1", null, "not a full date"],
      ["Built 2026-12-01x", "Built 2026-12-01x", null, "not followed by white space"],
      ["mirevo 1.5.0  is\navailable. Enjoy", "Mirevo 1.5.0 is installed. Enjoy", "1.5.0", "installed version"],
      ["Mirevo 1.6.0 is available.", "Mirevo 1.6.0 is available.", "1.6.0", "another version stays available"],
      ["XMirevo 1.5.0 is available.", "XMirevo 1.5.0 is available.", "1.5.0", "the name at a word boundary only"],
    ];
    for (const [body, expected, version, name] of cases) {
      assert.equal(announcementBody(body, version ?? (name === "installed version" ? "1.5.0" : null), "1.5.0"), expected, name);
    }
  });

  it("keeps the newest 300 deleted ids, a repeated id moved to the end", () => {
    const ids = Array.from({ length: 300 }, (_, i) => `id${i}`);
    const after = rememberDeleted(ids, "new");
    assert.deepEqual([after.length, after[0], after.at(-1)], [300, "id1", "new"]);
    assert.deepEqual(rememberDeleted(["a", "b", "c"], "a"), ["b", "c", "a"]);
  });
});

class FakeNewsWorld {
  announcements: Announcement[] = [];
  notifications: PortalNotification[] = [];
  unread = 0;
  offer: UpdateOffer | null = null;
  failAnnouncements = false;
  failNotifications = false;
  readonly calls: string[] = [];
  readonly taskbar: number[] = [];
  readonly storage = new Map<string, string>();
  private updateListener: (() => void) | null = null;

  deps() {
    return {
      storage: {
        getItem: (k: string) => this.storage.get(k) ?? null,
        setItem: (k: string, v: string) => void this.storage.set(k, v),
      },
      listAnnouncements: (limit: number) => {
        this.calls.push(`announcements ${limit}`);
        return Promise.resolve(this.failAnnouncements ? null : [...this.announcements]);
      },
      dismissAnnouncement: (id: unknown) => Promise.resolve(this.calls.push(`dismiss announcement ${String(id)}`)),
      listNotifications: () => Promise.resolve(this.failNotifications ? null : this.notifications.map((n) => ({ ...n }))),
      unreadNotificationCount: () => Promise.resolve(this.failNotifications ? null : this.unread),
      markNotificationsRead: (ids: readonly unknown[]) => {
        this.calls.push(`read ${ids.join(",")}`);
        for (const n of this.notifications) if (ids.includes(n.id)) n.read_at = "2026-12-16T20:00:00Z";
        this.unread = Math.max(0, this.unread - ids.length);
        return Promise.resolve();
      },
      dismissNotification: (id: unknown) => {
        this.calls.push(`dismiss notification ${String(id)}`);
        return Promise.resolve();
      },
      readyUpdate: () => this.offer,
      installUpdate: () => Promise.resolve(this.calls.push("install")),
      // The update flow answers some of these at once, without a promise.
      dismissUpdate: () => {
        this.offer = null;
      },
      checkForUpdateNow: () => Promise.resolve(this.calls.push("check")),
      onUpdateChange: (listener: () => void) => {
        this.updateListener = listener;
      },
      appVersion: () => Promise.resolve("1.5.0"),
      setTaskbarBadge: (count: number) => {
        this.taskbar.push(count);
        return count === 7 ? Promise.reject(new Error("no overlay")) : Promise.resolve(null);
      },
    };
  }

  changeUpdate(offer: UpdateOffer | null): void {
    this.offer = offer;
    this.updateListener?.();
  }
}

function newsPage() {
  const page = listPage('<span id=newsBadge hidden></span><div id=newsList></div><p id=newsEmpty hidden>empty</p>');
  const world = new FakeNewsWorld();
  const news = new News({ ...page, ...world.deps() });
  const titles = () => [...page.byId("newsList").querySelectorAll(".news-item")].map((n) => n.querySelector(".news-title")?.textContent);
  return { page, world, news, titles };
}

describe("the What's new page", () => {
  it("shows the badge at once after the start and sends the whole count to the taskbar", async () => {
    const { page, world, news } = newsPage();
    world.announcements = Array.from({ length: 11 }, (_, i) => ann(i, `2026-12-${String(i + 1).padStart(2, "0")}T00:00:00Z`));
    world.unread = 1;
    await news.initNews();
    assert.deepEqual([page.byId("newsBadge").textContent, page.byId("newsBadge").hidden, world.taskbar.at(-1)], ["9+", false, 12]);

    world.changeUpdate({ version: "1.6.0", note: "Faster" });
    assert.equal(world.taskbar.at(-1), 13, "an update change renders the badge again");
    assert.equal(page.byId("newsList").querySelector(".news-update .news-title")?.textContent, "Mirevo 1.6.0 is ready to install.");

    await page.clock.advance(300_000);
    assert.equal(world.calls.filter((c) => c.startsWith("announcements")).length, 2, "one refresh every five minutes");
    await news.initNews();
    await page.clock.advance(300_000);
    assert.equal(world.calls.filter((c) => c.startsWith("announcements")).length, 4, "a second start adds no second timer");
  });

  it("opening the page marks tracked notifications read and moves the last-seen mark to the newest item", async () => {
    const { page, world, news } = newsPage();
    world.announcements = [ann(1, "2026-12-10T00:00:00Z", null, "Body")];
    world.notifications = [note("n1", "2026-12-01T00:00:00Z", true), note("n2", "2026-12-12T00:00:00Z")];
    world.unread = 1;
    await news.initNews();
    assert.equal(page.byId("newsList").querySelectorAll(".news-new").length, 3);
    assert.equal(world.taskbar.at(-1), 3);

    await news.openNewsPage();
    assert.deepEqual(world.calls.filter((c) => !c.startsWith("announcements")), ["check", "read n1"]);
    assert.equal(world.storage.get(newsKeys.lastSeen), "2026-12-12T00:00:00.000Z");
    assert.deepEqual([page.byId("newsBadge").hidden, world.taskbar.at(-1)], [true, 0]);

    world.notifications.push(note("n3", "2026-12-14T00:00:00Z"));
    await news.nudgeNews();
    assert.deepEqual([page.byId("newsBadge").textContent, page.byId("newsList").querySelectorAll(".news-new").length], ["1", 1]);
  });

  it("writes notifications as messages and announcements with their version, server text as text", async () => {
    const { page, world, news } = newsPage();
    world.announcements = [ann(1, "2026-12-10T00:00:00Z", "1.5.0", "Mirevo 1.5.0 is available. <img src=x onerror=alert(1)>")];
    world.notifications = [{ ...note("n1", "2026-12-11T00:00:00Z"), title: "<b>hi</b>" }];
    await news.initNews();
    const [message, announcement] = [...page.byId("newsList").querySelectorAll(".news-item")];
    assert.equal(message?.className, "news-item news-msg");
    assert.equal(message?.querySelector(".news-title")?.textContent, "<b>hi</b>");
    assert.equal(message?.querySelector(".news-tag")?.textContent, "Message");
    assert.equal(message?.querySelector(".news-body")?.textContent, "body n1");
    assert.equal(announcement?.querySelector(".news-ver")?.textContent, "1.5.0 · installed");
    assert.equal(announcement?.querySelector(".news-date")?.textContent, "Dec 9, 2026");
    assert.equal(announcement?.querySelector(".news-body")?.textContent, "Mirevo 1.5.0 is installed. <img src=x onerror=alert(1)>");
    assert.equal(page.byId("newsList").querySelector("img"), null);
    assert.equal(page.byId("newsEmpty").hidden, true);
  });

  it("offers a ready update on its own, or under the announcement of its version", async () => {
    const { page, world, news, titles } = newsPage();
    world.offer = { version: "1.6.0", note: null };
    await news.initNews();
    assert.deepEqual(titles(), ["Mirevo 1.6.0 is ready to install."]);
    assert.match(page.byId("newsList").textContent ?? "", /You are on 1\.5\.0\. Installing takes a few seconds/);
    assert.equal(page.byId("newsEmpty").hidden, true);

    world.announcements = [ann(1, "2026-12-10T00:00:00Z", " 1.6.0 ")];
    await news.openNewsPage();
    assert.deepEqual(titles(), ["A1"]);
    const install = page.buttons(page.byId("newsList"), "Install now")[0];
    install?.click();
    await settle();
    assert.deepEqual([install?.disabled, install?.textContent, world.calls.at(-1)], [true, "Installing...", "install"]);
    page.click(page.byId("newsList"), "Not now");
    await settle();
    assert.equal(page.buttons(page.byId("newsList"), "Install now").length, 0);
  });

  it("deletes on a second press: the id is kept, the service told, the item gone; a failed read keeps the list", async () => {
    const { page, world, news, titles } = newsPage();
    world.announcements = [ann(1, "2026-12-10T00:00:00Z")];
    world.notifications = [note("n1", "2026-12-11T00:00:00Z")];
    await news.initNews();
    const del = () => page.byId("newsList").querySelector<HTMLButtonElement>(".news-del");
    del()?.click();
    assert.deepEqual([del()?.textContent, del()?.classList.contains("armed"), del()?.title], ["Delete?", true, "Click again to delete this note for good"]);
    await page.clock.advance(4_000);
    assert.deepEqual([del()?.textContent, del()?.title, del()?.getAttribute("aria-label")], ["", "Delete this note", 'Delete "N n1"']);
    del()?.click();
    del()?.click();
    assert.deepEqual(titles(), ["A1"]);
    assert.deepEqual(JSON.parse(world.storage.get(newsKeys.deleted) ?? ""), ["n1"]);
    assert.ok(world.calls.includes("dismiss notification n1"));

    world.failAnnouncements = true;
    await news.openNewsPage();
    assert.deepEqual(titles(), ["A1"], "a deleted notification stays hidden, the announcements stay on a failed read");
    del()?.click();
    del()?.click();
    assert.deepEqual([titles(), page.byId("newsEmpty").hidden], [[], false]);
    assert.ok(world.calls.includes("dismiss announcement 1"));

    world.notifications.push(note("n2", "2026-12-12T00:00:00Z"));
    world.unread = 4;
    await news.nudgeNews();
    world.failNotifications = true;
    await news.nudgeNews();
    assert.deepEqual([titles(), world.taskbar.at(-1)], [["N n2"], 5], "a failed notifications read keeps the list and the count");
  });
});

describe("Insights", () => {
  const now = new Date(pinnedNow);
  const r = (created_at: string, text: string, duration_ms: number | null = null): Pick<HistoryRow, "text" | "created_at" | "duration_ms"> => ({
    created_at,
    text,
    duration_ms,
  });
  const cases: [string, Pick<HistoryRow, "text" | "created_at" | "duration_ms">[], number, number | null, number][] = [
    ["yesterday and the day before: 2", [r("2026-12-15T15:00:00Z", "a b"), r("2026-12-14T15:00:00Z", "c")], 2, null, 0],
    ["a row today adds one", [r("2026-12-16T15:00:00Z", "x"), r("2026-12-15T15:00:00Z", "a"), r("2026-12-14T15:00:00Z", "c")], 3, null, 1],
    ["a gap breaks it", [r("2026-12-16T15:00:00Z", "x"), r("2026-12-14T15:00:00Z", "c")], 1, null, 1],
    // 23:30 on the 15th in New York is yesterday, whatever UTC says.
    ["local midnights decide", [r("2026-12-16T04:30:00Z", "late night")], 1, null, 0],
    ["nothing for two days", [r("2026-12-13T15:00:00Z", "old")], 0, null, 0],
    ["under 3 s of audio: no speed", [r("2026-12-16T15:00:00Z", "one two three", 2_999)], 1, null, 3],
    ["speed from the timed rows only", [r("2026-12-16T15:00:00Z", "a b c d e", 3_000), r("2026-12-16T14:00:00Z", "x y z")], 1, 100, 8],
    ["an unparsable date counts words, no day", [r("someday", "a b", 6_000)], 0, 20, 0],
  ];
  for (const [name, rows, streak, wpm, today] of cases) {
    it(name, () => {
      const stats = insightsStats(rows, now);
      assert.deepEqual([stats.streak, stats.wpm, stats.todayWords], [streak, wpm, today]);
    });
  }

  function insightsPage(rows: HistoryRow[] | null, email: string | null = "ada@example.org", usage: { allTime: number; week: number } | null = null) {
    const page = listPage(
      "<b id=insWords>-</b><b id=insWpm>-</b><b id=insStreak>-</b><b id=insDictations>-</b><p id=insightsNote></p><div id=usageCard hidden><div id=usageLine></div></div>",
    );
    const limits: number[] = [];
    const insights = new Insights({
      ...page,
      currentUserEmail: () => Promise.resolve(email),
      listHistory: (limit) => {
        limits.push(limit);
        return Promise.resolve(rows);
      },
      readUsageCounts: () => Promise.resolve(usage),
    });
    const shown = () => ["insWords", "insWpm", "insStreak", "insDictations", "insightsNote"].map((id) => page.byId(id).textContent);
    return { page, insights, shown, limits };
  }

  it("counts up to 2,000 rows, grouped in English, and says when older ones were left out", async () => {
    const row = (i: number): HistoryRow => ({
      id: `h${i}`,
      created_at: "2026-12-16T15:00:00Z",
      text: "a b c",
      mode: null,
      duration_ms: 60_000,
      session_id: null,
      audio_bucket: null,
      audio_path: null,
    });
    const { insights, shown, limits } = insightsPage(Array.from({ length: 2_000 }, (_, i) => row(i)));
    await insights.renderInsights();
    assert.deepEqual(limits, [2_000]);
    assert.deepEqual(shown(), ["6,000", "3", "1", "2,000", "6,000 words today. Counted from your most recent 2,000 dictations."]);
  });

  it("shows dashes signed out, its own line for no rows, and a failure apart from an empty history", async () => {
    const signedOut = insightsPage([], null);
    await signedOut.insights.renderInsights();
    assert.deepEqual(signedOut.shown(), ["-", "-", "-", "-", insightsTexts.signedOut]);
    const empty = insightsPage([]);
    await empty.insights.renderInsights();
    assert.deepEqual(empty.shown(), ["0", "-", "0", "0", insightsTexts.nothing]);
    const failed = insightsPage(null);
    await failed.insights.renderInsights();
    assert.equal(failed.shown()[4], insightsTexts.failed);
  });

  it("shows the metered usage only for a signed-in user with counts", async () => {
    assert.equal(usageLine({ allTime: 1, week: 1 }), "1 dictation all-time · 1 in the last 7 days");
    assert.equal(usageLine({ allTime: 12_345, week: 0 }), "12,345 dictations all-time · 0 in the last 7 days");
    const shown = insightsPage([], "ada@example.org", { allTime: 2, week: 1 });
    await shown.insights.renderUsageCard();
    assert.deepEqual([shown.page.byId("usageCard").hidden, shown.page.byId("usageLine").textContent], [false, "2 dictations all-time · 1 in the last 7 days"]);
    const signedOut = insightsPage([], null, { allTime: 2, week: 1 });
    await signedOut.insights.renderUsageCard();
    assert.equal(signedOut.page.byId("usageCard").hidden, true);
  });
});
