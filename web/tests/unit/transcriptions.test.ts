// File transcription: the portal calls over a scripted in-memory portal, and
// the page in jsdom over the same portal and a fake clock.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { JSDOM } from "jsdom";
import type { PortalResponse } from "../../src/main/account/portal";
import {
  TranscribeError,
  TranscriptionPortal,
  UploadTransportError,
  type PutFile,
  type TranscribeRequest,
  type TranscriptionJob,
} from "../../src/main/maintenance/transcriptionPortal";
import { costLine, estimateCost, lengthLabel, sizeLabel, transcriptionLimits } from "../../src/main/maintenance/transcriptionIntake";
import { StallWatch, nextPollDelay } from "../../src/main/maintenance/transcriptionJobs";
import { TranscriptionsPage } from "../../src/main/maintenance/transcriptions";
import { FakeClock, settle } from "./support/fakeClock";

interface Sent {
  method: string;
  url: string;
  headers: Record<string, string>;
  body: Record<string, unknown> | null;
}

type Answer = { status: number; body?: unknown } | "unreachable";

/** The portal's /api/transcribe in memory: jobs, balance and scripted answers per step. */
function memoryPortal(clock: FakeClock) {
  const sent: Sent[] = [];
  const faults: { source: string; message: string }[] = [];
  const world = {
    token: "tok-1" as string | null,
    jobs: [] as TranscriptionJob[],
    balance: 5_000 as unknown,
    unlimited: false as unknown,
    scripted: new Map<string, Answer[]>(),
    listTimes: [] as number[],
    putStatus: 200 as number | Error,
    puts: [] as { url: string; type: string; size: number }[],
  };
  const respond = (answer: { status: number; body?: unknown }): PortalResponse => ({
    status: answer.status,
    ok: answer.status >= 200 && answer.status < 300,
    text: () => Promise.resolve(typeof answer.body === "string" ? answer.body : JSON.stringify(answer.body ?? {})),
  });
  const fetch = (url: string, init: { method: string; headers: Record<string, string>; body?: string | null }) => {
    const body = init.body ? (JSON.parse(init.body) as Record<string, unknown>) : null;
    sent.push({ method: init.method, url, headers: init.headers, body });
    const step = init.method === "GET" ? "list" : String(body?.["step"]);
    if (step === "list") world.listTimes.push(clock.now());
    const next = world.scripted.get(step)?.shift();
    if (next === "unreachable") return Promise.reject(new TypeError("Failed to fetch"));
    if (next) return Promise.resolve(respond(next));
    switch (step) {
      case "list":
        return Promise.resolve(respond({ status: 200, body: { jobs: world.jobs, balance: world.balance, unlimited: world.unlimited } }));
      case "sign":
        return Promise.resolve(respond({ status: 200, body: { upload: { signedUrl: "https://storage.example/put?sig=1", path: "u1/file.wav" } } }));
      case "commit": {
        const job: TranscriptionJob = { id: `job-${world.jobs.length + 1}`, status: "queued", progress: 0, kind: "audio", file_name: String(body?.["fileName"]), mode: String(body?.["mode"]), created_at: "2026-12-18T01:00:00Z" };
        world.jobs.unshift(job);
        return Promise.resolve(respond({ status: 200, body: { job } }));
      }
      case "playback":
        return Promise.resolve(respond({ status: 200, body: { url: "https://storage.example/audio.wav" } }));
      default:
        return Promise.resolve(respond({ status: 200, body: {} }));
    }
  };
  const putFile: PutFile = (url, file, type, onProgress) => {
    world.puts.push({ url, type, size: file.size });
    if (world.putStatus instanceof Error) return Promise.reject(world.putStatus);
    const status = world.putStatus;
    return new Promise((resolve) => {
      clock.setTimeout(() => onProgress(file.size / 4, file.size), 100);
      clock.setTimeout(() => onProgress(file.size, file.size), 200);
      clock.setTimeout(() => resolve(status), 300);
    });
  };
  const portal = new TranscriptionPortal({
    origin: "https://portal.example",
    fetch,
    accessToken: () => Promise.resolve(world.token),
    putFile,
    report: (error, source) => faults.push({ source, message: (error as Error).message }),
  });
  const script = (step: string, ...answers: Answer[]) => world.scripted.set(step, answers);
  return { portal, sent, faults, world, script };
}

const request: TranscribeRequest = {
  size: 2048,
  fileName: "",
  contentType: "",
  mode: "yiddish",
  durationSec: 12.6,
  correction: "rewrite",
  styleId: "",
};

async function caught(run: Promise<unknown>): Promise<Record<string, unknown>> {
  try {
    await run;
  } catch (error) {
    assert.ok(error instanceof TranscribeError, String(error));
    const { message, code, needed, balance, status, slug } = error;
    return Object.fromEntries(Object.entries({ message, code, needed, balance, status, slug }).filter(([, v]) => v !== undefined));
  }
  assert.fail("expected a TranscribeError");
}

describe("the portal's transcription calls", () => {
  test("sign sends the token, JSON and the choices; the style goes only with a rewrite", async () => {
    const m = memoryPortal(new FakeClock());
    await m.portal.sign(request);
    await m.portal.sign({ ...request, styleId: "formal", fileName: "talk.mp3", contentType: "audio/mpeg" });
    await m.portal.commit("u1/x", { ...request, correction: "grammar", styleId: "formal", durationSec: null });
    assert.deepEqual(m.sent[0]?.headers, { Authorization: "Bearer tok-1", "content-type": "application/json" });
    assert.equal(m.sent[0]?.url, "https://portal.example/api/transcribe");
    assert.deepEqual(
      m.sent.map((s) => s.body),
      [
        { step: "sign", size: 2048, fileName: "upload", contentType: "", mode: "yiddish", duration_sec: 13, correction: "rewrite" },
        { step: "sign", size: 2048, fileName: "talk.mp3", contentType: "audio/mpeg", mode: "yiddish", duration_sec: 13, correction: "rewrite", correction_style: "formal" },
        { step: "commit", path: "u1/x", fileName: "upload", contentType: "", mode: "yiddish", duration_sec: 0, correction: "grammar" },
      ],
    );
  });

  test("sign and commit failures by status", async () => {
    const cases: [Answer, Record<string, unknown>, string[]][] = [
      [{ status: 402, body: { needed: 500, balance: 120 } }, { message: "Not enough tokens for this transcription.", code: "not_enough_tokens", needed: 500, balance: 120 }, []],
      [{ status: 413 }, { message: "That file is too large (200 MB max).", code: "too_large" }, []],
      [{ status: 401 }, { message: "You are signed out.", code: "signed_out" }, []],
      [{ status: 400, body: { error: "upload not found" } }, { message: "The transcription could not be started.", code: "http", status: 400, slug: "upload not found" }, []],
      [{ status: 500, body: "<html>" }, { message: "The transcription could not be started.", code: "http", status: 500 }, []],
      ["unreachable", { message: "Could not reach the server. Check your connection.", code: "network" }, ["desktop.transcribe.post"]],
    ];
    for (const [answer, error, faults] of cases) {
      const m = memoryPortal(new FakeClock());
      m.script("commit", answer);
      assert.deepEqual(await caught(m.portal.commit("p", request)), error, JSON.stringify(answer));
      assert.deepEqual(m.faults.map((f) => f.source), faults);
    }
  });

  test("without an access token every call fails as signed out before sending", async () => {
    const m = memoryPortal(new FakeClock());
    m.world.token = null;
    for (const call of [m.portal.sign(request), m.portal.list(), m.portal.playback("j"), m.portal.cancel("j")]) {
      assert.deepEqual(await caught(call), { message: "You are signed out.", code: "signed_out" });
    }
    assert.deepEqual(m.sent, []);
  });

  test("the list reads its balance either way, counts a bad job list as empty, and unlimited only when true", async () => {
    const cases: [unknown, unknown, unknown, { balance: number; unlimited: boolean; jobs: number }][] = [
      [{ balance: 42 }, "yes", [{ id: "a", status: "done" }, { nope: 1 }], { balance: 42, unlimited: false, jobs: 1 }],
      [7, true, "none", { balance: 7, unlimited: true, jobs: 0 }],
      [undefined, false, [], { balance: 0, unlimited: false, jobs: 0 }],
    ];
    for (const [balance, unlimited, jobs, expected] of cases) {
      const m = memoryPortal(new FakeClock());
      m.script("list", { status: 200, body: { balance, unlimited, jobs } });
      const list = await m.portal.list();
      assert.deepEqual({ balance: list.balance, unlimited: list.unlimited, jobs: list.jobs.length }, expected);
    }
  });

  test("list, playback and cancel failures by status; expected answers are not reported", async () => {
    const m = memoryPortal(new FakeClock());
    m.script("list", { status: 401 }, { status: 500 }, "unreachable");
    m.script("playback", { status: 404 }, { status: 401 }, { status: 500 }, { status: 200, body: {} });
    m.script("cancel", { status: 409 }, { status: 200 }, { status: 500 });
    assert.equal((await caught(m.portal.list()))["code"], "signed_out");
    assert.deepEqual(await caught(m.portal.list()), { message: "Could not load your transcriptions.", code: "http", status: 500 });
    assert.equal((await caught(m.portal.list()))["code"], "network");
    assert.equal(await m.portal.playback("j"), null);
    assert.equal((await caught(m.portal.playback("j")))["code"], "signed_out");
    assert.deepEqual(await caught(m.portal.playback("j")), { message: "Could not load the audio.", code: "http", status: 500 });
    assert.equal(await m.portal.playback("j"), null);
    assert.equal(await m.portal.cancel("j"), "too_late");
    assert.equal(await m.portal.cancel("j"), "canceled");
    assert.deepEqual(await caught(m.portal.cancel("j")), { message: "Could not cancel the transcription.", code: "http", status: 500 });
    assert.deepEqual(
      m.faults.map((f) => [f.source, f.message]),
      [
        ["desktop.transcribe.list", "transcribe GET 500"],
        ["desktop.transcribe.list", "Failed to fetch"],
        ["desktop.transcribe.playback", "transcribe playback 500"],
        ["desktop.transcribe.cancel", "transcribe cancel 500"],
      ],
    );
  });

  test("the upload reports its share, and each way it fails", async () => {
    const clock = new FakeClock();
    const file = new Blob([new Uint8Array(400)], { type: "audio/wav" });
    const m = memoryPortal(clock);
    const shares: number[] = [];
    const done = m.portal.upload("https://storage.example/put", file, (s) => shares.push(s));
    await clock.advance(300);
    await done;
    assert.deepEqual(shares, [0.25, 1, 1]);
    assert.deepEqual(m.world.puts, [{ url: "https://storage.example/put", type: "audio/wav", size: 400 }]);
    const cases: [number | Error, Record<string, unknown>, string][] = [
      [403, { message: "The upload did not complete. Please try again.", code: "http", status: 403 }, "storage PUT 403"],
      [new UploadTransportError(), { message: "Could not reach storage. Check your connection.", code: "network" }, "storage PUT transport error"],
      [new Error("bad url"), { message: "The upload could not start.", code: "http" }, "bad url"],
    ];
    for (const [outcome, error, reported] of cases) {
      const f = memoryPortal(clock);
      f.world.putStatus = outcome;
      const run = caught(f.portal.upload("u", file, () => undefined));
      await clock.advance(300);
      assert.deepEqual(await run, error);
      assert.deepEqual(f.faults, [{ source: "desktop.transcribe.upload", message: reported }]);
    }
  });
});

describe("cost, labels and timing", () => {
  test("the cost is ten tokens a second, at least one, unknown without a length", () => {
    const cases: [number | null, number | null][] = [[0.05, 1], [12.01, 121], [0, null], [null, null], [Number.NaN, null]];
    for (const [seconds, cost] of cases) assert.equal(estimateCost(seconds), cost, String(seconds));
    assert.equal(costLine(1234, 56_789, false), "About 1,234 tokens · 56,789 left");
    assert.equal(costLine(null, 0, true), "Cost measured after transcribing · Unlimited");
  });

  test("file sizes and lengths", () => {
    const sizes: [number, string][] = [[1023, "1023 B"], [1024, "1.0 KB"], [15 * 1024, "15 KB"], [5.25 * 1024 ** 2, "5.3 MB"], [3 * 1024 ** 3, "3.0 GB"], [2048 * 1024 ** 3, "2048 GB"]];
    for (const [bytes, label] of sizes) assert.equal(sizeLabel(bytes), label);
    const lengths: [number | null, string][] = [[null, ""], [0.4, "0:00"], [59.6, "1:00"], [605, "10:05"], [3725, "1:02:05"]];
    for (const [seconds, label] of lengths) assert.equal(lengthLabel(seconds), label);
  });

  test("the poll waits grow by 1.4 up to 8 s", () => {
    const waits: number[] = [transcriptionLimits.firstPollMs];
    while (waits.length < 7) waits.push(nextPollDelay(waits.at(-1) as number));
    assert.deepEqual(waits, [1500, 2100, 2940, 4116, 5762, 8000, 8000]);
  });

  test("a job is slow after 45 s and stuck after 150 s without progress; progress or another job resets", () => {
    const watch = new StallWatch();
    const job = (progress: number, id = "a", status = "processing"): TranscriptionJob => ({ id, status, progress });
    const steps: [TranscriptionJob, number, string][] = [
      [job(16), 0, "ok"],
      [job(16), 44_999, "ok"],
      [job(16), 45_000, "slow"],
      [job(16.4), 150_000, "stuck"],
      [job(17), 150_001, "ok"],
      [job(17, "a", "queued"), 400_000, "ok"],
      [job(17, "b"), 400_001, "ok"],
    ];
    for (const [j, at, verdict] of steps) assert.equal(watch.verdict(j, at), verdict, `${j.id} ${j.progress} at ${at}`);
  });
});

function page(options: { duration?: number | null } = {}) {
  const clock = new FakeClock();
  const m = memoryPortal(clock);
  const dom = new JSDOM(`<section data-sec="transcriptions"><div id="transcribeBody"></div></section>`);
  const doc = dom.window.document;
  const copied: string[] = [];
  let copyFails = false;
  let plans = 0;
  const played: string[] = [];
  dom.window.HTMLMediaElement.prototype.play = function (this: HTMLMediaElement) {
    played.push(this.src);
    return Promise.resolve();
  };
  dom.window.HTMLMediaElement.prototype.pause = () => undefined;
  const tx = new TranscriptionsPage({
    document: doc,
    portal: m.portal,
    probeDuration: () => Promise.resolve(options.duration === undefined ? 30 : options.duration),
    copyText: (text) => {
      if (copyFails) return Promise.reject(new Error("denied"));
      copied.push(text);
      return Promise.resolve();
    },
    openPlan: () => {
      plans += 1;
      return Promise.resolve();
    },
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    now: clock.now,
    reportFault: (error, source) => m.faults.push({ source, message: (error as Error).message }),
  });
  tx.initTranscriptions({ ai_modes: [{ id: "formal", name: "Formal", instruction: "" }] });
  const body = doc.getElementById("transcribeBody") as HTMLElement;
  const text = (selector: string) => Array.from(body.querySelectorAll(selector)).map((e) => e.textContent ?? "");
  const buttons = () => Array.from(body.querySelectorAll("button")).filter((b) => !b.hidden).map((b) => b.textContent);
  const click = (label: string) => {
    const target = Array.from(doc.querySelectorAll("button")).find((b) => b.textContent === label && !b.hidden);
    assert.ok(target, `a button "${label}" among ${JSON.stringify(buttons())}`);
    target.click();
  };
  const file = (name = "\u05D3\u05E8\u05E9\u05D4.wav", size = 3 * 1024 * 1024) =>
    new dom.window.File([new Uint8Array(size)], name, { type: "audio/wav" });
  const progress = () => text(".card:nth-child(2) .cardtitle, .card:nth-child(2) .tx-progress-msg, .card:nth-child(2) .tx-warn, .card:nth-child(2) .meta");
  return {
    ...m, clock, doc, tx, body, text, buttons, click, file, progress, copied, played,
    plans: () => plans,
    failCopy: () => (copyFails = true),
    note: () => body.querySelector(".tx-note")?.textContent ?? "",
    open: async () => {
      await tx.showTranscriptions();
      await settle();
    },
  };
}

describe("the Transcriptions page", () => {
  test("opens with the drop zone and the empty list; a chosen file shows its size, length and cost", async () => {
    const p = page({ duration: 30 });
    await p.open();
    assert.deepEqual(p.text(".cardtitle"), ["New transcription", "Your transcriptions"]);
    assert.deepEqual(p.text(".tx-drop-title"), ["Add a file to transcribe"]);
    assert.deepEqual(p.text(".tx-list-body"), ["Your transcriptions will appear here."]);
    p.tx.chooseFile(p.file());
    await settle();
    assert.deepEqual(p.text(".tx-file-name"), ["\u05D3\u05E8\u05E9\u05D4.wav"]);
    assert.deepEqual(p.text(".tx-file-meta"), ["3.0 MB · 0:30"]);
    assert.deepEqual(p.text(".tx-cost"), ["About 300 tokens · 5,000 left"]);
    assert.deepEqual(p.text(".tx-file ~ .meta"), ["Transcribing uses your tokens."]);
    assert.deepEqual(p.buttons(), ["Remove", "Yiddish", "Format (punctuation + paragraphs)", "Transcribe"]);
  });

  test("the correction picker: rewrite brings the style picker, another correction clears the style", async () => {
    const p = page();
    await p.open();
    p.tx.chooseFile(p.file());
    await settle();
    p.click("Format (punctuation + paragraphs)");
    const options = () => Array.from(p.body.querySelectorAll(".picker-list:not([hidden]) .picker-opt")).map((o) => [o.textContent, o.getAttribute("aria-selected")]);
    assert.equal(options().find((o) => o[1] === "true")?.[0], "Format (punctuation + paragraphs)");
    (Array.from(p.body.querySelectorAll(".picker-opt")).find((o) => o.textContent === "Rewrite the style") as HTMLElement).click();
    assert.deepEqual(p.text(".tx-choice-label"), ["Output", "LLM correction", "Style"]);
    p.click("Neutral polish");
    (Array.from(p.body.querySelectorAll(".picker-opt")).find((o) => o.textContent === "Formal") as HTMLElement).click();
    assert.equal(p.tx.state.styleId, "formal");
    p.click("Rewrite the style");
    (Array.from(p.body.querySelectorAll(".picker-opt")).find((o) => o.textContent === "Grammar only") as HTMLElement).click();
    assert.deepEqual([p.tx.state.correction, p.tx.state.styleId], ["grammar", ""]);
    assert.deepEqual(p.text(".tx-choice-label"), ["Output", "LLM correction"]);
  });

  // balance, the file's length in seconds, the buttons offered, the note
  const affordCases: [number, number | null, string[], string][] = [
    [2_999, 600, ["Remove", "Upgrade my plan"], "Not enough tokens: this needs about 6,000, you have 2,999."],
    [3_000, 600, ["Remove", "Pick a smaller file", "Upgrade my plan"], "Not enough tokens: this needs about 6,000, you have 3,000."],
    [0, null, ["Remove", "Yiddish", "Format (punctuation + paragraphs)", "Transcribe"], "Transcribing uses your tokens."],
  ];
  for (const [balance, duration, offered, noteText] of affordCases) {
    test(`balance ${balance}, length ${String(duration)}: ${offered.slice(1).join(", ")}`, async () => {
      const p = page({ duration });
      p.world.balance = balance;
      await p.open();
      p.tx.chooseFile(p.file());
      await settle();
      assert.deepEqual(p.buttons(), offered);
      assert.deepEqual(p.text(".tx-warn, .tx-file ~ .meta"), [noteText]);
      if (duration === null) assert.deepEqual(p.text(".tx-cost"), [`Cost measured after transcribing · ${balance} left`]);
      else {
        p.click("Upgrade my plan");
        assert.equal(p.plans(), 1);
      }
    });
  }

  test("a file goes up with progress, is committed after one retry, then the job is polled to its result", async () => {
    const p = page({ duration: 12.4 });
    await p.open();
    p.tx.chooseFile(p.file("talk.wav"));
    await settle();
    p.script("commit", { status: 400, body: { error: "upload not found" } });
    p.click("Transcribe");
    await settle();
    assert.deepEqual(p.text(".tx-drop-title"), ["Add a file to transcribe"]);
    assert.deepEqual(p.progress(), ["Transcribing", "Uploading your file…"]);
    await p.clock.advance(100);
    assert.deepEqual(p.progress(), ["Transcribing", "Uploading your file… 25%"]);
    await p.clock.advance(100);
    assert.deepEqual(p.progress(), ["Transcribing", "Finishing…"]);
    await p.clock.advance(100 + 1_199);
    assert.equal(p.sent.filter((s) => s.body?.["step"] === "commit").length, 1);
    await p.clock.advance(1);
    assert.deepEqual(p.sent.filter((s) => s.body?.["step"] === "commit").map((s) => s.body?.["duration_sec"]), [12, 12]);
    assert.deepEqual(p.faults, []);
    assert.deepEqual(p.progress(), ["Transcribing", "Waiting to start…"]);
    assert.deepEqual(p.text(".tx-row-name"), ["talk.wav"]);
    assert.deepEqual(p.text(".tx-badge"), ["Queued"]);
    const started = p.clock.now();
    const job = p.world.jobs[0] as TranscriptionJob;
    Object.assign(job, { status: "processing", progress: 40 });
    await p.clock.advance(1_500 + 2_100 + 2_940);
    assert.deepEqual(p.progress(), ["Transcribing", "Transcribing… 40%", "Too far along to cancel now."]);
    await p.clock.advance(4_116 + 5_762 + 8_000);
    Object.assign(job, { status: "done", progress: 100, result_text: "\u05D0 \u05D2\u05D5\u05D8\u05DF \u05D8\u05D0\u05B8\u05D2" });
    await p.clock.advance(8_000);
    // The read right after the commit, then the polls.
    assert.deepEqual(
      p.world.listTimes.slice(-8).map((t) => t - started),
      [0, 1_500, 3_600, 6_540, 10_656, 16_418, 24_418, 32_418],
    );
    assert.deepEqual(p.text(".tx-result"), ["\u05D0 \u05D2\u05D5\u05D8\u05DF \u05D8\u05D0\u05B8\u05D2"]);
    assert.deepEqual(p.text(".tx-badge"), ["Done"]);
    const reads = p.world.listTimes.length;
    await p.clock.advance(60_000);
    assert.equal(p.world.listTimes.length, reads, "polling stopped at the finished job");
  });

  test("a refused start brings the file back with the reason; a 402 shows the numbers and the new balance", async () => {
    const p = page({ duration: 60 });
    await p.open();
    p.tx.chooseFile(p.file());
    await settle();
    p.script("sign", { status: 402, body: { needed: 500, balance: 120 } });
    p.click("Transcribe");
    await settle();
    assert.equal(p.note(), "Not enough tokens: this needs about 500, you have 120.");
    assert.deepEqual(p.text(".tx-cost"), ["About 600 tokens · 120 left"]);
    assert.deepEqual(p.buttons(), ["Remove", "Upgrade my plan"]);
    assert.deepEqual(p.faults, []);
    p.world.balance = 5_000;
    await p.tx.refresh();
    p.script("sign", { status: 200, body: { upload: {} } });
    p.click("Transcribe");
    await settle();
    assert.equal(p.note(), "The transcription could not be started.");
    assert.deepEqual(p.faults, [{ source: "desktop.transcribe.sign", message: "transcribe sign returned no url" }]);
    assert.deepEqual(p.text(".tx-file-meta"), ["3.0 MB · 1:00"]);
  });

  test("a stalled job becomes cancellable; the dialog cancels, and 409 still closes it and refreshes", async () => {
    const p = page();
    p.world.jobs.push({ id: "j1", status: "processing", progress: 16, kind: "audio", file_name: "long.wav", mode: "english" });
    await p.open();
    (p.body.querySelector(".tx-row") as HTMLElement).click();
    assert.deepEqual(p.progress(), ["Transcribing", "Transcribing… 16%", "Too far along to cancel now."]);
    const cancel = () => Array.from(p.body.querySelectorAll("button")).find((b) => b.textContent === "Cancel transcription") as HTMLButtonElement;
    assert.equal(cancel().disabled, true);
    assert.equal(cancel().title, "Too far along to cancel - the transcription is almost done.");
    await p.clock.advance(160_000); // the first poll after 150 s without progress
    assert.deepEqual(p.progress(), [
      "Transcribing",
      "Transcribing… 16%",
      "This seems stuck. We have been notified. You can cancel and try again.",
    ]);
    assert.equal(cancel().disabled, false);
    cancel().click();
    const dialog = () => p.doc.querySelector(".modal-box");
    assert.equal(dialog()?.querySelector("h2")?.textContent, "Cancel this transcription?");
    assert.equal(p.doc.activeElement?.textContent, "Cancel transcription");
    p.doc.dispatchEvent(new p.doc.defaultView!.KeyboardEvent("keydown", { key: "Escape" }));
    assert.equal(dialog(), null);
    cancel().click();
    p.script("cancel", { status: 409 });
    (dialog()?.querySelector(".danger") as HTMLButtonElement).click();
    assert.equal((dialog()?.querySelector(".danger") as HTMLButtonElement).textContent, "Canceling…");
    const reads = p.world.listTimes.length;
    await settle();
    assert.equal(dialog(), null);
    assert.equal(p.world.listTimes.length, reads + 1);
    assert.deepEqual(p.sent.filter((s) => s.body?.["step"] === "cancel").map((s) => s.body), [{ step: "cancel", jobId: "j1" }]);
  });

  test("a done audio job plays and copies; another kind has no Play; failures show their texts", async () => {
    const p = page();
    p.world.jobs.push(
      { id: "a", status: "done", progress: 100, kind: "audio", result_text: "\u05E9\u05DC\u05D5\u05DD", mode: "yiddish" },
      { id: "v", status: "done", progress: 100, kind: "video", result_text: "hello", mode: "custom_x" },
    );
    await p.open();
    assert.deepEqual(p.text(".tx-row-sub"), ["Yiddish", "custom_x"]);
    const rows = () => Array.from(p.body.querySelectorAll<HTMLElement>(".tx-row"));
    rows()[1]?.click();
    assert.ok(!p.buttons().includes("Play"));
    rows()[0]?.click();
    assert.deepEqual(p.progress().slice(0, 1), ["Result"]);
    p.click("Copy");
    await settle();
    assert.deepEqual([p.copied, p.buttons().includes("Copied")], [["\u05E9\u05DC\u05D5\u05DD"], true]);
    await p.clock.advance(1_400);
    assert.ok(p.buttons().includes("Copy"));
    p.failCopy();
    p.click("Copy");
    await settle();
    assert.ok(p.buttons().includes("Press Ctrl+C"));
    p.click("Play");
    await settle();
    assert.deepEqual(p.played, ["https://storage.example/audio.wav"]);
    assert.equal(p.body.querySelectorAll("audio").length, 1);
    p.click("×");
    assert.equal(p.body.querySelectorAll("audio").length, 0);
    rows()[0]?.click();
    p.script("playback", { status: 404 });
    p.click("Play");
    await settle();
    assert.ok(p.text(".meta").includes("No audio stored for this one."));
    assert.deepEqual(p.faults.map((f) => f.source), ["desktop.transcribe.copy"]);
  });

  test("signed out, the refresh says so in the note", async () => {
    const p = page();
    p.world.token = null;
    await p.open();
    assert.equal(p.note(), "You are signed out.");
    assert.deepEqual(p.sent, []);
  });
});
