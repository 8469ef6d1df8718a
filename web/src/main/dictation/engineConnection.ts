// The main window's one connection to the speech engine: it makes the engine
// client once a user is signed in, connects it on demand and every 8 s while
// it is down, counts failed connects in a row, and tells the dictation
// controller which client to use or, when there is none, why a press is
// refused. The entitlement probe asks the account service whether this
// account may dictate at all.

import { type RefusalReason, engineErrorText } from "../shared/definitions";
import type { ErrorReport, ErrorSender } from "../shared/errors";
import type { StatusKind } from "./engineFrames";
import type { LiveEngineConfig } from "./liveEngineConfig";
import type { CorrectionEntry, CorrectionSender } from "./corrections";
import type { StatusUi } from "../shared/statusUi";
import type { Timers } from "../../timers";

export const connectionLimits = Object.freeze({
  /** The failure that is reported, and from which the engine counts as down. */
  failuresReported: 5,
  reconnectMs: 8_000,
  entitlementProbeMs: 30_000,
});

export const entitlementTexts = Object.freeze({
  outOfBudget: "Dictation limit reached. Upgrade or top up to keep going.",
  inactive: "Dictation is not active on your account.",
});

/** What the connection needs of an engine client. */
export interface ConnectionClient {
  connected(): boolean;
  connect(): Promise<void>;
  disconnect(): void;
  reportError(report: ErrorReport): boolean;
  submitCorrection(pair: CorrectionEntry): boolean;
}

/** The callbacks a new client is made with. */
export interface ClientHooks {
  getToken(): Promise<string | null | undefined>;
  onStatus(text: string, kind: StatusKind): void;
  onDelta(sessionId: string, seq: number, text: string): void;
  onNotificationNew(): void;
  onAppend(sessionId: string, seq: number, text: string): void;
}

/** The dictation controller's side of the engine's messages. */
export interface DictationHooks {
  onDelta(sessionId: string, seq: number, text: string): void;
  onAppend(sessionId: string, seq: number, text: string): void;
  onCancel(): unknown;
}

export interface EntitlementAnswer {
  allowed: boolean;
  reason?: string | null;
}

export interface EngineConnectionDeps<C extends ConnectionClient> {
  liveEngine: LiveEngineConfig;
  /** The boot's signed-in flag. */
  signedIn(): boolean;
  /** The account session. */
  account: {
    currentUserEmail(): string | null | undefined;
    currentAccessToken(): Promise<string | null | undefined>;
  };
  createClient(url: string, hooks: ClientHooks): C;
  /** Asks the account service; nothing when signed out, on a failure or without the function. */
  probeEntitlement(): Promise<EntitlementAnswer | null | undefined>;
  timers: Timers;
  ui: Pick<StatusUi, "log" | "setEngine" | "liveStatus" | "setEngineNotice" | "setEntitlementBlock" | "entitlementBlocked">;
  /** The controller, once the boot has made it. */
  dictation(): DictationHooks | null | undefined;
  /** The What's new feed's nudge. */
  onNotificationNew(): void;
  /** Sends the pill the out-of-tokens notice. */
  sendOutOfTokensNotice(): void;
  refreshOnboarding(): void;
  errors: { setErrorSender(sender: ErrorSender | null): void; flushErrorQueue(): void };
  outbox: { setCorrectionSender(sender: CorrectionSender | null): void; flushCorrectionOutbox(): void };
  /** Starts one retry pass of the saved recordings. */
  retryPendingRecordings(): Promise<void>;
  reportFault(error: unknown, source: string, metadata?: Record<string, unknown>): void;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** A word on the last failure for the report, which must not read as an expected failure. */
function failureKind(message: string): string {
  const lower = message.toLowerCase();
  if (lower.includes("connect timed out")) return "unanswered";
  if (lower.includes("not signed in")) return "no token";
  if (lower.includes("cannot reach")) return "refused";
  return "other";
}

export class EngineConnection<C extends ConnectionClient> {
  liveEngine: LiveEngineConfig;
  engine: C | null = null;
  consecutiveFailures = 0;
  sessionExpired = false;
  lastEntitlementProbe = 0;

  private readonly deps: EngineConnectionDeps<C>;
  /** Attempts already counted: overlapping callers share one, and it counts once. */
  private readonly settled = new WeakSet<Promise<void>>();
  private tickTimer: unknown = null;

  constructor(deps: EngineConnectionDeps<C>) {
    this.deps = deps;
    this.liveEngine = deps.liveEngine;
  }

  // --- what the controller asks ---------------------------------------------------

  pickClient(): C | null {
    return this.liveEngine.enabled && this.engine?.connected() ? this.engine : null;
  }

  liveEngineReason(): RefusalReason {
    if (!this.liveEngine.enabled) return "engine_off";
    if (!this.deps.signedIn()) return "signed_out";
    if (this.sessionExpired) return "session_expired";
    if (this.consecutiveFailures >= connectionLimits.failuresReported) return "engine_down";
    return "disconnected";
  }

  clientForReconnect(): C | null {
    return this.liveEngine.enabled && this.deps.signedIn() && !this.sessionExpired ? this.engine : null;
  }

  // --- connecting ---------------------------------------------------------------------

  async connectEngine(): Promise<void> {
    if (!this.liveEngine.enabled) {
      this.engine?.disconnect();
      this.refreshEngineStatus();
      return;
    }
    if (!this.deps.account.currentUserEmail()) {
      this.refreshEngineStatus();
      return;
    }
    void this.checkEntitlement();
    const url = this.liveEngine.url;
    let client: C | null = null;
    const current = () => client !== null && this.engine === client;
    client = this.deps.createClient(url, {
      getToken: () => this.deps.account.currentAccessToken(),
      onStatus: (text, kind) => {
        if (current()) this.onStatus(text, kind);
      },
      onDelta: (id, seq, text) => this.deps.dictation()?.onDelta(id, seq, text),
      onNotificationNew: () => this.deps.onNotificationNew(),
      onAppend: (id, seq, text) => this.deps.dictation()?.onAppend(id, seq, text),
    });
    // The replaced client goes for good: its socket would outlive a sign-out
    // or a change of address, and its sessions are not the new one's.
    this.engine?.disconnect();
    this.engine = client;
    this.deps.errors.setErrorSender((report) => this.engine?.reportError(report) ?? false);
    this.deps.outbox.setCorrectionSender((pair) => this.engine?.submitCorrection(pair) ?? false);
    const attempt = client.connect();
    try {
      await attempt;
      if (current()) this.succeeded(attempt, `live engine connected (${url})`);
    } catch (error) {
      if (current() && this.claim(attempt)) {
        const message = messageOf(error);
        this.deps.ui.log(`\u2717 live engine: ${message}`);
        if (this.deps.signedIn() && message.toLowerCase().includes("not signed in")) this.sessionExpired = true;
        this.failed(url, message);
      }
    }
    this.refreshEngineStatus();
  }

  /** One reconnect tick; it never makes a client. */
  async reconnectTick(): Promise<void> {
    const client = this.engine;
    if (client?.connected()) {
      this.consecutiveFailures = 0;
      return;
    }
    if (this.liveEngine.enabled && client && this.deps.account.currentUserEmail()) {
      const url = this.liveEngine.url;
      const attempt = client.connect();
      try {
        await attempt;
        if (this.engine === client) this.succeeded(attempt, "live engine reconnected");
      } catch (error) {
        if (this.engine === client && this.claim(attempt)) this.failed(url, messageOf(error));
      }
    }
    this.refreshEngineStatus();
  }

  /** Starts the 8 s reconnect tick for the page's life; each tick runs on its own. */
  startReconnectTimer(): void {
    if (this.tickTimer !== null) return;
    const schedule = () => {
      this.tickTimer = this.deps.timers.setTimeout(() => {
        schedule();
        void this.reconnectTick();
      }, connectionLimits.reconnectMs);
    };
    schedule();
  }

  /** Sign-out, or a new address: the client is disconnected and forgotten. */
  dropClient(): void {
    const client = this.engine;
    this.engine = null;
    client?.disconnect();
    this.refreshEngineStatus();
  }

  /** A signed-in user with an e-mail is back: presses may try again. */
  clearSessionExpired(): void {
    this.sessionExpired = false;
  }

  private claim(attempt: Promise<void>): boolean {
    if (this.settled.has(attempt)) return false;
    this.settled.add(attempt);
    return true;
  }

  private succeeded(attempt: Promise<void>, line: string): void {
    this.sessionExpired = false;
    this.consecutiveFailures = 0;
    if (!this.claim(attempt)) return;
    this.deps.ui.log(line);
    this.deps.errors.flushErrorQueue();
    this.deps.outbox.flushCorrectionOutbox();
    this.deps.retryPendingRecordings().catch((error: unknown) => this.deps.reportFault(error, "desktop.pendingRetry"));
  }

  private failed(url: string, message: string): void {
    this.consecutiveFailures += 1;
    const count = this.consecutiveFailures;
    if (count !== connectionLimits.failuresReported) return;
    // Each failure alone is normal use (offline, a timeout) and is not
    // reported; five in a row are what this report is for.
    this.deps.reportFault(new Error(`the speech engine failed ${count} connects in a row`), "desktop.engineConnect", {
      url,
      consecutiveFailures: count,
      lastFailure: failureKind(message),
    });
  }

  private onStatus(text: string, kind: StatusKind): void {
    const ui = this.deps.ui;
    ui.log(`engine: ${text}`);
    if (kind === "connection" && text === "connected") {
      this.consecutiveFailures = 0;
      this.sessionExpired = false;
    }
    if (kind === "engine-error" && text.includes("NOT_ENTITLED")) {
      ui.setEntitlementBlock(engineErrorText("NOT_ENTITLED"));
      this.deps.sendOutOfTokensNotice();
      void this.deps.dictation()?.onCancel();
    }
    ui.setEngineNotice(kind === "engine-warming" ? text : null);
    this.refreshEngineStatus();
  }

  // --- entitlement and status ---------------------------------------------------------

  async checkEntitlement(force = false): Promise<void> {
    const now = this.deps.timers.now();
    if (!force && now - this.lastEntitlementProbe < connectionLimits.entitlementProbeMs) return;
    this.lastEntitlementProbe = now;
    let answer: EntitlementAnswer | null | undefined;
    try {
      answer = await this.deps.probeEntitlement();
    } catch {
      answer = null;
    }
    if (!answer) return;
    const ui = this.deps.ui;
    if (answer.allowed === true) {
      if (ui.entitlementBlocked()) ui.setEntitlementBlock(null);
    } else {
      ui.setEntitlementBlock(answer.reason === "out_of_budget" ? entitlementTexts.outOfBudget : entitlementTexts.inactive);
    }
    this.refreshEngineStatus();
  }

  refreshEngineStatus(): void {
    const connected = this.engine?.connected() === true;
    const enabled = this.liveEngine.enabled;
    const detail = !enabled
      ? "live engine off in Settings"
      : connected
        ? this.liveEngine.url.replace(/^wss?:\/\//, "")
        : "engine not connected";
    this.deps.ui.setEngine(enabled && connected, detail);
    this.deps.ui.liveStatus(connected ? "connected" : "not connected");
    this.deps.refreshOnboarding();
  }
}
