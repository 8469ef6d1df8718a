// Keeps the program up to date. The host's updater finds, downloads, verifies
// and runs the signed installer; this module only decides when: silently while
// the user is away, never in the middle of a dictation or over unsaved
// settings, and otherwise by offering it in the chip, the pill's dot and the
// What's new page. Nothing here is stored: a restart starts the flow afresh.
//
// The flow keeps what was found and runs the checks and the decision tick
// over its parts:
//
//   updateRules.ts    when to install, offer or wait; the release note
//   updateChip.ts     the chip, and the version the user put away
//   updateInstall.ts  the install, with its retries while the download is not published

import type { Update } from "../../host/updater";
import { UpdateChipOffer, type UpdateChip } from "./updateChip";
import { UpdateInstaller } from "./updateInstall";
import { decideUpdate, releaseNote, updateTimings, type UpdateStatus } from "./updateRules";

/** What the main window tells the flow about the user, read at each tick. */
export interface UpdateHooks {
  isDictating(): boolean;
  isFlushingOutbox(): boolean;
  windowFocused(): boolean;
  msSinceActivity(): number;
  autoInstall(): boolean;
  hasUnsavedEdits(): boolean;
}

export interface UpdateFlowDeps {
  /** The host updater's check: the newest published update, or null. */
  check(): Promise<Update | null>;
  /** Restarts the process once the installer runs. */
  restart(): Promise<void>;
  /** The chip's elements; null leaves the chip out (the flow still runs). */
  chip: UpdateChip | null;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  now(): number;
  log(line: string): void;
  reportFault(error: unknown, source: string, metadata?: Record<string, unknown>): void;
}

export interface ReadyUpdate {
  version: string;
  note: string | null;
}

export class UpdateFlow {
  private readonly deps: UpdateFlowDeps;
  private readonly chip: UpdateChipOffer;
  private readonly installer: UpdateInstaller;
  private hooks: UpdateHooks | null = null;
  private status: UpdateStatus = "none";
  private update: Update | null = null;
  private dismissedVersion: string | null = null;
  private checking = false;
  private lastCheckAt = 0;
  private started = false;
  private readonly listeners = new Set<() => void>();

  constructor(deps: UpdateFlowDeps) {
    this.deps = deps;
    this.chip = new UpdateChipOffer({
      chip: deps.chip,
      foundVersion: () => this.update?.version ?? null,
      install: () => void this.installUpdate(),
    });
    this.installer = new UpdateInstaller({
      update: () => this.update,
      supersede: (newer) => {
        this.update = newer;
      },
      check: () => deps.check(),
      restart: () => deps.restart(),
      setTimeout: (run, ms) => deps.setTimeout(run, ms),
      log: (line) => deps.log(line),
      reportFault: (error, source, metadata) => deps.reportFault(error, source, metadata),
      hideChip: () => this.chip.hide(),
      changed: () => this.notify(),
    });
  }

  startUpdateFlow(given: UpdateHooks): void {
    this.hooks = given;
    if (this.started) return;
    this.started = true;
    this.chip.wire();
    void this.check();
    this.every(updateTimings.periodicCheckMs, () => void this.check());
    this.every(updateTimings.tickMs, () => this.tick());
  }

  readyUpdate(): ReadyUpdate | null {
    const update = this.update;
    if (!update || this.installer.installing || this.status !== "ready" || update.version === this.dismissedVersion) return null;
    return { version: update.version, note: releaseNote(update.body) };
  }

  onUpdateChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  installUpdate(): Promise<void> {
    return this.installer.install();
  }

  dismissUpdate(): void {
    if (this.update) this.dismissedVersion = this.update.version;
    this.chip.decline();
    this.notify();
  }

  checkForUpdateNow(): void {
    void this.check();
  }

  /** For the tests and the diagnostics: the flow as it stands. */
  snapshot() {
    const { status, checking, dismissedVersion, lastCheckAt } = this;
    return { status, installing: this.installer.installing, checking, dismissedVersion, lastCheckAt, version: this.update?.version ?? null };
  }

  private notify(): void {
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch {
        // One broken listener never keeps the others from hearing.
      }
    }
  }

  private async check(): Promise<void> {
    if (this.installer.installing || this.checking) return;
    this.checking = true;
    this.lastCheckAt = this.deps.now();
    try {
      const found = await this.deps.check();
      if (found && found.version !== this.update?.version) {
        this.update = found;
        this.status = "ready";
        this.notify();
      }
    } catch (error) {
      this.deps.reportFault(error, "desktop.updateCheck");
    } finally {
      this.checking = false;
    }
  }

  private tick(): void {
    const { hooks, deps } = this;
    if (!hooks || this.installer.installing) return;
    if (this.status !== "ready") {
      if (
        hooks.autoInstall() &&
        !hooks.isDictating() &&
        !hooks.windowFocused() &&
        hooks.msSinceActivity() >= updateTimings.idleThresholdMs &&
        deps.now() - this.lastCheckAt >= updateTimings.idleCheckEveryMs
      ) {
        void this.check();
      }
      return;
    }
    const decision = decideUpdate({
      status: this.status,
      dictating: hooks.isDictating(),
      flushingOutbox: hooks.isFlushingOutbox(),
      windowFocused: hooks.windowFocused(),
      msSinceActivity: hooks.msSinceActivity(),
      idleThresholdMs: updateTimings.idleThresholdMs,
      // A version the user declined with "Not now" is only ever offered.
      silentInstallAllowed: hooks.autoInstall() && this.update?.version !== this.dismissedVersion,
      unsavedEdits: hooks.hasUnsavedEdits(),
    });
    if (decision === "install-silent") void this.installUpdate();
    else if (decision === "show-prompt" && this.update) this.chip.show(this.update.version);
  }

  private every(ms: number, run: () => void): void {
    const again = (): void => {
      this.deps.setTimeout(again, ms);
      try {
        run();
      } catch (error) {
        this.deps.reportFault(error, "desktop.updateTick");
      }
    };
    this.deps.setTimeout(again, ms);
  }
}
