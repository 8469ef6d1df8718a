// Installing the ready update: the host's updater downloads, verifies and runs
// the installer, then the process restarts. A download not published yet
// ("404") is tried again after each of the waits of
// `updateTimings.notFoundRetryDelaysMs`, with the manifest read again before
// each, so a newer version published meanwhile is the one installed.

import type { Update } from "../../host/updater";
import { isNotFound, updateTimings } from "./updateRules";

export interface InstallDeps {
  /** The update to install, or null. */
  update(): Update | null;
  /** A newer update took its place while the install waited. */
  supersede(newer: Update): void;
  /** The host updater's check. */
  check(): Promise<Update | null>;
  restart(): Promise<void>;
  setTimeout(run: () => void, ms: number): unknown;
  log(line: string): void;
  reportFault(error: unknown, source: string, metadata?: Record<string, unknown>): void;
  /** The install started: the chip goes. */
  hideChip(): void;
  /** The install started or gave up. */
  changed(): void;
}

export class UpdateInstaller {
  private readonly deps: InstallDeps;
  private running = false;

  constructor(deps: InstallDeps) {
    this.deps = deps;
  }

  /** Whether an install runs. */
  get installing(): boolean {
    return this.running;
  }

  async install(): Promise<void> {
    const deps = this.deps;
    let current = deps.update();
    if (!current || this.running) return;
    this.running = true;
    deps.hideChip();
    deps.changed();
    let attempts = 0;
    let retries = 0;
    for (;;) {
      attempts += 1;
      try {
        await current.downloadAndInstall();
      } catch (error) {
        const delay = updateTimings.notFoundRetryDelaysMs[retries];
        if (isNotFound(error) && delay !== undefined) {
          retries += 1;
          deps.log(`update ${current.version} not downloadable yet (404), retrying in ${delay / 1000}s`);
          await this.wait(delay);
          try {
            const newer = await deps.check();
            if (newer && newer.version !== current.version) {
              deps.log(`update ${current.version} was superseded by ${newer.version}, installing that instead`);
              deps.supersede(newer);
              current = newer;
            }
          } catch {
            // The manifest is read again before the next retry anyway.
          }
          continue;
        }
        this.running = false;
        deps.reportFault(error, "desktop.updateInstall", { version: current.version, attempts });
        deps.log("update could not be installed, will try again later");
        deps.changed();
        return;
      }
      // The installer runs; the process usually ends before the restart
      // answers, and a restart that fails leaves the installer to start us.
      await deps.restart().catch(() => undefined);
      return;
    }
  }

  private wait(ms: number): Promise<void> {
    return new Promise((resolve) => this.deps.setTimeout(resolve, ms));
  }
}
