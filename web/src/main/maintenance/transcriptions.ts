// The Transcriptions page: the user drops an audio or video file, sees its
// length and what it will cost, picks the output and the correction, and
// starts a job on the portal. The file goes straight to storage; the portal
// transcribes it in the background while the page polls the list, shows the
// progress (and whether the job looks slow or stuck), allows a cancel early
// on, and shows the result with Copy and, for audio, Play. Portal texts only
// ever go in through textContent.

import type { AppSettings } from "../shared/definitions";
import { TranscribeError, type JobList, type TranscribeRequest, type TranscriptionJob, type TranscriptionPortal } from "./transcriptionPortal";

export const outputChoices: readonly { id: string; label: string }[] = Object.freeze([
  { id: "yiddish", label: "Yiddish" },
  { id: "yiddish_mixed", label: "Yiddish + English" },
  { id: "english", label: "English" },
]);

export const correctionChoices: readonly { id: string; label: string }[] = Object.freeze([
  { id: "off", label: "None (raw transcript)" },
  { id: "grammar", label: "Grammar only" },
  { id: "format", label: "Format (punctuation + paragraphs)" },
  { id: "rewrite", label: "Rewrite the style" },
]);

export const transcriptionLimits = Object.freeze({
  tokensPerSecond: 10,
  slowMs: 45_000,
  stuckMs: 150_000,
  cancelUpToProgress: 15,
  smallerFileFromBalance: 3_000,
  firstPollMs: 1_500,
  pollGrowth: 1.4,
  maxPollMs: 8_000,
  commitRetryMs: 1_200,
  copiedMs: 1_400,
});

const finished: ReadonlySet<string> = new Set(["done", "failed", "canceled"]);

// ---------------------------------------------------------------------------
// Cost and labels

export function estimateCost(durationSec: number | null): number | null {
  if (durationSec === null || !(durationSec > 0)) return null;
  return Math.max(1, Math.ceil(durationSec * transcriptionLimits.tokensPerSecond));
}

export function canAfford(cost: number | null, balance: number, unlimited: boolean): boolean {
  return unlimited || cost === null || cost <= balance;
}

function grouped(n: number): string {
  return n.toLocaleString("en-US");
}

export function costLine(cost: number | null, balance: number, unlimited: boolean): string {
  const rest = unlimited ? "Unlimited" : `${grouped(balance)} left`;
  return cost === null ? `Cost measured after transcribing · ${rest}` : `About ${grouped(cost)} tokens · ${rest}`;
}

export function notEnoughText(needed: number, balance: number): string {
  return `Not enough tokens: this needs about ${grouped(needed)}, you have ${grouped(balance)}.`;
}

/** The note under the cost, and whether it is a warning. */
export function costNote(cost: number | null, balance: number, unlimited: boolean): { text: string; warn: boolean } {
  if (unlimited) return { text: "Included in your plan.", warn: false };
  if (cost !== null && cost > balance) return { text: notEnoughText(cost, balance), warn: true };
  return { text: "Transcribing uses your tokens.", warn: false };
}

export function sizeLabel(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ["KB", "MB", "GB"];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

export function lengthLabel(durationSec: number | null): string {
  if (durationSec === null || !Number.isFinite(durationSec)) return "";
  const total = Math.round(durationSec);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const two = (n: number) => String(n).padStart(2, "0");
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

export function fileLine(bytes: number, durationSec: number | null): string {
  const length = lengthLabel(durationSec);
  return length === "" ? sizeLabel(bytes) : `${sizeLabel(bytes)} · ${length}`;
}

/** The waits between the list reads while a job runs. */
export function nextPollDelay(previous: number): number {
  return Math.min(Math.round(previous * transcriptionLimits.pollGrowth), transcriptionLimits.maxPollMs);
}

export type StallVerdict = "ok" | "slow" | "stuck";

/** Remembers when a job's progress last moved. */
export class StallWatch {
  private jobId: string | null = null;
  private progress = -1;
  private since = 0;

  verdict(job: TranscriptionJob, now: number): StallVerdict {
    const progress = Math.round(job.progress ?? 0);
    if (job.id !== this.jobId || progress > this.progress) {
      this.jobId = job.id;
      this.progress = progress;
      this.since = now;
      return "ok";
    }
    if (job.status !== "processing") return "ok";
    const still = now - this.since;
    if (still >= transcriptionLimits.stuckMs) return "stuck";
    if (still >= transcriptionLimits.slowMs) return "slow";
    return "ok";
  }
}

const statusWords: Readonly<Record<string, { word: string; share: number }>> = Object.freeze({
  queued: { word: "Waiting to start…", share: 5 },
  processing: { word: "Transcribing…", share: 55 },
  done: { word: "Done", share: 100 },
  failed: { word: "Failed", share: 100 },
  canceled: { word: "Canceled", share: 100 },
});

const badges: Readonly<Record<string, { text: string; cls: string }>> = Object.freeze({
  done: { text: "Done", cls: "done" },
  failed: { text: "Failed", cls: "failed" },
  canceled: { text: "Canceled", cls: "failed" },
  processing: { text: "Working", cls: "working" },
  queued: { text: "Queued", cls: "" },
});

// ---------------------------------------------------------------------------
// The page

export interface TranscriptionsDeps {
  document: Document;
  portal: TranscriptionPortal;
  /** The file's length in seconds from its metadata, or null. */
  probeDuration(file: File): Promise<number | null>;
  copyText(text: string): Promise<void>;
  /** Opens the portal's plan page in the browser. */
  openPlan(): Promise<void>;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  now(): number;
  reportFault(error: unknown, source: string, metadata?: Record<string, unknown>): void;
}

export interface TranscribeState {
  file: File | null;
  durationSec: number | null;
  mode: string;
  correction: string;
  styleId: string;
  balance: number;
  unlimited: boolean;
  jobs: TranscriptionJob[];
  active: TranscriptionJob | null;
  uploading: boolean;
  uploadPct: number | null;
  polling: boolean;
}

/** A line drawing in the main window's style: stroked in the text's colour, `size` px square. */
function svgIcon(doc: Document, paths: string[], size: number): SVGSVGElement {
  const ns = "http://www.w3.org/2000/svg";
  const svg = doc.createElementNS(ns, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("aria-hidden", "true");
  const look: [string, string][] = [
    ["width", String(size)],
    ["height", String(size)],
    ["fill", "none"],
    ["stroke", "currentColor"],
    ["stroke-width", "1.8"],
    ["stroke-linecap", "round"],
    ["stroke-linejoin", "round"],
  ];
  for (const [name, value] of look) svg.setAttribute(name, value);
  for (const d of paths) {
    const path = doc.createElementNS(ns, "path");
    path.setAttribute("d", d);
    svg.append(path);
  }
  return svg;
}

const uploadIcon = ["M12 16V4", "M7 9l5-5 5 5", "M4 16v3a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-3"];
const clockIcon = ["M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18", "M12 7v5l3 2"];
const chevronIcon = ["M6 9l6 6 6-6"];

export type TranscriptionsPage = ReturnType<typeof createTranscriptions>;

export function createTranscriptions(deps: TranscriptionsDeps) {
  const doc = deps.document;
  let styles: { id: string; label: string }[] = [{ id: "", label: "Neutral polish" }];
  const state: TranscribeState = {
    file: null,
    durationSec: null,
    mode: "yiddish",
    correction: "format",
    styleId: "",
    balance: 0,
    unlimited: false,
    jobs: [],
    active: null,
    uploading: false,
    uploadPct: null,
    polling: false,
  };
  const stall = new StallWatch();

  // Elements, made the first time the page is opened.
  let built = false;
  let root: HTMLElement | null = null;
  let newBody: HTMLElement;
  let note: HTMLElement;
  let progressCard: HTMLElement;
  let listBody: HTMLElement;
  let costEl: HTMLElement | null = null;
  let costNoteEl: HTMLElement | null = null;
  let fileMetaEl: HTMLElement | null = null;
  let drawnAffordable: boolean | null = null;
  let progressKey = "";
  let audio: HTMLAudioElement | null = null;
  const rows = new Map<string, HTMLElement>();
  const pickers: HTMLElement[] = [];

  function make<K extends keyof HTMLElementTagNameMap>(tag: K, cls = "", text?: string): HTMLElementTagNameMap[K] {
    const node = doc.createElement(tag);
    if (cls !== "") node.className = cls;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function button(text: string, cls: string, onClick: () => void): HTMLButtonElement {
    const b = make("button", cls, text);
    b.type = "button";
    b.addEventListener("click", onClick);
    return b;
  }

  function wait(ms: number): Promise<void> {
    return new Promise((resolve) => deps.setTimeout(resolve, ms));
  }

  function cost(): number | null {
    return estimateCost(state.durationSec);
  }

  function affordable(): boolean {
    return canAfford(cost(), state.balance, state.unlimited);
  }

  // --- choosing a file ------------------------------------------------------

  const chooser = doc.createElement("input");
  chooser.type = "file";
  chooser.accept = "audio/*,video/*";
  chooser.hidden = true;
  chooser.addEventListener("change", () => {
    const file = chooser.files?.[0];
    chooser.value = "";
    if (file) chooseFile(file);
  });

  function chooseFile(file: File): void {
    state.file = file;
    state.durationSec = null;
    state.active = null;
    state.uploadPct = null;
    drawNewCard();
    drawProgress();
    deps
      .probeDuration(file)
      .catch(() => null)
      .then((length) => {
        if (state.file !== file) return;
        state.durationSec = length;
        updateCostTexts();
      })
      .catch((error: unknown) => deps.reportFault(error, "desktop.transcribe.probe"));
  }

  function updateCostTexts(): void {
    if (!state.file) return;
    if (drawnAffordable !== affordable()) {
      drawNewCard();
      return;
    }
    if (fileMetaEl) fileMetaEl.textContent = fileLine(state.file.size, state.durationSec);
    if (costEl) costEl.lastChild!.textContent = costLine(cost(), state.balance, state.unlimited);
    if (costNoteEl) {
      const n = costNote(cost(), state.balance, state.unlimited);
      costNoteEl.textContent = n.text;
      costNoteEl.className = n.warn ? "tx-warn" : "meta";
    }
  }

  // --- the "New transcription" card ---------------------------------------

  function closePickers(except?: HTMLElement): void {
    for (const picker of pickers) {
      if (picker === except) continue;
      const list = picker.querySelector<HTMLElement>(".picker-list");
      if (list) list.hidden = true;
      picker.querySelector(".picker-btn")?.setAttribute("aria-expanded", "false");
    }
  }

  function picker(
    label: string,
    options: readonly { id: string; label: string }[],
    chosen: string,
    onChoose: (id: string) => void,
  ): HTMLElement {
    const wrap = make("div", "tx-choice");
    wrap.append(make("div", "tx-choice-label", label));
    const box = make("div", "picker");
    const current = options.find((o) => o.id === chosen) ?? options[0];
    const btn = make("button", "picker-btn");
    btn.type = "button";
    btn.setAttribute("aria-haspopup", "listbox");
    btn.setAttribute("aria-expanded", "false");
    const chevron = svgIcon(doc, chevronIcon, 14);
    chevron.classList.add("chev");
    btn.append(make("span", "", current?.label ?? ""), chevron);
    const list = make("ul", "picker-list");
    list.setAttribute("role", "listbox");
    list.hidden = true;
    for (const option of options) {
      const item = make("li", "picker-opt", option.label);
      item.setAttribute("role", "option");
      item.setAttribute("aria-selected", String(option.id === (current?.id ?? "")));
      item.dataset["id"] = option.id;
      item.addEventListener("click", (event) => {
        event.stopPropagation();
        list.hidden = true;
        onChoose(option.id);
      });
      list.append(item);
    }
    btn.addEventListener("click", (event) => {
      event.stopPropagation();
      const open = list.hidden;
      closePickers(box);
      list.hidden = !open;
      btn.setAttribute("aria-expanded", String(open));
    });
    box.append(btn, list);
    pickers.push(box);
    wrap.append(box);
    return wrap;
  }

  function drawNewCard(): void {
    if (!built) return;
    pickers.length = 0;
    costEl = costNoteEl = fileMetaEl = null;
    newBody.replaceChildren();
    const file = state.file;
    if (!file) {
      drawnAffordable = null;
      const drop = make("div", "tx-drop");
      drop.tabIndex = 0;
      drop.setAttribute("role", "button");
      drop.append(
        svgIcon(doc, uploadIcon, 28),
        make("div", "tx-drop-title", "Add a file to transcribe"),
        make("div", "meta", "Drop an audio or video file here, or click to choose. Up to 200 MB."),
      );
      drop.addEventListener("click", () => chooser.click());
      drop.addEventListener("keydown", (event) => {
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          chooser.click();
        }
      });
      drop.addEventListener("dragover", (event) => {
        event.preventDefault();
        drop.classList.add("drag");
      });
      drop.addEventListener("dragleave", () => drop.classList.remove("drag"));
      drop.addEventListener("drop", (event) => {
        event.preventDefault();
        drop.classList.remove("drag");
        const dropped = event.dataTransfer?.files[0];
        if (dropped) chooseFile(dropped);
      });
      newBody.append(drop);
      return;
    }
    const canPay = affordable();
    drawnAffordable = canPay;
    const fileRow = make("div", "tx-file");
    const name = make("div", "tx-file-name", file.name);
    name.dir = "auto";
    fileMetaEl = make("div", "tx-file-meta", fileLine(file.size, state.durationSec));
    const remove = make("div");
    remove.append(
      button("Remove", "ghost", () => {
        state.file = null;
        state.durationSec = null;
        drawNewCard();
      }),
    );
    fileRow.append(name, fileMetaEl, remove);
    costEl = make("div", "tx-cost");
    costEl.append(svgIcon(doc, clockIcon, 14), make("span", "", costLine(cost(), state.balance, state.unlimited)));
    const n = costNote(cost(), state.balance, state.unlimited);
    costNoteEl = make("div", n.warn ? "tx-warn" : "meta", n.text);
    newBody.append(fileRow, costEl, costNoteEl);
    if (canPay) {
      const choices = make("div", "tx-choices");
      choices.append(
        picker("Output", outputChoices, state.mode, (id) => {
          state.mode = id;
          drawNewCard();
        }),
        picker("LLM correction", correctionChoices, state.correction, (id) => {
          if (id !== state.correction) state.styleId = "";
          state.correction = id;
          drawNewCard();
        }),
      );
      if (state.correction === "rewrite") {
        choices.append(
          picker("Style", styles, state.styleId, (id) => {
            state.styleId = id;
            drawNewCard();
          }),
        );
      }
      newBody.append(choices, button("Transcribe", "primary", () => void transcribe()));
    } else {
      const actions = make("div", "tx-choices");
      if (state.balance >= transcriptionLimits.smallerFileFromBalance) {
        actions.append(button("Pick a smaller file", "ghost", () => chooser.click()));
      }
      actions.append(
        button("Upgrade my plan", "primary", () => {
          deps.openPlan().catch((error: unknown) => deps.reportFault(error, "desktop.openPlan"));
        }),
      );
      newBody.append(actions);
    }
  }

  // --- transcribe -------------------------------------------------------------

  function detailOf(error: TranscribeError): string {
    return `${error.status ?? "?"} ${error.slug ?? ""}`.trim();
  }

  async function commitWithRetry(path: string, req: TranscribeRequest): Promise<Record<string, unknown>> {
    try {
      return await deps.portal.commit(path, req);
    } catch (error) {
      const retry = error instanceof TranscribeError && error.status === 400 && error.slug === "upload not found";
      if (!retry) {
        if (error instanceof TranscribeError && error.code === "http") {
          deps.reportFault(new Error(`transcribe commit ${detailOf(error)}`), "desktop.transcribe.commit");
        }
        throw error;
      }
    }
    // Storage may not show a fresh upload at once.
    await wait(transcriptionLimits.commitRetryMs);
    try {
      return await deps.portal.commit(path, req);
    } catch (error) {
      if (error instanceof TranscribeError && error.code === "http") {
        deps.reportFault(new Error(`transcribe commit retry ${detailOf(error)}`), "desktop.transcribe.commit");
      }
      throw error;
    }
  }

  async function transcribe(): Promise<void> {
    const file = state.file;
    if (!file || state.uploading) return;
    if (!affordable()) {
      updateCostTexts();
      return;
    }
    const durationSec = state.durationSec;
    const req: TranscribeRequest = {
      size: file.size,
      fileName: file.name,
      contentType: file.type,
      mode: state.mode,
      durationSec,
      correction: state.correction,
      styleId: state.styleId,
    };
    state.uploading = true;
    state.uploadPct = null;
    state.file = null;
    state.durationSec = null;
    note.textContent = "";
    drawNewCard();
    drawProgress();
    try {
      let signed: Record<string, unknown>;
      try {
        signed = await deps.portal.sign(req);
      } catch (error) {
        if (error instanceof TranscribeError && error.code === "http") {
          deps.reportFault(new Error(`transcribe sign ${detailOf(error)}`), "desktop.transcribe.sign");
        }
        throw error;
      }
      const upload = signed["upload"] as { signedUrl?: unknown; path?: unknown } | undefined;
      const signedUrl = upload?.signedUrl;
      const path = upload?.path;
      if (typeof signedUrl !== "string" || typeof path !== "string" || signedUrl === "" || path === "") {
        deps.reportFault(new Error("transcribe sign returned no url"), "desktop.transcribe.sign");
        throw new TranscribeError("The transcription could not be started.", "http");
      }
      await deps.portal.upload(signedUrl, file, (share) => {
        state.uploadPct = share;
        drawProgress();
      });
      const committed = await commitWithRetry(path, req);
      const job = committed["job"];
      if (typeof job !== "object" || job === null || typeof (job as { id?: unknown }).id !== "string") {
        deps.reportFault(new Error("transcribe commit returned no job"), "desktop.transcribe.commit");
        throw new TranscribeError("The transcription could not be started.", "http");
      }
      state.uploading = false;
      state.uploadPct = null;
      state.active = job as TranscriptionJob;
      drawProgress();
      startPolling();
      await refresh();
    } catch (error) {
      state.uploading = false;
      state.uploadPct = null;
      state.file = file;
      state.durationSec = durationSec;
      if (error instanceof TranscribeError) {
        if (typeof error.balance === "number") state.balance = error.balance;
        note.textContent =
          error.code === "not_enough_tokens" && typeof error.needed === "number"
            ? notEnoughText(error.needed, error.balance ?? state.balance)
            : error.message;
      } else {
        deps.reportFault(error, "desktop.transcribe.start");
        note.textContent = "The transcription could not be started.";
      }
      drawNewCard();
      drawProgress();
    }
  }

  // --- the list and polling --------------------------------------------------

  async function refresh(): Promise<void> {
    let answer: JobList;
    try {
      answer = await deps.portal.list();
    } catch (error) {
      if (error instanceof TranscribeError) {
        note.textContent = error.message;
      } else {
        deps.reportFault(error, "desktop.transcribe.refresh");
        note.textContent = "Could not refresh your transcriptions.";
      }
      return;
    }
    const costChanged = answer.balance !== state.balance || answer.unlimited !== state.unlimited;
    state.jobs = answer.jobs;
    state.balance = answer.balance;
    state.unlimited = answer.unlimited;
    const activeId = state.active?.id;
    const fresh = activeId !== undefined ? answer.jobs.find((j) => j.id === activeId) : undefined;
    if (fresh) state.active = fresh;
    note.textContent = "";
    drawList();
    drawProgress();
    if (costChanged) updateCostTexts();
  }

  function startPolling(): void {
    if (state.polling) return;
    state.polling = true;
    void (async () => {
      let delay: number = transcriptionLimits.firstPollMs;
      for (;;) {
        await wait(delay);
        if (!state.polling) return;
        await refresh();
        if (!state.polling || !state.active || finished.has(state.active.status)) {
          state.polling = false;
          return;
        }
        delay = nextPollDelay(delay);
      }
    })();
  }

  function drawList(): void {
    if (!built) return;
    if (state.jobs.length === 0) {
      rows.clear();
      listBody.replaceChildren(make("div", "meta", "Your transcriptions will appear here."));
      return;
    }
    const keep = new Set(state.jobs.map((j) => j.id));
    for (const [id, row] of rows) {
      if (!keep.has(id)) {
        row.remove();
        rows.delete(id);
      }
    }
    if (!listBody.querySelector(".tx-row")) listBody.replaceChildren();
    for (const job of state.jobs) {
      let row = rows.get(job.id);
      if (!row) {
        row = make("div", "tx-row");
        row.dataset["jobId"] = job.id;
        const main = make("div", "tx-row-main");
        const name = make("div", "tx-row-name");
        name.dir = "auto";
        main.append(name, make("div", "tx-row-sub"));
        row.append(main, make("span", "tx-badge"));
        const id = job.id;
        row.addEventListener("click", () => openJob(id));
        rows.set(job.id, row);
      }
      (row.querySelector(".tx-row-name") as HTMLElement).textContent = job.file_name || "Transcription";
      const label = outputChoices.find((o) => o.id === job.mode)?.label ?? job.mode ?? "";
      const created = job.created_at ? new Date(job.created_at) : null;
      const when = created && !Number.isNaN(created.getTime()) ? created.toLocaleString() : "";
      (row.querySelector(".tx-row-sub") as HTMLElement).textContent = [label, when].filter((p) => p !== "").join(" · ");
      const badge = badges[job.status] ?? { text: "Queued", cls: "" };
      const badgeEl = row.querySelector(".tx-badge") as HTMLElement;
      badgeEl.textContent = badge.text;
      badgeEl.className = badge.cls === "" ? "tx-badge" : `tx-badge ${badge.cls}`;
      listBody.append(row);
    }
  }

  function openJob(id: string): void {
    const job = state.jobs.find((j) => j.id === id);
    if (!job) return;
    state.active = job;
    root?.closest("section")?.scrollIntoView?.({ block: "start" });
    drawProgress();
    if (!finished.has(job.status)) startPolling();
  }

  // --- the progress card -----------------------------------------------------

  function stopAudio(): void {
    if (!audio) return;
    audio.pause();
    audio.remove();
    audio = null;
  }

  function bar(share: number | null, extra = ""): HTMLElement {
    const outer = make("div", "tx-bar");
    const fill = make("div", share === null ? "tx-bar-fill indeterminate" : `tx-bar-fill${extra}`);
    if (share !== null) fill.style.width = `${share}%`;
    outer.append(fill);
    return outer;
  }

  function drawProgress(): void {
    if (!built) return;
    if (state.uploading) {
      progressKey = "";
      stopAudio();
      progressCard.hidden = false;
      const pct = state.uploadPct === null ? null : Math.max(0, Math.min(100, Math.round(state.uploadPct * 100)));
      const message = pct === null ? "Uploading your file…" : pct >= 100 ? "Finishing…" : `Uploading your file… ${pct}%`;
      progressCard.replaceChildren(make("div", "cardtitle", "Transcribing"), make("div", "tx-progress-msg", message), bar(pct));
      return;
    }
    const job = state.active;
    if (!job) {
      progressKey = "";
      stopAudio();
      progressCard.hidden = true;
      progressCard.replaceChildren();
      return;
    }
    const verdict = stall.verdict(job, deps.now());
    const progress = Math.max(0, Math.min(100, Math.round(job.progress ?? 0)));
    const key = [job.id, job.status, Boolean(job.result_text), progress, verdict].join("|");
    if (key === progressKey) return;
    progressKey = key;
    stopAudio();
    progressCard.hidden = false;
    progressCard.replaceChildren();
    const head = make("div", "tx-progress-head");
    const title =
      job.status === "done" ? "Result" : job.status === "failed" ? "Transcription failed" : job.status === "canceled" ? "Canceled" : "Transcribing";
    head.append(make("div", "cardtitle", title));
    if (finished.has(job.status)) {
      const close = button("×", "ghost", () => {
        stopAudio();
        state.active = null;
        state.polling = false;
        drawProgress();
      });
      close.title = "Close";
      close.setAttribute("aria-label", "Close");
      head.append(close);
    }
    progressCard.append(head);
    if (job.status !== "done") {
      const message =
        job.status === "failed"
          ? job.error || "The transcription failed."
          : job.status === "canceled"
            ? "Canceled"
            : job.status === "processing"
              ? `Transcribing… ${progress}%`
              : (statusWords[job.status]?.word ?? "Waiting to start…");
      const line = make("div", "tx-progress-msg", message);
      if (job.status === "failed") line.dir = "auto";
      progressCard.append(line);
      if (job.status === "processing" && verdict !== "ok") {
        progressCard.append(
          verdict === "slow"
            ? make("div", "meta", "Still working. This one is taking a little longer than usual, and it will keep retrying on its own…")
            : make("div", "tx-warn", "This seems stuck. We have been notified. You can cancel and try again."),
        );
      }
      progressCard.append(
        job.status === "processing"
          ? bar(progress)
          : job.status === "queued"
            ? bar(null)
            : bar(statusWords[job.status]?.share ?? 100, " fail"),
      );
      if (job.status === "queued" || job.status === "processing") {
        const cancellable = progress <= transcriptionLimits.cancelUpToProgress || verdict === "stuck";
        const cancel = button("Cancel transcription", "ghost", () => openCancelDialog(job.id));
        if (!cancellable) {
          cancel.disabled = true;
          cancel.title = "Too far along to cancel - the transcription is almost done.";
        }
        progressCard.append(cancel);
        if (!cancellable) progressCard.append(make("div", "meta", "Too far along to cancel now."));
      }
    }
    if (job.status === "done" && job.result_text) drawResult(job, job.result_text);
  }

  function drawResult(job: TranscriptionJob, text: string): void {
    const result = make("div", "tx-result", text);
    result.dir = "auto";
    const actions = make("div", "tx-choices");
    const message = make("div", "meta");
    if (job.kind === "audio") {
      const play = button("Play", "ghost", () => {
        play.textContent = "Loading…";
        play.disabled = true;
        message.textContent = "";
        deps.portal.playback(job.id).then(
          (url) => {
            play.textContent = "Play";
            play.disabled = false;
            if (url === null) {
              message.textContent = "No audio stored for this one.";
              return;
            }
            play.hidden = true;
            stopAudio();
            const player = make("audio");
            player.controls = true;
            player.src = url;
            const failed = (): void => {
              deps.reportFault(new Error("playback element error"), "desktop.transcribe.play");
              message.textContent = "The audio could not be played. Please try again.";
              if (audio === player) audio = null;
              player.remove();
              play.hidden = false;
            };
            player.addEventListener("error", failed);
            audio = player;
            actions.after(player);
            Promise.resolve()
              .then(() => player.play())
              .catch(failed);
          },
          () => {
            play.textContent = "Play";
            play.disabled = false;
            message.textContent = "Could not load the audio. Please try again.";
          },
        );
      });
      actions.append(play);
    }
    const copy = button("Copy", "ghost", () => {
      deps.copyText(text).then(
        () => {
          copy.textContent = "Copied";
          deps.setTimeout(() => (copy.textContent = "Copy"), transcriptionLimits.copiedMs);
        },
        (error: unknown) => {
          deps.reportFault(error, "desktop.transcribe.copy");
          copy.textContent = "Press Ctrl+C";
        },
      );
    });
    actions.append(copy);
    progressCard.append(result, actions, message);
  }

  // --- the cancel dialog -------------------------------------------------------

  let dialogOpen = false;

  function openCancelDialog(jobId: string): void {
    if (dialogOpen) return;
    dialogOpen = true;
    const backdrop = make("div", "modal tx-cancel-modal");
    const box = make("div", "modal-box");
    box.setAttribute("role", "dialog");
    box.setAttribute("aria-modal", "true");
    const title = make("h2", "", "Cancel this transcription?");
    title.id = "txCancelTitle";
    box.setAttribute("aria-labelledby", title.id);
    const actions = make("div", "modal-actions");
    const close = (): void => {
      dialogOpen = false;
      doc.removeEventListener("keydown", onKey, true);
      backdrop.remove();
    };
    const onKey = (event: KeyboardEvent): void => {
      if (event.key === "Escape" && !confirm.disabled) close();
    };
    const keep = button("Keep transcribing", "ghost", close);
    const confirm = button("Cancel transcription", "danger", () => {
      keep.disabled = true;
      confirm.disabled = true;
      confirm.textContent = "Canceling…";
      deps.portal.cancel(jobId).then(
        () => {
          close();
          void refresh();
        },
        (error: unknown) => {
          close();
          if (!(error instanceof TranscribeError)) deps.reportFault(error, "desktop.transcribe.cancel");
          progressKey = "";
          drawProgress();
          progressCard.append(make("div", "tx-warn", "Could not cancel. Please try again."));
          void refresh();
        },
      );
    });
    actions.append(keep, confirm);
    box.append(
      title,
      make("p", "", "It will stop now and won't finish. You can upload the file again later if you change your mind."),
      actions,
    );
    backdrop.append(box);
    backdrop.addEventListener("click", (event) => {
      if (event.target === backdrop && !confirm.disabled) close();
    });
    doc.addEventListener("keydown", onKey, true);
    doc.body.append(backdrop);
    confirm.focus();
  }

  // --- building -------------------------------------------------------------------

  function build(): boolean {
    if (built) return true;
    root = doc.getElementById("transcribeBody");
    if (!root) return false;
    const newCard = make("div", "card");
    newBody = make("div");
    note = make("p", "tx-note");
    note.setAttribute("role", "status");
    newCard.append(make("div", "cardtitle", "New transcription"), newBody, note, chooser);
    progressCard = make("div", "card");
    progressCard.hidden = true;
    const listCard = make("div", "card");
    listBody = make("div", "tx-list-body");
    listCard.append(make("div", "cardtitle", "Your transcriptions"), listBody);
    root.replaceChildren(newCard, progressCard, listCard);
    doc.addEventListener("click", () => closePickers());
    built = true;
    return true;
  }

  return {
    state,

    /** Takes the named styles of the settings; the choices themselves last for the page's life. */
    initTranscriptions(settings: Pick<AppSettings, "ai_modes">): void {
      styles = [{ id: "", label: "Neutral polish" }, ...settings.ai_modes.map((m) => ({ id: m.id, label: m.name }))];
    },

    /** Runs each time the page is opened: builds it once, draws it, refreshes the list. */
    async showTranscriptions(): Promise<void> {
      if (!build()) return;
      drawNewCard();
      drawList();
      drawProgress();
      await refresh();
    },

    /** A file handed to the page, as the drop zone and its chooser do. */
    chooseFile,
    refresh,
  };
}

/** The file's length from an audio element that reads only the metadata. */
export function probeDurationWith(doc: Document, objectUrls: Pick<typeof URL, "createObjectURL" | "revokeObjectURL">) {
  return (file: File): Promise<number | null> =>
    new Promise((resolve) => {
      const probe = doc.createElement("audio");
      probe.preload = "metadata";
      const url = objectUrls.createObjectURL(file);
      const done = (length: number | null): void => {
        objectUrls.revokeObjectURL(url);
        probe.removeAttribute("src");
        resolve(length);
      };
      probe.addEventListener("loadedmetadata", () => {
        const length = probe.duration;
        done(Number.isFinite(length) && length > 0 ? length : null);
      });
      probe.addEventListener("error", () => done(null));
      probe.src = url;
    });
}
