// Keeps the program up to date. The host's updater finds, downloads, verifies
// and runs the signed installer; this module only decides when: silently while
// the user is away, never in the middle of a dictation or over unsaved
// settings, and otherwise by offering it in the chip, the pill's dot and the
// What's new page. Nothing here is stored: a restart starts the flow afresh.

import type { Update } from "../../host/updater";

export type UpdateStatus = "none" | "ready";
export type UpdateDecision = "noop" | "wait" | "install-silent" | "show-prompt";

export const updateTimings = Object.freeze({
  periodicCheckMs: 900_000,
  tickMs: 30_000,
  idleThresholdMs: 60_000,
  idleCheckEveryMs: 120_000,
  notFoundRetryDelaysMs: [30_000, 90_000] as readonly number[],
});

export interface IdleInput {
  windowFocused: boolean;
  msSinceActivity: number;
  idleThresholdMs: number;
}

export interface DecideInput extends IdleInput {
  status: UpdateStatus;
  dictating: boolean;
  flushingOutbox: boolean;
  silentInstallAllowed: boolean;
  unsavedEdits: boolean;
}

export function isIdle(input: IdleInput): boolean {
  return !input.windowFocused && input.msSinceActivity >= input.idleThresholdMs;
}

/** The first rule that holds wins. */
export function decideUpdate(input: DecideInput): UpdateDecision {
  if (input.status !== "ready") return "noop";
  if (input.dictating || input.flushingOutbox) return "wait";
  if (input.silentInstallAllowed && isIdle(input) && !input.unsavedEdits) return "install-silent";
  return "show-prompt";
}

/** What the main window tells the flow about the user, read at each tick. */
export interface UpdateHooks {
  isDictating(): boolean;
  isFlushingOutbox(): boolean;
  windowFocused(): boolean;
  msSinceActivity(): number;
  autoInstall(): boolean;
  hasUnsavedEdits(): boolean;
}

export interface UpdateChip {
  chip: HTMLElement;
  message: HTMLElement;
  install: HTMLElement;
  later: HTMLElement;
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

export const chipTexts = Object.freeze({
  initial: "A newer version of Mirevo is ready to install.",
  ready: (version: string) => `Mirevo ${version} is ready to install.`,
});

// Release notes that only name the build ("Mirevo 0.1.2122") say nothing.
const bareVersionNote = /^\s*mirevo\s*v?\d+(\.\d+)*\s*$/i;

export function releaseNote(body: string | null | undefined): string | null {
  const note = (body ?? "").trim();
  return note === "" || bareVersionNote.test(note) ? null : note;
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

function isNotFound(error: unknown): boolean {
  return /\b404\b/.test(messageOf(error));
}

export type UpdateFlow = ReturnType<typeof createUpdateFlow>;

export function createUpdateFlow(deps: UpdateFlowDeps) {
  let hooks: UpdateHooks | null = null;
  let status: UpdateStatus = "none";
  let update: Update | null = null;
  let installing = false;
  let dismissedVersion: string | null = null;
  // The version whose chip the user put away ("Later", or "Not now" on What's
  // new): the chip stays hidden for it until the next start, and comes back
  // only for a newer version.
  let chipDeclinedVersion: string | null = null;
  let checking = false;
  let lastCheckAt = 0;
  const listeners = new Set<() => void>();

  function notify(): void {
    for (const listener of [...listeners]) {
      try {
        listener();
      } catch {
        // One broken listener never keeps the others from hearing.
      }
    }
  }

  function hideChip(): void {
    if (deps.chip) deps.chip.chip.hidden = true;
  }

  function declineChip(): void {
    if (update) chipDeclinedVersion = update.version;
    hideChip();
  }

  function showChip(version: string): void {
    if (!deps.chip || version === chipDeclinedVersion) return;
    deps.chip.message.textContent = chipTexts.ready(version);
    deps.chip.chip.hidden = false;
  }

  async function check(): Promise<void> {
    if (installing || checking) return;
    checking = true;
    lastCheckAt = deps.now();
    try {
      const found = await deps.check();
      if (found && found.version !== update?.version) {
        update = found;
        status = "ready";
        notify();
      }
    } catch (error) {
      deps.reportFault(error, "desktop.updateCheck");
    } finally {
      checking = false;
    }
  }

  function wait(ms: number): Promise<void> {
    return new Promise((resolve) => deps.setTimeout(resolve, ms));
  }

  async function installUpdate(): Promise<void> {
    if (!update || installing) return;
    installing = true;
    hideChip();
    notify();
    let attempts = 0;
    let retries = 0;
    for (;;) {
      const current: Update = update;
      attempts += 1;
      try {
        await current.downloadAndInstall();
      } catch (error) {
        const delay = updateTimings.notFoundRetryDelaysMs[retries];
        if (isNotFound(error) && delay !== undefined) {
          retries += 1;
          deps.log(`update ${current.version} not downloadable yet (404), retrying in ${delay / 1000}s`);
          await wait(delay);
          try {
            const newer = await deps.check();
            if (newer && newer.version !== current.version) {
              deps.log(`update ${current.version} was superseded by ${newer.version}, installing that instead`);
              update = newer;
            }
          } catch {
            // The manifest is read again before the next retry anyway.
          }
          continue;
        }
        installing = false;
        deps.reportFault(error, "desktop.updateInstall", { version: current.version, attempts });
        deps.log("update could not be installed, will try again later");
        notify();
        return;
      }
      // The installer runs; the process usually ends before the restart
      // answers, and a restart that fails leaves the installer to start us.
      await deps.restart().catch(() => undefined);
      return;
    }
  }

  function tick(): void {
    if (!hooks || installing) return;
    if (status !== "ready") {
      if (
        hooks.autoInstall() &&
        !hooks.isDictating() &&
        !hooks.windowFocused() &&
        hooks.msSinceActivity() >= updateTimings.idleThresholdMs &&
        deps.now() - lastCheckAt >= updateTimings.idleCheckEveryMs
      ) {
        void check();
      }
      return;
    }
    const decision = decideUpdate({
      status,
      dictating: hooks.isDictating(),
      flushingOutbox: hooks.isFlushingOutbox(),
      windowFocused: hooks.windowFocused(),
      msSinceActivity: hooks.msSinceActivity(),
      idleThresholdMs: updateTimings.idleThresholdMs,
      // A version the user declined with "Not now" is only ever offered.
      silentInstallAllowed: hooks.autoInstall() && update?.version !== dismissedVersion,
      unsavedEdits: hooks.hasUnsavedEdits(),
    });
    if (decision === "install-silent") void installUpdate();
    else if (decision === "show-prompt" && update) showChip(update.version);
  }

  function every(ms: number, run: () => void): void {
    const again = (): void => {
      deps.setTimeout(again, ms);
      try {
        run();
      } catch (error) {
        deps.reportFault(error, "desktop.updateTick");
      }
    };
    deps.setTimeout(again, ms);
  }

  let started = false;

  return {
    startUpdateFlow(given: UpdateHooks): void {
      hooks = given;
      if (started) return;
      started = true;
      if (deps.chip) {
        deps.chip.install.addEventListener("click", () => void installUpdate());
        deps.chip.later.addEventListener("click", declineChip);
      }
      void check();
      every(updateTimings.periodicCheckMs, () => void check());
      every(updateTimings.tickMs, tick);
    },

    readyUpdate(): ReadyUpdate | null {
      if (!update || installing || status !== "ready" || update.version === dismissedVersion) return null;
      return { version: update.version, note: releaseNote(update.body) };
    },

    onUpdateChange(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    installUpdate,

    dismissUpdate(): void {
      if (update) dismissedVersion = update.version;
      declineChip();
      notify();
    },

    checkForUpdateNow(): void {
      void check();
    },

    /** For the tests and the diagnostics: the flow as it stands. */
    snapshot() {
      return { status, installing, checking, dismissedVersion, lastCheckAt, version: update?.version ?? null };
    },
  };
}
