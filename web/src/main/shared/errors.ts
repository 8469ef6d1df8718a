// Fault reporting of the main page. Every failure path calls reportFault; the
// reporter drops what is expected in normal use, strips whatever could carry
// the user's words, suppresses repeats for a minute and hands the report to
// the speech-engine client, which sends it over its socket. While no socket
// is open the newest 20 reports wait.

import { buildSettings } from "../../build-settings";

export interface ErrorReport {
  name: string;
  message: string;
  stack?: string;
  source: string;
  metadata: Record<string, unknown>;
}

/** Answers true when the report went out. */
export type ErrorSender = (report: ErrorReport) => boolean;

export const reportLimits = Object.freeze({
  messageChars: 300,
  stackChars: 4000,
  metadataTextChars: 80,
  metadataTextWords: 8,
  queue: 20,
  repeatWindowMs: 60_000,
  repeatKeys: 200,
  userReportChars: 2000,
  composedChars: 2000,
});

const hebrewChar = /[\u0590-\u05FF\uFB1D-\uFB4F]/;
// A run starts on a Hebrew-script character and goes on over Hebrew script,
// white space, quotes, gershayim, geresh and hyphens.
const hebrewRun = /[\u0590-\u05FF\uFB1D-\uFB4F][\u0590-\u05FF\uFB1D-\uFB4F\s'"\u05F4\u05F3-]*/g;

export function redactHebrew(text: string): string {
  return text.replace(hebrewRun, "<redacted>");
}

const metadataKeysNeverSent: ReadonlySet<string> = new Set([
  "text",
  "raw",
  "transcript",
  "corrected",
  "delivered",
  "corrected_text",
  "delivered_text",
  "words",
  "content",
  "body",
  "prompt",
  "audio",
  "clip",
  "payload",
]);

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const proto: unknown = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

export function sanitizeMetadata(value: unknown): Record<string, unknown> {
  const clean: [string, unknown][] = [];
  if (!isPlainObject(value)) return {};
  for (const [key, v] of Object.entries(value)) {
    if (metadataKeysNeverSent.has(key.toLowerCase())) continue;
    if (v === null || typeof v === "number" || typeof v === "boolean") {
      clean.push([key, v]);
    } else if (typeof v === "string") {
      const words = v.trim() === "" ? 0 : v.trim().split(/\s+/).length;
      if (v.length <= reportLimits.metadataTextChars && !hebrewChar.test(v) && words <= reportLimits.metadataTextWords) {
        clean.push([key, v]);
      }
    }
  }
  return Object.fromEntries(clean);
}

function cut(text: string, limit: number): string {
  return text.length > limit ? text.slice(0, limit) : text;
}

export function toError(value: unknown): Error {
  if (value instanceof Error) return value;
  if (typeof value === "object" && value !== null) {
    const obj = value as Record<string, unknown>;
    const parts: string[] = [];
    if (typeof obj["message"] === "string") parts.push(obj["message"]);
    const code = obj["code"];
    if (typeof code === "string" || typeof code === "number") parts.push(`code=${code}`);
    if (typeof obj["details"] === "string") parts.push(`details=${obj["details"]}`);
    if (typeof obj["hint"] === "string") parts.push(`hint=${obj["hint"]}`);
    let message: string;
    if (parts.length > 0) {
      message = cut(parts.join(" | "), reportLimits.composedChars);
    } else {
      try {
        message = cut(String(JSON.stringify(value)), reportLimits.composedChars);
      } catch {
        message = "unserializable error";
      }
    }
    const error = new Error(message);
    const name = obj["name"];
    if (typeof name === "string" && name !== "") error.name = name;
    return error;
  }
  return new Error(String(value));
}

const expectedFragments: readonly string[] = [
  "failed to fetch",
  "fetch failed",
  "networkerror",
  "network request failed",
  "load failed",
  "cannot reach the engine",
  "unable to resolve host",
  "error sending request",
  "connection lost",
  "connection reset",
  "timed out",
  "timeout",
  "nsurlerror -1001",
  "nsurlerrortimedout",
  "aborted",
  "cancelled",
  "canceled",
  "nsurlerror -999",
  "not signed in",
  "not authenticated",
  "auth session missing",
  "session missing",
  "jwt expired",
  "token expired",
  "auth_expired",
  "unauthorized",
  "not_entitled",
  "row-level security",
  "permission denied",
  "oauth state mismatch",
  "permission dismissed",
  "notallowederror",
  "requested device not found",
  "notfounderror",
  "in_queue",
  "gpu_unavailable",
  "os error 2",
  "cannot find the file",
  "hold-to-talk key",
  "tap-to-start/stop key",
  "pick a different",
  "left the composition",
  "leftcompositioncancellation",
];

/** Failures of normal use (offline, signed out, a refused binding) are never reported. */
export function isExpectedError(error: unknown, source: string): boolean {
  const message = toError(error).message.toLowerCase();
  if (expectedFragments.some((f) => message.includes(f))) return true;
  const src = String(source).toLowerCase();
  if (src.includes("auth.refresh")) return true;
  return src.includes("updatecheck") && (message.includes("release json") || message.includes("valid release"));
}

/** A way into the reporter: the function the page's code called, whatever it takes. */
export type ReporterEntry = (...args: never[]) => unknown;

// V8's (Chromium's and Node's): fills `target.stack` with the frames of the
// callers of the newest call of `entry`, leaving out that call and all it made.
const captureStackTrace = (Error as { captureStackTrace?: (target: object, entry: ReporterEntry) => void })
  .captureStackTrace;
const frameEnd = /([^/\\\s()]+):(\d+):(\d+)\)?$/;

/**
 * "<file>:<line>" of the code that called `entry`, when the stack tells. The
 * reporter's own frames are left out by the identity of the way in, never by
 * file or function names: the shipped bundle is minified and split into
 * chunks, where neither survives. Without an `entry`, the caller's caller.
 */
export function callerOrigin(entry: ReporterEntry = callerOrigin): string | undefined {
  if (!captureStackTrace) return undefined;
  const holder: { stack?: unknown } = {};
  captureStackTrace(holder, entry);
  if (typeof holder.stack !== "string") return undefined;
  for (const frame of holder.stack.split("\n").slice(1)) {
    const match = frameEnd.exec(frame.trim());
    if (match) return `${match[1]}:${match[2]}`;
  }
  return undefined;
}

export interface ReporterClock {
  now(): number;
}

export class FaultReporter {
  private sender: ErrorSender | null = null;
  private deliveredListener: ((report: ErrorReport) => void) | null = null;
  private readonly queue: ErrorReport[] = [];
  private readonly lastReported = new Map<string, number>();
  private readonly clock: ReporterClock;

  constructor(clock: ReporterClock = { now: () => Date.now() }) {
    this.clock = clock;
  }

  /** The reports waiting for a sender, oldest first. */
  queued(): readonly ErrorReport[] {
    return this.queue;
  }

  reportFault(error: unknown, source: string, metadata?: unknown): void {
    // eslint-disable-next-line @typescript-eslint/unbound-method -- never called: its frames are the ones to leave out
    this.reportFaultFrom(FaultReporter.prototype.reportFault, error, source, metadata);
  }

  /**
   * `reportFault` for a way into the reporter other than the method itself:
   * the origin of a report is the code that called `entry`.
   */
  reportFaultFrom(entry: ReporterEntry, error: unknown, source: string, metadata?: unknown): void {
    try {
      if (isExpectedError(error, source)) return;
      const err = toError(error);
      const origin = callerOrigin(entry);
      let message = String(err.message);
      if (message.trim() === "" || message === "{}" || message === "[object Object]") {
        message = origin ? `no error object (reported from ${origin})` : "no error object";
      }
      message = cut(redactHebrew(message), reportLimits.messageChars);
      const name = String(err.name);

      const key = `${source}|${name}|${message}`;
      const now = this.clock.now();
      const last = this.lastReported.get(key);
      if (last !== undefined && now - last < reportLimits.repeatWindowMs) return;
      this.lastReported.set(key, now);
      if (this.lastReported.size > reportLimits.repeatKeys) this.lastReported.clear();

      const report: ErrorReport = { name, message, source, metadata: sanitizeMetadata(metadata) };
      if (typeof err.stack === "string" && err.stack !== "") {
        report.stack = cut(redactHebrew(err.stack), reportLimits.stackChars);
      } else if (origin) {
        report.stack = `at ${origin}`;
      }
      // Fields in the order the report goes on the wire.
      this.deliver({
        name: report.name,
        message: report.message,
        ...(report.stack !== undefined ? { stack: report.stack } : {}),
        source: report.source,
        metadata: report.metadata,
      });
    } catch {
      // Reporting never disturbs its caller.
    }
  }

  /** A report the user wrote; answers whether it went out at once. */
  sendUserReport(text: string, metadata?: unknown): boolean {
    try {
      const message = cut(String(text).trim(), reportLimits.userReportChars);
      if (message === "") return false;
      return this.deliver({
        name: "UserReport",
        message,
        source: "desktop.userReport",
        metadata: sanitizeMetadata(metadata),
      });
    } catch {
      return false;
    }
  }

  setErrorSender(sender: ErrorSender | null): void {
    this.sender = sender;
    this.flushErrorQueue();
  }

  flushErrorQueue(): void {
    try {
      const sender = this.sender;
      if (!sender) return;
      while (this.queue.length > 0) {
        const oldest = this.queue[0] as ErrorReport;
        if (!this.offer(sender, oldest)) return;
        this.queue.shift();
      }
    } catch {
      // A broken sender leaves the queue as it is.
    }
  }

  /** Told of every report the sender took, so a page can forget what it kept until then. */
  onDelivered(listener: ((report: ErrorReport) => void) | null): void {
    this.deliveredListener = listener;
  }

  private offer(sender: ErrorSender, report: ErrorReport): boolean {
    let taken: boolean;
    try {
      taken = sender(report) === true;
    } catch {
      return false;
    }
    if (taken) {
      try {
        this.deliveredListener?.(report);
      } catch {
        // The listener's trouble is not the sender's.
      }
    }
    return taken;
  }

  private deliver(report: ErrorReport): boolean {
    if (this.sender && this.offer(this.sender, report)) return true;
    this.queue.push(report);
    if (this.queue.length > reportLimits.queue) this.queue.shift();
    return false;
  }
}

/** The page's one reporter. */
export const reporter = new FaultReporter();

export function reportFault(error: unknown, source: string, metadata?: unknown): void {
  reporter.reportFaultFrom(reportFault, error, source, metadata);
}

export function sendUserReport(text: string, metadata?: unknown): boolean {
  return reporter.sendUserReport(text, metadata);
}

export function setErrorSender(sender: ErrorSender | null): void {
  reporter.setErrorSender(sender);
}

export function flushErrorQueue(): void {
  reporter.flushErrorQueue();
}

// ---------------------------------------------------------------------------
// Hooks: uncaught errors of the page and the backend's device errors

interface ErrorHookTarget {
  addEventListener(type: "error", listener: (event: ErrorEvent) => void): void;
  addEventListener(type: "unhandledrejection", listener: (event: PromiseRejectionEvent) => void): void;
}

// The hooks are ways in of their own: the browser calls them, so a report
// they make has no calling code to name.
export function installErrorHooks(target: ErrorHookTarget = window, report: FaultReporter = reporter): void {
  const onError = (event: ErrorEvent): void => {
    const error: unknown = event.error ?? event.message;
    report.reportFaultFrom(onError, error, "desktop.window", { line: event.lineno, col: event.colno });
  };
  const onRejection = (event: PromiseRejectionEvent): void => {
    report.reportFaultFrom(onRejection, event.reason, "desktop.unhandledRejection");
  };
  target.addEventListener("error", onError);
  target.addEventListener("unhandledrejection", onRejection);
}

/** A backend failure, as the backend emits it with `device-error`. */
export function reportDeviceError(
  payload: unknown,
  backendTag: string = buildSettings.backendTag,
  report: FaultReporter = reporter,
): void {
  const p = typeof payload === "object" && payload !== null ? (payload as Record<string, unknown>) : {};
  const detail = typeof p["detail"] === "string" && p["detail"] !== "" ? p["detail"] : "backend error";
  const source = typeof p["source"] === "string" && p["source"] !== "" ? p["source"] : `desktop.${backendTag}`;
  report.reportFaultFrom(reportDeviceError, new Error(detail), source);
}
