// The Diagnostics page: one button runs seven checks of the user's setup at
// once and says in plain words what works and what to fix; "Say a word" sends
// one sentence the whole way to text; "Send a report" sends the user's words
// with the results. A check that cannot be settled shows amber, never green.

import type { CaptureStream } from "../dictation/mediaPlatform";
import { allInputsLoopback, micErrorKind } from "../dictation/micInputs";
import { bindingInForce, micErrorText, type AppSettings } from "../shared/definitions";
import { buildWav, pieceRate } from "../dictation/wav";
import { byId, element } from "../shared/dom";

export const checkIds = ["mic", "internet", "server", "engine", "typing", "hotkey", "version"] as const;
export type CheckId = (typeof checkIds)[number];
export type CheckStatus = "pass" | "warn" | "fail";
export type RowStatus = CheckStatus | "unrun";

export const checkTitles: Readonly<Record<CheckId, string>> = Object.freeze({
  mic: "Microphone",
  internet: "Internet",
  server: "Our server & your plan",
  engine: "Yiddish engine",
  typing: "Typing works",
  hotkey: "Dictation key",
  version: "Up to date",
});

const progressTexts: Readonly<Record<CheckId, string>> = Object.freeze({
  mic: "Listening to your microphone…",
  internet: "Checking your connection…",
  server: "Checking your account and our server…",
  engine: "Waking the engine and timing its reply…",
  typing: "Testing that Mirevo can type for you…",
  hotkey: "Checking your dictation key…",
  version: "Checking for updates…",
});

export const unrunDetail = "Not checked yet.";

/**
 * The public address the internet check asks: it answers 204 and nothing
 * else. The pages' content policy admits this one address (config/app.json).
 */
export const onlineProbeUrl = "https://www.gstatic.com/generate_204";

export const diagTimings = Object.freeze({
  meterMs: 2_000,
  meterEveryMs: 60,
  silentPeak: 0.006,
  onlineTimeoutMs: 6_000,
  engineTimeoutMs: 30_000,
  fixRerunMs: 1_200,
});

export interface Fix {
  label: string;
  run(): void;
}

export interface CheckResult {
  status: CheckStatus;
  detail: string;
  fix?: Fix;
}

/** What the main window hands the page. */
export interface DiagCallbacks {
  getSettings(): AppSettings;
  engineWsUrl(): string;
  isEngineConnected(): boolean;
  /** The entitlement block's text while one is set, else null. */
  entitlementBlocked(): string | null;
  log(line: string): void;
  appVersion(): Promise<string>;
  checkForUpdate(): Promise<{ available: true; version: string } | { available: false }>;
  pendingUpdate(): { version: string } | null;
  installUpdate(): void;
  sayWordStart(): Promise<void>;
  sayWordFinish(): Promise<{ text: string; latencyMs: number }>;
  testPaste(): Promise<boolean>;
  reconnect(): void;
  reRegisterHotkey(): void;
  openMicPicker(): void;
  requestMicPermission(): void;
}

export interface MeterAnalyser {
  fftSize: number;
  getByteTimeDomainData(target: Uint8Array): void;
}

export interface MeterContext {
  createMediaStreamSource(stream: CaptureStream): { connect(node: unknown): unknown };
  createAnalyser(): MeterAnalyser;
  close(): Promise<void>;
}

export interface NetResponse {
  readonly status: number;
  readonly ok: boolean;
}

/** The browser services the checks use, narrowed so that they run against fakes. */
export interface DiagPlatform {
  online(): boolean;
  enumerateDevices(): Promise<readonly { kind: string; deviceId: string; label: string }[]>;
  getUserMedia(constraints: { audio: true | Record<string, unknown> }): Promise<CaptureStream>;
  createAudioContext(): MeterContext;
  /** The web view's own networking. */
  fetch(url: string, init: RequestInit): Promise<NetResponse>;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  now(): number;
}

/** The account service as the plan check reads it. */
export interface DiagAccount {
  /** Whether someone is signed in; a failing lookup counts as no one. */
  signedIn(): Promise<boolean>;
  /** The rows of the plan summary; rejects with the service's error. */
  planRows(): Promise<unknown>;
}

export type ReportFault = (error: unknown, source: string, metadata?: Record<string, unknown>) => void;

export interface DiagDeps {
  callbacks: DiagCallbacks;
  platform: DiagPlatform;
  account: DiagAccount;
  reportFault: ReportFault;
  /** A public address that answers without content. */
  onlineProbeUrl: string;
}

// ---------------------------------------------------------------------------
// Helpers the checks share

/** The web origin of the engine's WebSocket address; "" when it is not one. */
export function engineOrigin(url: string): string {
  const match = /^(wss?):\/\/([^/]+)/i.exec(url);
  if (!match) return "";
  const [, scheme = "", host = ""] = match;
  return `${scheme.toLowerCase() === "wss" ? "https" : "http"}://${host}`;
}

/** A quarter second of silence: the engine's cheapest real request. */
export function pingWav(): Uint8Array {
  return buildWav(new Float32Array(4000), pieceRate);
}

/** The error's message, "timed out" for an aborted request, else its name. */
export function failureReason(error: unknown): string {
  if (typeof error === "object" && error !== null) {
    const { name, message } = error as { name?: unknown; message?: unknown };
    if (name === "AbortError" || name === "TimeoutError") return "timed out";
    if (typeof message === "string" && message !== "") return message;
    if (typeof name === "string" && name !== "") return name;
  }
  return String(error);
}

/** A request given up after `ms`; its failure then reads "timed out". */
export async function fetchWithin(
  platform: Pick<DiagPlatform, "fetch" | "setTimeout" | "clearTimeout">,
  url: string,
  init: RequestInit,
  ms: number,
): Promise<NetResponse> {
  const controller = new AbortController();
  const timer = platform.setTimeout(() => controller.abort(), ms);
  try {
    return await platform.fetch(url, { ...init, signal: controller.signal });
  } finally {
    platform.clearTimeout(timer);
  }
}

function seconds(ms: number): string {
  return (Math.max(0, ms) / 1000).toFixed(1);
}

// ---------------------------------------------------------------------------
// The seven checks

export interface MicCheckIo {
  /** Draws the row's level bar, 0 to 100 percent. */
  level(percent: number): void;
}

/** The peak RMS over the metering time, or null when the meter could not run. */
export async function measurePeak(
  platform: DiagPlatform,
  stream: CaptureStream,
  io: MicCheckIo,
  reportFault: ReportFault,
): Promise<number | null> {
  let context: MeterContext | null = null;
  try {
    context = platform.createAudioContext();
    const analyser = context.createAnalyser();
    analyser.fftSize = 512;
    context.createMediaStreamSource(stream).connect(analyser);
    const bytes = new Uint8Array(512);
    let peak = 0;
    const meterContext = context;
    await new Promise<void>((resolve) => {
      const started = platform.now();
      const poll = (): void => {
        try {
          analyser.getByteTimeDomainData(bytes);
          let sum = 0;
          for (const b of bytes) sum += ((b - 128) / 128) ** 2;
          const rms = Math.sqrt(sum / bytes.length);
          peak = Math.max(peak, rms);
          io.level(Math.min(100, Math.round(rms * 280)));
        } catch {
          // One unreadable frame leaves the peak as it was.
        }
        if (platform.now() - started >= diagTimings.meterMs) resolve();
        else platform.setTimeout(poll, diagTimings.meterEveryMs);
      };
      platform.setTimeout(poll, diagTimings.meterEveryMs);
    });
    io.level(0);
    await meterContext.close().catch(() => undefined);
    return peak;
  } catch (error) {
    reportFault(error, "desktop.diag.micMeter");
    io.level(0);
    if (context) await context.close().catch(() => undefined);
    return null;
  }
}

export async function checkMicrophone(deps: DiagDeps, io: MicCheckIo): Promise<CheckResult> {
  const { callbacks, platform, reportFault } = deps;
  const choose: Fix = { label: "Choose microphone", run: () => callbacks.openMicPicker() };
  let devices: readonly { kind: string; deviceId: string; label: string }[];
  try {
    devices = await platform.enumerateDevices();
  } catch (error) {
    reportFault(error, "desktop.diag.micList");
    return { status: "fail", detail: `Couldn't read your microphone list: ${failureReason(error)}.`, fix: choose };
  }
  const inputs = devices.filter((d) => d.kind === "audioinput" && d.deviceId !== "");
  if (inputs.length === 0) return { status: "fail", detail: micErrorText("no_device"), fix: choose };
  if (allInputsLoopback(inputs)) return { status: "fail", detail: micErrorText("loopback_only"), fix: choose };

  const wanted = callbacks.getSettings().input_device_id;
  let stream: CaptureStream;
  try {
    stream = await platform.getUserMedia({ audio: wanted === "" ? true : { deviceId: { exact: wanted } } });
  } catch (error) {
    const kind = micErrorKind(error);
    if (kind === "permission_blocked") {
      return {
        status: "fail",
        detail: micErrorText(kind),
        fix: { label: "Enable microphone", run: () => callbacks.requestMicPermission() },
      };
    }
    if (kind !== "device_gone") reportFault(error, "desktop.diag.micOpen");
    return { status: "fail", detail: micErrorText(kind), fix: choose };
  }
  let peak: number | null;
  try {
    peak = await measurePeak(platform, stream, io, reportFault);
  } finally {
    for (const track of stream.getTracks()) track.stop();
  }
  if (peak === null) return { status: "pass", detail: "Microphone works. (Couldn't show the live level here.)" };
  if (peak < diagTimings.silentPeak) {
    return { status: "warn", detail: "Microphone is on, but it's hearing nothing. Check it isn't muted.", fix: choose };
  }
  return { status: "pass", detail: "Microphone works, and it's picking up sound." };
}

export async function checkInternet(deps: DiagDeps): Promise<CheckResult> {
  if (!deps.platform.online()) {
    return { status: "fail", detail: "Your computer says it is offline. Check your Wi-Fi or cable." };
  }
  try {
    await fetchWithin(
      deps.platform,
      deps.onlineProbeUrl,
      { mode: "no-cors", cache: "no-store" },
      diagTimings.onlineTimeoutMs,
    );
    return { status: "pass", detail: "You are online." };
  } catch (error) {
    return { status: "fail", detail: `No internet reach: ${failureReason(error)}.` };
  }
}

function planRowStatuses(rows: unknown): string[] {
  const list = Array.isArray(rows) ? rows : rows === null || rows === undefined ? [] : [rows];
  return list.flatMap((row) => {
    const status = typeof row === "object" && row !== null ? (row as { status?: unknown }).status : undefined;
    return typeof status === "string" ? [status] : [];
  });
}

export async function checkServer(deps: DiagDeps): Promise<CheckResult> {
  const { callbacks, account, reportFault } = deps;
  const reconnect: Fix = { label: "Reconnect", run: () => callbacks.reconnect() };
  const signedIn = await account.signedIn().catch(() => false);
  if (!signedIn) return { status: "fail", detail: "You are not signed in. Sign in on the Account tab." };
  const block = callbacks.entitlementBlocked();
  if (block !== null) return { status: "fail", detail: block };
  if (!callbacks.isEngineConnected()) {
    return { status: "fail", detail: "Cannot reach our server right now. It may be reconnecting.", fix: reconnect };
  }
  let rows: unknown;
  try {
    rows = await account.planRows();
  } catch (error) {
    reportFault(error, "desktop.diag.plan");
    return { status: "warn", detail: "Signed in and connected. Couldn't confirm your plan just now.", fix: reconnect };
  }
  const statuses = planRowStatuses(rows);
  if (statuses.some((s) => s === "active" || s === "trialing")) {
    return { status: "pass", detail: "Signed in, connected, and your plan is active." };
  }
  return {
    status: "fail",
    detail: `Your plan is not active (status: ${statuses[0] ?? "none"}). Check your subscription.`,
  };
}

export async function checkEngine(deps: DiagDeps): Promise<CheckResult> {
  const { callbacks, platform } = deps;
  const reconnect: Fix = { label: "Reconnect", run: () => callbacks.reconnect() };
  const origin = engineOrigin(callbacks.engineWsUrl());
  if (origin === "") return { status: "warn", detail: "Couldn't work out the engine address to test." };
  const form = new FormData();
  form.append("audio", new Blob([pingWav() as BlobPart], { type: "audio/wav" }), "ping.wav");
  const started = platform.now();
  let response: NetResponse;
  try {
    response = await fetchWithin(
      platform,
      `${origin}/demo/transcribe`,
      { method: "POST", body: form },
      diagTimings.engineTimeoutMs,
    );
  } catch (error) {
    return { status: "fail", detail: `The engine did not answer: ${failureReason(error)}.`, fix: reconnect };
  }
  const took = seconds(platform.now() - started);
  if (response.ok) return { status: "pass", detail: `Engine answered in ${took}s.` };
  switch (response.status) {
    case 429:
      return { status: "warn", detail: "Engine is reachable, but the test channel is busy. Try again shortly." };
    case 503:
      return { status: "warn", detail: "Couldn't run the engine test right now (the test channel is resting)." };
    case 502:
      return {
        status: "fail",
        detail: `The engine did not answer (it could not transcribe). Took ${took}s.`,
        fix: reconnect,
      };
    default:
      return { status: "warn", detail: `Couldn't run the engine test (server said ${response.status}).` };
  }
}

export async function checkTyping(deps: DiagDeps): Promise<CheckResult> {
  return (await deps.callbacks.testPaste())
    ? { status: "pass", detail: "Typing works. Mirevo can drop text at your cursor." }
    : { status: "fail", detail: "Mirevo couldn't type just now. If you were mid-dictation, finish it and check again." };
}

export function checkHotkey(deps: DiagDeps): CheckResult {
  const { callbacks } = deps;
  const settings = callbacks.getSettings();
  const fix: Fix = { label: "Re-register key", run: () => callbacks.reRegisterHotkey() };
  const parts: string[] = [];
  if (settings.hold_enabled) parts.push(`Hold ${bindingInForce("hold", settings.hotkey)}`);
  if (settings.tap_enabled) parts.push(`Tap ${bindingInForce("toggle", settings.hotkey_toggle)}`);
  if (parts.length === 0) return { status: "fail", detail: "No dictation key is turned on. Turn one on in Settings.", fix };
  return {
    status: "pass",
    detail: `${parts.join(" · ")} is set. (We can't detect clashes with other apps from here.)`,
    fix,
  };
}

export async function checkVersion(deps: DiagDeps, knownVersion: string | null): Promise<CheckResult> {
  const { callbacks, reportFault } = deps;
  const version = knownVersion ?? (await callbacks.appVersion().catch(() => ""));
  let found: Awaited<ReturnType<DiagCallbacks["checkForUpdate"]>>;
  try {
    found = await callbacks.checkForUpdate();
  } catch (error) {
    reportFault(error, "desktop.diag.updateCheck");
    return {
      status: "warn",
      detail: version ? `Couldn't check for updates (you have ${version}).` : "Couldn't check for updates.",
    };
  }
  if (found.available) {
    const result: CheckResult = {
      status: "warn",
      detail: `Update available: ${found.version}. You have ${version || "this build"}.`,
    };
    if (callbacks.pendingUpdate() !== null) {
      result.fix = { label: "Install now", run: () => callbacks.installUpdate() };
    }
    return result;
  }
  return { status: "pass", detail: version ? `Up to date (${version}).` : "Up to date." };
}

// ---------------------------------------------------------------------------
// Headline and report

export function summaryHeadline(statuses: readonly RowStatus[]): string {
  const fails = statuses.filter((s) => s === "fail").length;
  const warns = statuses.filter((s) => s === "warn").length;
  if (fails > 0) return fails === 1 ? "1 thing needs fixing." : `${fails} things need fixing.`;
  if (warns > 0) return `${warns} to look at, everything else is good.`;
  return "Everything looks good.";
}

export const noMessageReport = "Setup check report (no message written).";

export function reportMetadata(
  rows: Readonly<Record<CheckId, RowStatus>>,
  logText: string,
  version: string | null,
): Record<string, string | number> {
  const lines = logText
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "")
    .slice(0, 40);
  const statuses = checkIds.map((id) => rows[id]);
  const meta: Record<string, string | number> = {
    app_version: version || "unknown",
    checks_red: statuses.filter((s) => s === "fail").length,
    checks_amber: statuses.filter((s) => s === "warn").length,
    checks_green: statuses.filter((s) => s === "pass").length,
    log_errors: lines.filter((line) => line.includes("\u2717")).length,
  };
  for (const id of checkIds) meta[`chk_${id}`] = rows[id];
  lines.slice(0, 6).forEach((line, i) => {
    meta[`log${i}`] = line.slice(0, 80);
  });
  return meta;
}

// ---------------------------------------------------------------------------
// The page

export interface DiagPageDeps extends DiagDeps {
  document: Document;
  sendUserReport(text: string, metadata: Record<string, unknown>): boolean;
}

interface Row {
  status: RowStatus;
  dot: HTMLElement;
  detail: HTMLElement;
  fix: HTMLElement;
  level: HTMLElement | null;
}

export type DiagnosticsPage = ReturnType<typeof startDiagnostics>;

/** Builds the rows and wires the three cards; null when the page's markup is missing. */
export function startDiagnostics(deps: DiagPageDeps) {
  const doc = deps.document;
  const runBtn = byId(doc, "diagRun");
  const summary = byId(doc, "diagSummary");
  const list = byId(doc, "diagChecks");
  if (!runBtn || !summary || !list) return null;
  const { callbacks, platform, reportFault } = deps;

  let version: string | null = null;
  callbacks
    .appVersion()
    .then((v) => {
      version = v;
    })
    .catch(() => undefined);

  const rows = {} as Record<CheckId, Row>;
  list.replaceChildren();
  for (const id of checkIds) {
    const dot = element(doc, "span", { class: "diag-dot" });
    const detail = element(doc, "div", { class: "diag-detail" });
    const body = element(doc, "div", { class: "diag-body" }, [element(doc, "div", { class: "diag-title", text: checkTitles[id] }), detail]);
    let level: HTMLElement | null = null;
    if (id === "mic") {
      level = element(doc, "div", { class: "diag-level-fill" });
      level.style.width = "0%";
      body.append(element(doc, "div", { class: "diag-level" }, [level]));
    }
    const fix = element(doc, "div", { class: "diag-fix" });
    list.append(element(doc, "div", { class: "diag-row", "data-check": id }, [dot, body, fix]));
    rows[id] = { status: "unrun", dot, detail, fix, level };
    paint(id, "unrun", unrunDetail);
  }

  function paint(id: CheckId, status: RowStatus | "checking", detail: string): void {
    const row = rows[id];
    // The style sheet colours the dot by its status.
    row.dot.dataset["status"] = status;
    row.detail.textContent = detail;
  }

  function settle(id: CheckId, result: CheckResult): void {
    const row = rows[id];
    row.status = result.status;
    paint(id, result.status, result.detail);
    row.fix.replaceChildren();
    const fix = result.fix;
    if (!fix) return;
    const button = element(doc, "button", { type: "button", class: "ghost", text: fix.label });
    button.addEventListener("click", () => {
      try {
        fix.run();
      } catch (error) {
        reportFault(error, "desktop.diag.fix", { check: id });
      }
      platform.setTimeout(() => void runChecks(), diagTimings.fixRerunMs);
    });
    row.fix.append(button);
  }

  function runOne(id: CheckId): Promise<CheckResult> {
    const micIo: MicCheckIo = {
      level: (percent) => {
        if (rows.mic.level) rows.mic.level.style.width = `${percent}%`;
      },
    };
    switch (id) {
      case "mic":
        return checkMicrophone(deps, micIo);
      case "internet":
        return checkInternet(deps);
      case "server":
        return checkServer(deps);
      case "engine":
        return checkEngine(deps);
      case "typing":
        return checkTyping(deps);
      case "hotkey":
        return Promise.resolve().then(() => checkHotkey(deps));
      case "version":
        return checkVersion(deps, version);
    }
  }

  let running = false;

  async function runChecks(): Promise<void> {
    if (running) return;
    running = true;
    runBtn!.disabled = true;
    summary!.textContent = "Checking…";
    const focused = doc.activeElement;
    if (focused instanceof doc.defaultView!.HTMLElement) focused.blur();
    callbacks.log("diagnostics: checking setup");
    await Promise.all(
      checkIds.map(async (id) => {
        paint(id, "checking", progressTexts[id]);
        rows[id].fix.replaceChildren();
        let result: CheckResult;
        try {
          result = await runOne(id);
        } catch (error) {
          reportFault(error, "desktop.diag.run", { check: id });
          result = { status: "warn", detail: `Couldn't run this check: ${failureReason(error)}.` };
        }
        settle(id, result);
      }),
    );
    summary!.textContent = summaryHeadline(checkIds.map((id) => rows[id].status).filter((s) => s !== "unrun"));
    runBtn!.disabled = false;
    running = false;
  }

  runBtn.addEventListener("click", () => void runChecks());
  wireSayWord(doc, callbacks, reportFault);
  wireReport(doc, deps, () => version, rows);

  return {
    runChecks,
    statuses: (): Record<CheckId, RowStatus> =>
      Object.fromEntries(checkIds.map((id) => [id, rows[id].status])) as Record<CheckId, RowStatus>,
  };
}

function wireSayWord(doc: Document, callbacks: DiagCallbacks, reportFault: ReportFault): void {
  const button = byId(doc, "diagSayBtn");
  const message = byId(doc, "diagSayMsg");
  const result = byId(doc, "diagSayResult");
  if (!button || !message || !result) return;
  let listening = false;
  button.addEventListener("click", () => {
    if (!listening) {
      result.textContent = "";
      message.textContent = "Listening… speak now, then press Stop.";
      // A callback that throws at once fails like one that rejects.
      Promise.resolve()
        .then(() => callbacks.sayWordStart())
        .then(
          () => {
            listening = true;
            button.textContent = "Stop and show";
          },
          (error: unknown) => {
            message.textContent = failureReason(error);
          },
        );
      return;
    }
    button.disabled = true;
    message.textContent = "Working…";
    Promise.resolve()
      .then(() => callbacks.sayWordFinish())
      .then(
        ({ text, latencyMs }) => {
          result.textContent = text === "" ? "(nothing was heard)" : text;
          message.textContent =
            text === ""
              ? "The engine answered, but heard no words. Try again, a little louder."
              : `Came back in ${seconds(latencyMs)}s.`;
        },
        (error: unknown) => {
          const reason = failureReason(error);
          if (/no speech/i.test(reason)) {
            message.textContent = "No speech was heard. Try again, and speak after you press the button.";
          } else {
            message.textContent = `That didn't go through: ${reason}`;
            reportFault(error, "desktop.diag.sayWord");
          }
        },
      )
      .finally(() => {
        listening = false;
        button.textContent = "Say a word";
        button.disabled = false;
      });
  });
}

function wireReport(
  doc: Document,
  deps: DiagPageDeps,
  version: () => string | null,
  rows: Readonly<Record<CheckId, Row>>,
): void {
  const text = byId(doc, "diagReportText");
  const send = byId(doc, "diagReportSend");
  const message = byId(doc, "diagReportMsg");
  if (!text || !send || !message) return;
  send.addEventListener("click", () => {
    const words = text.value.trim();
    const statuses = Object.fromEntries(checkIds.map((id) => [id, rows[id].status])) as Record<CheckId, RowStatus>;
    const metadata = reportMetadata(statuses, byId(doc, "log")?.textContent ?? "", version());
    const sent = deps.sendUserReport(words === "" ? noMessageReport : words, metadata);
    text.value = "";
    message.textContent = sent ? "Sent, thank you." : "Saved, it goes out as soon as the engine reconnects.";
  });
}

/** The platform of the page itself. */
export function browserDiagPlatform(win: Window = window): DiagPlatform {
  return {
    online: () => win.navigator.onLine,
    enumerateDevices: () => win.navigator.mediaDevices.enumerateDevices(),
    getUserMedia: (constraints) => win.navigator.mediaDevices.getUserMedia(constraints),
    createAudioContext: () => new AudioContext(),
    fetch: (url, init) => win.fetch(url, init),
    setTimeout: (run, ms) => win.setTimeout(run, ms),
    clearTimeout: (handle) => win.clearTimeout(handle as number),
    now: () => win.performance.now(),
  };
}
