// The server's dictation modes, read at the start and every half minute: a
// changed roster reaches the tray menu, the pill and the Settings page's
// pickers. One read at a time; a refresh asked for while one runs runs once
// more after it.

import { buildModeRoster, rosterKey } from "../settings/modeRoster";
import { attempt } from "./bootTasks";
import type { BootClock, BootState, Report } from "./bootTypes";

export interface RosterRefreshDeps {
  state: Pick<BootState, "modeRoster">;
  fetchModeRoster(): Promise<unknown[]>;
  clock: Pick<BootClock, "setInterval">;
  /** How often the roster is read again. */
  everyMs: number;
  pushTrayMenu(): Promise<void>;
  announcePillMode(): void;
  definePickers(): void;
  log: (line: string) => void;
  reportFault: Report;
}

export class RosterRefresh {
  private readonly deps: RosterRefreshDeps;
  private running: Promise<void> | null = null;
  private again = false;

  constructor(deps: RosterRefreshDeps) {
    this.deps = deps;
  }

  /** The first read now, then one every `everyMs`. */
  start(): void {
    this.refresh();
    this.deps.clock.setInterval(() => this.refresh(), this.deps.everyMs);
  }

  /** Reads the server's modes again (one read at a time). */
  refresh(): void {
    if (this.running) {
      this.again = true;
      return;
    }
    this.running = this.refreshOnce()
      .catch((error: unknown) => this.deps.reportFault(error, "desktop.modeRoster"))
      .finally(() => {
        this.running = null;
        if (this.again) {
          this.again = false;
          this.refresh();
        }
      });
  }

  private async refreshOnce(): Promise<void> {
    const d = this.deps;
    const roster = buildModeRoster(await d.fetchModeRoster());
    if (rosterKey(roster) === rosterKey(d.state.modeRoster)) return;
    d.state.modeRoster = roster;
    await attempt(d.reportFault, () => d.pushTrayMenu(), "desktop.rosterMenu");
    d.announcePillMode();
    d.definePickers();
    d.log(`dictation modes updated (${roster.length})`);
  }
}
