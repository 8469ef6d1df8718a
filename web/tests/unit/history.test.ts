// History and Archive: the merge of local and fetched rows, the day headings
// in a pinned time zone and locale, the saved recordings, search, edit,
// archive, restore, the two-press deletes, and failed reads that keep what
// was shown.

process.env.TZ = "America/New_York";

import assert from "node:assert/strict";
import { describe, it } from "node:test";
import type { DictationRecord } from "../../src/generated/contract";
import type { HistoryRow } from "../../src/main/account/accountData";
import { archiveTexts, ArchivePage } from "../../src/main/history/historyArchive";
import { HistoryCard, historyTexts } from "../../src/main/history/history";
import { mergeHistory } from "../../src/main/history/historyLive";
import { savedRecordingView, savedRecordingsHeading, type SavedRecordingKind } from "../../src/main/history/savedRecordings";
import type { RecordingInfo } from "../../src/main/dictation/pendingRecordings";
import type { HistoryRowRef } from "../../src/main/account/portal";
import { settle } from "./support/fakeClock";
import { listPage, pinnedNow, typeInto, type ListPage } from "./support/listFixture";
import { listReadLimit } from "../../src/main/account/accountData";
import { listPageRows } from "../../src/main/history/listWindow";

function row(id: string, text: string, created_at: string, extra: Partial<HistoryRow> = {}): HistoryRow {
  return { id, created_at, text, mode: null, duration_ms: null, session_id: null, audio_bucket: null, audio_path: null, ...extra };
}

function recording(id: string, fields: Partial<RecordingInfo> = {}): RecordingInfo {
  return { id, createdAt: Date.parse("2026-12-16T19:00:00Z"), mode: "yiddish", durationMs: 2000, attempts: 0, text: "", autoRetry: true, ...fields };
}

const live = (sessionId: string, text: string) => ({ sessionId, text, mode: "yiddish", at: 0, durationMs: 2500 });

describe("history merge", () => {
  const server = [row("s2", "צוויי", "2026-12-16T19:00:00Z"), row("s1", "איינס", "2026-12-15T19:00:00Z")];
  const cases: [string, HistoryRow[], string[]][] = [
    ["no local rows", [], ["s2", "s1"]],
    ["a local row the server has is dropped", [row("local-a", "צוויי", "")], ["s2", "s1"]],
    ["a local row the server lacks stays on top", [row("local-b", "דריי", "")], ["local-b", "s2", "s1"]],
    ["local rows keep their order", [row("local-c", "פיר", ""), row("local-b", "דריי", ""), row("local-a", "איינס", "")], ["local-c", "local-b", "s2", "s1"]],
  ];
  for (const [name, local, ids] of cases) {
    it(name, () => assert.deepEqual(mergeHistory(local, server).map((r) => r.id), ids));
  }
});

describe("saved recording rows", () => {
  const cases: [string, Partial<RecordingInfo>, string, SavedRecordingKind, string, boolean][] = [
    ["no speech", { status: "empty", text: "ignored" }, "No speech", "no-speech", "No speech was detected in this recording.", false],
    ["failed", { status: "failed" }, "Tap to retry", "retry", "Couldn’t transcribe this yet. Your recording is safe.", true],
    ["failed with its own text", { status: "failed", text: " שלום " }, "Tap to retry", "retry", "שלום", true],
    ["pending, no auto retry", { status: "pending", autoRetry: false }, "Tap to retry", "retry", "This one took too long. It may already be in your history, check before trying again.", true],
    ["pending", {}, "⟳ Waiting to upload", "waiting", "Recording saved. It will transcribe when the connection is back.", false],
  ];
  for (const [name, fields, badge, kind, text, retry] of cases) {
    it(name, () => {
      const view = savedRecordingView(recording("r", fields));
      assert.deepEqual([view.badge, view.kind, view.text, view.retry], [badge, kind, text, retry]);
    });
  }
  it("heads the block with the count and the ones that wait for a connection", () => {
    assert.equal(savedRecordingsHeading([recording("a")]), "Saved recordings · 1 (1 transcribing when connected)");
    assert.equal(savedRecordingsHeading([recording("a", { status: "failed" }), recording("b", { status: "empty" })]), "Saved recordings · 2");
  });
});

class FakeHistoryData {
  server: HistoryRow[] = [];
  archived: HistoryRow[] = [];
  failReads = false;
  email: string | null = "ada@example.org";
  writeError: string | null = null;
  saved: RecordingInfo[] = [];
  readonly calls: string[] = [];
  readonly emitted: DictationRecord[] = [];

  private write(call: string, apply: () => void): Promise<string | null> {
    this.calls.push(call);
    if (this.writeError === null) apply();
    return Promise.resolve(this.writeError);
  }
  private find(ref: HistoryRowRef, list: HistoryRow[]): HistoryRow | undefined {
    return list.find((r) => (ref.id.startsWith("local-") ? r.session_id === ref.session_id : r.id === ref.id));
  }

  listHistory = () => Promise.resolve(this.failReads ? null : this.server.map((r) => ({ ...r })));
  listArchive = () => Promise.resolve(this.failReads ? null : this.archived.map((r) => ({ ...r })));
  currentUserEmail = () => Promise.resolve(this.email);
  historyAudioUrl = (r: HistoryRow) => Promise.resolve(r.audio_path === "gone.wav" ? null : `https://audio.test/${r.audio_path ?? ""}`);
  editHistoryText = (ref: HistoryRowRef, text: string) =>
    this.write(`edit ${ref.id} ${text}`, () => {
      const found = this.find(ref, this.server);
      if (found) found.text = text;
    });
  setHistoryArchived = (ref: HistoryRowRef, archived: boolean) =>
    this.write(`archive ${ref.session_id ?? ref.id} ${archived}`, () => {
      const [from, to] = archived ? [this.server, this.archived] : [this.archived, this.server];
      const found = this.find(ref, from);
      if (!found) return;
      from.splice(from.indexOf(found), 1);
      to.unshift(found);
    });
  deleteHistoryRow = (ref: HistoryRowRef) =>
    this.write(`delete ${ref.id}`, () => {
      this.archived = this.archived.filter((r) => r.id !== ref.id);
    });
  emptyArchive = () =>
    this.write("empty", () => {
      this.archived = [];
    });
  recordings = {
    listRecordingInfo: () => Promise.resolve([...this.saved]),
    recordingAudioUrl: (id: string) => Promise.resolve(id === "lost" ? undefined : `blob:${id}`),
    updateRecording: (id: string, fields: Partial<RecordingInfo>) => {
      this.calls.push(`update ${id} ${JSON.stringify(fields)}`);
      this.saved = this.saved.map((r) => (r.id === id ? { ...r, ...fields } : r));
      return Promise.resolve();
    },
    removeRecording: (id: string) => {
      this.calls.push(`remove ${id}`);
      this.saved = this.saved.filter((r) => r.id !== id);
      return Promise.resolve();
    },
    retryPendingRecordings: () => {
      this.calls.push("retry");
      this.saved = this.saved.filter((r) => r.status !== "pending");
      return Promise.resolve();
    },
    revokeAudioUrl: (url: string) => this.calls.push(`revoke ${url}`),
  };
  emitRecorded = (record: DictationRecord) => {
    this.emitted.push(record);
    return Promise.resolve();
  };
}

function historyPage(): { page: ListPage; data: FakeHistoryData; history: HistoryCard } {
  const page = listPage("<input id=historySearch><button id=historyRefresh>Refresh</button><div id=historyList></div>");
  const data = new FakeHistoryData();
  const history = new HistoryCard({ ...page, ...data, recordings: data.recordings });
  history.wireHistory();
  return { page, data, history };
}

describe("the History list", () => {
  it("groups by local day, in the pinned zone and locale, with the time, duration and mode of each row", async () => {
    const { page, data, history } = historyPage();
    data.server = [
      row("a", "היינט", "2026-12-16T14:30:00Z", { duration_ms: 3250, mode: "yiddish" }),
      row("b", "אויך היינט", "2026-12-16T05:10:00Z"),
      // 23:30 on the 15th in New York, already the 16th in UTC.
      row("c", "נעכטן", "2026-12-16T04:30:00Z"),
      row("d", "פֿריִער", "2026-12-14T17:00:00Z"),
      row("e", "לעצטן יאָר", "2025-12-31T17:00:00Z"),
    ];
    await history.loadHistory();
    assert.deepEqual(page.lines("historyList").map((l) => l.replace(/CopyEditArchive$/, "")), [
      "Today · 2",
      "היינט9:30 AM · 3.3s · yiddish",
      "אויך היינט12:10 AM",
      "Yesterday · 1",
      "נעכטן11:30 PM",
      "Monday, December 14 · 1",
      "פֿריִער12:00 PM",
      "Wednesday, December 31, 2025 · 1",
      "לעצטן יאָר12:00 PM",
    ]);
    const text = page.byId("historyList").querySelector(".htext");
    assert.deepEqual([text?.getAttribute("dir"), text?.getAttribute("lang")], ["rtl", "yi"]);
  });

  it("shows a fresh dictation at once and tells the other pages, then lets the server's copy replace it", async () => {
    const { page, data, history } = historyPage();
    await history.loadHistory();
    history.recordLocalDictation(live("s-1", "א נײַע זאַך"));
    history.recordLocalDictation(live("s-3", "   "));
    await settle();
    assert.deepEqual(
      history.rows().map((r) => [r.id, r.text, r.session_id, r.duration_ms]),
      [["local-s-1", "א נײַע זאַך", "s-1", 2500]],
    );
    assert.deepEqual(data.emitted, [
      { id: "local-s-1", text: "א נײַע זאַך", created_at: new Date(page.now()).toISOString(), mode: "yiddish", session_id: "s-1" },
    ]);
    assert.match(page.byId("historyList").textContent ?? "", /Today · 1א נײַע זאַך/);

    data.server = [row("srv-1", "א נײַע זאַך", new Date(page.now()).toISOString(), { session_id: "s-1" })];
    await history.loadHistory();
    assert.deepEqual(history.rows().map((r) => r.id), ["srv-1"], "no duplicate");
  });

  it("keeps the rows shown when a read fails, says so, and never claims there are none", async () => {
    const { page, data, history } = historyPage();
    data.failReads = true;
    await history.loadHistory();
    assert.deepEqual(page.lines("historyList"), [historyTexts.failed]);

    data.failReads = false;
    data.server = [row("a", "ערשטע", "2026-12-16T14:30:00Z")];
    await history.loadHistory();
    data.failReads = true;
    data.server = [];
    await history.loadHistory();
    const lines = page.lines("historyList");
    assert.equal(lines[0], historyTexts.failedKept);
    assert.match(lines.join("|"), /ערשטע/);
    assert.ok(!lines.join("|").includes("No dictations yet"));

    data.failReads = false;
    await history.loadHistory();
    assert.deepEqual(page.lines("historyList"), [historyTexts.empty], "a list read as empty is empty");

    data.email = null;
    await history.loadHistory();
    assert.deepEqual(page.lines("historyList"), [historyTexts.signedOut]);
  });

  it("searches the dictations but never the saved recordings", async () => {
    const { page, data, history } = historyPage();
    data.server = [row("a", "Gut Morgn", "2026-12-16T14:30:00Z"), row("b", "a gutn tog", "2026-12-16T14:00:00Z")];
    await history.loadHistory();
    typeInto(page, "historySearch", " GUT ");
    assert.equal(page.lines("historyList").length, 3);
    typeInto(page, "historySearch", "morgn");
    assert.deepEqual(page.lines("historyList")[0], "Today · 1");
    typeInto(page, "historySearch", " shabes ");
    assert.deepEqual(page.lines("historyList"), ["Nothing matches “shabes”."]);

    data.saved = [recording("r1")];
    await history.loadHistory();
    assert.deepEqual(page.lines("historyList").map((l) => l.slice(0, 40)), [
      "Saved recordings · 1 (1 transcribing whe",
      "⟳ Waiting to uploadRecording saved. It w",
    ]);
  });

  it("edits a row: the same text sends nothing, an error keeps the editor, success shows the new text", async () => {
    const { page, data, history } = historyPage();
    data.server = [row("a", "אַלט", "2026-12-16T14:30:00Z")];
    await history.loadHistory();
    const list = page.byId("historyList");
    const edit = (): HTMLTextAreaElement => {
      page.click(list, "Edit");
      const box = list.querySelector("textarea");
      if (!box) throw new Error("no editor");
      return box;
    };

    let box = edit();
    assert.equal(box.rows, 2);
    box.value = "  אַלט ";
    page.click(list, "Save");
    await settle();
    assert.equal(list.querySelector("textarea"), null);
    assert.deepEqual(data.calls, []);

    box = edit();
    box.value = "נײַ";
    data.writeError = "offline";
    page.click(list, "Save");
    await settle();
    assert.deepEqual(page.logs, ["✗ edit: offline"]);
    assert.ok(list.querySelector("textarea"), "the editor stays open");

    data.writeError = null;
    page.click(list, "Save");
    await settle();
    assert.equal(list.querySelector("textarea"), null);
    assert.equal(list.querySelector(".htext")?.textContent, "נײַ");
    assert.deepEqual(data.calls, ["edit a נײַ", "edit a נײַ"]);
    assert.equal(page.logs.at(-1), "dictation updated");
  });

  it("archives a local row by its session id; a refused archive keeps the row", async () => {
    const { page, data, history } = historyPage();
    await history.loadHistory();
    history.recordLocalDictation(live("s-9", "אַרכיוו"));
    data.server = [];
    data.writeError = "no";
    page.click(page.byId("historyList"), "Archive");
    await settle();
    assert.equal(history.rows().length, 1);
    data.writeError = null;
    page.click(page.byId("historyList"), "Archive");
    await settle();
    assert.deepEqual(data.calls, ["archive s-9 true", "archive s-9 true"]);
    assert.deepEqual(page.logs, ["✗ archive: no", "dictation archived"]);
    assert.deepEqual(history.rows(), []);
  });

  it("copies a row, and reports a clipboard that refuses", async () => {
    const { page, data, history } = historyPage();
    data.server = [row("a", "קאָפּיע", "2026-12-16T14:30:00Z")];
    await history.loadHistory();
    const list = page.byId("historyList");
    page.click(list, "Copy");
    await settle();
    assert.deepEqual([page.clipboard, page.buttons(list, "Copied").length], [["קאָפּיע"], 1]);
    await page.clock.advance(1_500);
    assert.equal(page.buttons(list, "Copy").length, 1);
    page.failClipboard = true;
    page.click(list, "Copy");
    await settle();
    assert.deepEqual(page.reports.map((r) => r.source), ["desktop.historyCopy"]);
  });

  it("plays server audio in a player it can close, and says when the audio cannot be had", async () => {
    const { page, data, history } = historyPage();
    data.server = [
      row("a", "מיט קול", "2026-12-16T14:30:00Z", { audio_bucket: "audio", audio_path: "a.wav" }),
      row("b", "פֿאַרלוירן", "2026-12-16T14:00:00Z", { audio_bucket: "audio", audio_path: "gone.wav" }),
      row("c", "אָן קול", "2026-12-16T13:00:00Z"),
    ];
    await history.loadHistory();
    const [withAudio, lost, without] = [...page.byId("historyList").querySelectorAll<HTMLElement>(".hrow")];
    assert.ok(withAudio && lost && without);
    assert.equal(page.buttons(without, "Play").length, 0);
    page.click(withAudio, "Play");
    await settle();
    assert.equal(withAudio.querySelector("audio")?.src, "https://audio.test/a.wav");
    page.click(withAudio, "Close");
    assert.deepEqual([withAudio.querySelector("audio"), page.buttons(withAudio, "Play").length], [null, 1]);

    page.click(lost, "Play");
    await settle();
    assert.equal(page.buttons(lost, "Couldn’t load").length, 1);
    await page.clock.advance(3_000);
    assert.equal(page.buttons(lost, "Play").length, 1);
  });

  it("draws a saved recording's own words right to left, and the product's messages in their place as the page reads", async () => {
    const { page, data, history } = historyPage();
    data.saved = [recording("heard", { status: "failed", text: "גוט מאָרגן" }), recording("silent", { status: "failed" })];
    await history.loadHistory();
    const texts = [...page.byId("historyList").querySelectorAll<HTMLElement>(".saved-row .htext, .saved-row .saved-note")];
    assert.deepEqual(
      texts.map((t) => [t.className, t.textContent, t.dir, t.lang]),
      [
        ["htext", "גוט מאָרגן", "rtl", "yi"],
        ["saved-note", "Couldn’t transcribe this yet. Your recording is safe.", "", ""],
      ],
    );
  });

  it("retries, plays and deletes saved recordings", async () => {
    const { page, data, history } = historyPage();
    data.saved = [recording("r1", { status: "failed" }), recording("lost", { status: "empty" })];
    await history.loadHistory();
    const list = page.byId("historyList");
    const [failed, lost] = [...list.querySelectorAll<HTMLElement>(".saved-row")];
    assert.ok(failed && lost);
    assert.deepEqual(
      [failed, lost].map((r) => r.querySelector(".saved-badge")?.className),
      ["saved-badge saved-badge--retry", "saved-badge saved-badge--no-speech"],
      "each badge carries its kind's class for the style sheet",
    );
    assert.equal(page.buttons(lost, "Try again").length, 0);

    page.click(lost, "Play recording");
    await settle();
    assert.deepEqual(page.buttons(lost, "Recording unavailable").map((b) => b.disabled), [true]);
    page.click(failed, "Play recording");
    await settle();
    const audio = failed.ownerDocument.querySelector("audio");
    assert.equal(page.buttons(failed, "Playing…").length, 1);

    page.click(failed, "Try again");
    await settle();
    assert.deepEqual(data.calls, [`update r1 {"attempts":0,"status":"pending","text":"","autoRetry":true}`, "retry"]);
    assert.deepEqual(page.lines("historyList")[0], "Saved recordings · 1");

    page.click(page.byId("historyList"), "Delete");
    await settle();
    assert.deepEqual(page.lines("historyList"), [historyTexts.empty]);
    assert.equal(audio, null, "a saved recording plays without a player on the page");
  });
});

describe("long lists", () => {
  /** `count` rows, newest first, one an hour back from the pinned now, each with its number in its text. */
  const many = (count: number, prefix = "r") =>
    Array.from({ length: count }, (_, i) => row(`${prefix}${i}`, `זאַך ${prefix}${i}`, new Date(pinnedNow - (i + 1) * 3_600_000).toISOString()));
  const texts = (list: HTMLElement) => [...list.querySelectorAll(".htext")].map((t) => t.textContent);
  const drawnRows = (list: HTMLElement) => list.querySelectorAll(".hrow").length;

  it("draws a page of rows at a time, more as the user scrolls to the end, and every row once", async () => {
    const { page, data, history } = historyPage();
    data.server = many(45);
    await history.loadHistory();
    const list = page.byId("historyList");
    assert.equal(drawnRows(list), listPageRows);
    assert.equal(list.lastElementChild?.className, "list-end");
    page.scrollToEnd();
    assert.equal(drawnRows(list), 2 * listPageRows);
    page.scrollToEnd();
    assert.deepEqual(texts(list), data.server.map((r) => r.text), "all of them, in order, once");
    assert.equal(list.querySelector(".list-end"), null);
    // The day headings count every row of their day, drawn or not.
    assert.deepEqual(
      [...list.querySelectorAll(".dayhead")].map((h) => h.textContent),
      ["Today · 15", "Yesterday · 24", "Monday, December 14 · 6"],
    );
  });

  it("a late call of the watch of an older drawing changes nothing", async () => {
    const { page, data, history } = historyPage();
    data.server = many(45);
    await history.loadHistory();
    const list = page.byId("historyList");
    const early = page.watches.at(-1)!;
    typeInto(page, "historySearch", "r");
    early.run();
    assert.equal(drawnRows(list), listPageRows);
    assert.equal(list.querySelector(".hrow .htext")?.textContent, "זאַך r0");
    typeInto(page, "historySearch", "r4");
    early.run();
    assert.deepEqual(texts(list), ["זאַך r4", ...Array.from({ length: 5 }, (_, i) => `זאַך r4${i}`)]);
  });

  it("searches without making the rows again, from the first page of what matches", async () => {
    const { page, data, history } = historyPage();
    data.server = many(45);
    await history.loadHistory();
    const list = page.byId("historyList");
    const first = list.querySelector(".hrow");
    page.scrollToEnd();
    typeInto(page, "historySearch", "r1");
    assert.deepEqual(texts(list), ["זאַך r1", ...Array.from({ length: 10 }, (_, i) => `זאַך r1${i}`)]);
    typeInto(page, "historySearch", "");
    assert.equal(drawnRows(list), listPageRows, "a new search starts at the top");
    assert.equal(list.querySelector(".hrow"), first, "the same row element, not a new one");
  });

  it("adds a live dictation above the rest without touching them; an open editor keeps its text and the focus", async () => {
    const { page, data, history } = historyPage();
    data.server = many(5);
    await history.loadHistory();
    const list = page.byId("historyList");
    const before = [...list.querySelectorAll<HTMLElement>(".hrow")];
    page.click(before[0]!, "Edit");
    const box = before[0]!.querySelector("textarea")!;
    box.value = "האַלב געשריבן";
    assert.equal(box.ownerDocument.activeElement, box);
    history.recordLocalDictation(live("s-new", "נײַ"));
    const after = [...list.querySelectorAll<HTMLElement>(".hrow")];
    assert.deepEqual(after.slice(1), before);
    assert.equal(after[0]!.querySelector(".htext")?.textContent, "נײַ");
    assert.equal(list.querySelector(".dayhead")?.textContent, "Today · 6");
    assert.equal(before[0]!.querySelector("textarea"), box);
    assert.deepEqual([box.value, box.ownerDocument.activeElement === box], ["האַלב געשריבן", true], "still typing in it");
  });

  it("holds no more rows than a read brings, however many dictations come", async () => {
    const { page, data, history } = historyPage();
    data.server = many(listReadLimit);
    await history.loadHistory();
    for (let i = 0; i < 300; i++) history.recordLocalDictation(live(`s-${i}`, `לעבעדיק ${i}`));
    const rows = history.rows();
    assert.equal(rows.length, listReadLimit);
    assert.deepEqual([rows[0]?.text, rows.at(-1)?.id], ["לעבעדיק 299", `r${listReadLimit - 301}`], "the newest stay");
    const list = page.byId("historyList");
    assert.equal(drawnRows(list), listPageRows);
    assert.ok(list.getElementsByTagName("*").length < 20 * listPageRows, `${list.getElementsByTagName("*").length} elements`);

    // The server's copies come back with the next read: still no more than it brings.
    data.server = [...rows.slice(0, 300).map((r, i) => ({ ...r, id: `srv-${i}` })), ...data.server].slice(0, listReadLimit);
    await history.loadHistory();
    assert.equal(history.rows().length, listReadLimit);
  });

  it("the Archive draws a page at a time too, and searches from the top", async () => {
    const { page, data, archive } = archivePage();
    data.archived = many(30, "a");
    await archive.loadArchive();
    const list = page.byId("archiveList");
    assert.equal(drawnRows(list), listPageRows);
    page.scrollToEnd();
    assert.equal(drawnRows(list), 30);
    typeInto(page, "archiveSearch", "a2");
    assert.deepEqual(texts(list), ["זאַך a2", ...Array.from({ length: 10 }, (_, i) => `זאַך a2${i}`)]);
  });
});

function archivePage(): { page: ListPage; data: FakeHistoryData; archive: ArchivePage } {
  const page = listPage(
    "<input id=archiveSearch><button id=archiveRefresh>Refresh</button><button id=archiveEmpty>Empty archive</button><div id=archiveList></div>",
  );
  const data = new FakeHistoryData();
  const archive = new ArchivePage({ ...page, ...data });
  archive.wireArchive();
  return { page, data, archive };
}

describe("the Archive list", () => {
  const archivedRow = (id: string, text: string) =>
    row(id, text, "2026-12-01T15:05:00Z", { archived_at: "2026-12-10T15:00:00Z", duration_ms: 1200, mode: "yiddish" });

  it("shows each row with its date, duration, mode and archive day; hides Empty archive until there is something", async () => {
    const { page, data, archive } = archivePage();
    const empty = page.byId<HTMLButtonElement>("archiveEmpty");
    await archive.loadArchive();
    assert.deepEqual([empty.hidden, page.lines("archiveList")], [true, [archiveTexts.empty]]);
    data.archived = [archivedRow("a", "אַלטע זאַך")];
    await archive.loadArchive();
    assert.equal(empty.hidden, false);
    assert.equal(
      page.byId("archiveList").querySelector(".meta")?.textContent,
      "Dec 1, 10:05 AM · 1.2s · yiddish · archived Dec 10",
    );
    data.email = null;
    await archive.loadArchive();
    assert.deepEqual([empty.hidden, page.lines("archiveList")], [true, [archiveTexts.signedOut]]);
  });

  it("restores a row, or keeps it when the restore is refused", async () => {
    const { page, data, archive } = archivePage();
    data.archived = [archivedRow("a", "צוריק")];
    await archive.loadArchive();
    data.writeError = "busy";
    page.click(page.byId("archiveList"), "Restore");
    await settle();
    assert.equal(archive.rows().length, 1);
    data.writeError = null;
    page.click(page.byId("archiveList"), "Restore");
    await settle();
    assert.deepEqual([archive.rows(), data.server.map((r) => r.id)], [[], ["a"]]);
    assert.deepEqual(page.logs, ["✗ restore: busy", "dictation restored"]);
  });

  it("deletes for good only on a second press within 4 s", async () => {
    const { page, data, archive } = archivePage();
    data.archived = [archivedRow("a", "אַוועק")];
    await archive.loadArchive();
    const list = page.byId("archiveList");
    page.click(list, "Delete forever");
    await page.clock.advance(4_000);
    assert.equal(page.buttons(list, "Delete forever").length, 1, "disarmed after 4 s");
    page.click(list, "Delete forever");
    await page.clock.advance(3_999);
    page.click(list, "Really delete?");
    await settle();
    assert.deepEqual([data.calls, archive.rows(), page.logs], [["delete a"], [], ["dictation deleted permanently"]]);
  });

  it("empties the archive on a second press, and a redraw disarms the button", async () => {
    const { page, data, archive } = archivePage();
    data.archived = [archivedRow("a", "איינס"), archivedRow("b", "צוויי")];
    await archive.loadArchive();
    const empty = page.byId<HTMLButtonElement>("archiveEmpty");
    empty.click();
    assert.equal(empty.textContent, "Delete everything?");
    typeInto(page, "archiveSearch", "צוו");
    assert.equal(empty.textContent, "Empty archive");
    assert.equal(page.lines("archiveList").length, 1);
    empty.click();
    data.writeError = "denied";
    empty.click();
    await settle();
    assert.deepEqual([empty.textContent, empty.disabled, archive.rows().length], ["Empty archive", false, 2]);
    data.writeError = null;
    empty.click();
    empty.click();
    await settle();
    assert.deepEqual([data.calls, page.logs], [["empty", "empty"], ["✗ empty archive: denied", "archive emptied"]]);
    assert.deepEqual([empty.hidden, page.lines("archiveList")], [true, [archiveTexts.empty]]);
  });

  it("keeps the archive shown when a read fails", async () => {
    const { page, data, archive } = archivePage();
    data.archived = [archivedRow("a", "בלײַבט")];
    await archive.loadArchive();
    data.failReads = true;
    await archive.loadArchive();
    assert.equal(page.lines("archiveList")[0], archiveTexts.failedKept);
    assert.equal(archive.rows().length, 1);
  });
});
