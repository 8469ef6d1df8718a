// The momentary output mode: the mode picked from the pill's or the tray's
// menu, sent with the dictations that follow in place of the saved default,
// which stays as it is. It survives a restart in local storage until a Save
// changes the default. The pill and the tray learn the mode and the roster
// from here.

import type { PageHost } from "../../host/event";
import { bindingInForce, type AppSettings } from "../shared/definitions";
import { findMode, type RosterEntry } from "./modeRoster";
import type { KeyValueStorage } from "./settingsStore";

export const currentOutputModeKey = "lm-current-output-mode";

export interface OutputModeDeps {
  /** The committed settings, as the boot holds them. */
  settings(): AppSettings;
  /** The boot's mode roster. */
  roster(): readonly RosterEntry[];
  /** Local storage; null or throwing when the page has none. */
  storage(): KeyValueStorage | null;
  /** Sends the tray menu with the given momentary mode (`pushTrayMenu`). */
  pushTrayMenu(settings: AppSettings, roster: readonly RosterEntry[], currentMode: string): Promise<void>;
  host: Pick<PageHost<"main">, "emit" | "listen">;
  log(line: string): void;
}

export class OutputMode {
  currentOutputMode: string;
  outputChosenForNow: boolean;
  readonly #deps: OutputModeDeps;

  constructor(deps: OutputModeDeps) {
    this.#deps = deps;
    const stored = this.#stored();
    this.outputChosenForNow = stored !== null;
    this.currentOutputMode = stored ?? deps.settings().default_mode;
  }

  /** The settings a dictation is made with: the momentary mode in place of the default. */
  dictationSettings(): AppSettings {
    return { ...this.#deps.settings(), default_mode: this.currentOutputMode };
  }

  /** Makes a roster mode the momentary output; an id the roster does not hold changes nothing. */
  async setCurrentOutput(modeId: string): Promise<void> {
    const mode = findMode(this.#deps.roster(), modeId);
    if (mode === null) return;
    this.currentOutputMode = mode.id;
    this.outputChosenForNow = true;
    this.#store(mode.id);
    await this.pushTrayMenu();
    this.announcePillMode();
    this.#deps.log(`output -> ${mode.label}`);
  }

  /**
   * The default becomes the momentary mode, and the mode chosen for now is
   * forgotten, here and in local storage: after a Save that changed the
   * default, and at sign-out (the choice was the account's).
   */
  backToDefault(): void {
    this.currentOutputMode = this.#deps.settings().default_mode;
    this.outputChosenForNow = false;
    this.#store(null);
  }

  /** The settings' default becomes the momentary mode, unless one was chosen for now. */
  followDefault(): void {
    if (!this.outputChosenForNow) this.currentOutputMode = this.#deps.settings().default_mode;
  }

  /** Tells the pages the momentary mode and the roster, with the keys the pill's help names. */
  announcePillMode(): void {
    const settings = this.#deps.settings();
    const roster = this.#deps.roster();
    const current = this.currentOutputMode;
    const entry = findMode(roster, current) ?? roster[0];
    const emit = this.#deps.host.emit;
    if (entry) ignore(emit("pill-mode", { mode: current, short: entry.short, label: entry.label }));
    ignore(
      emit("pill-mode-roster", {
        currentMode: current,
        modes: roster.map((m) => ({ id: m.id, label: m.label, short: m.short })),
        hotkey: bindingInForce("hold", settings.hotkey),
        toggle: bindingInForce("toggle", settings.hotkey_toggle),
        pasteLast: settings.hotkey_paste_last || "",
        holdEnabled: settings.hold_enabled,
        tapEnabled: settings.tap_enabled,
        pasteLastEnabled: settings.hotkey_paste_last !== "",
      }),
    );
  }

  /**
   * The tray menu with the momentary mode checked. A failure is logged: the
   * mode is in force for the dictations either way, and the next push mends
   * the marks.
   */
  async pushTrayMenu(): Promise<void> {
    try {
      await this.#deps.pushTrayMenu(this.#deps.settings(), this.#deps.roster(), this.currentOutputMode);
    } catch (error) {
      this.#deps.log(`\u2717 tray menu not updated: ${errorText(error)}`);
    }
  }

  /** The tray's mode items end where the pill's do. */
  listenMenuMode(): Promise<unknown> {
    return this.#deps.host.listen("menu-mode", (e) => {
      if (typeof e.payload === "string") void this.setCurrentOutput(e.payload);
    });
  }

  #stored(): string | null {
    try {
      return this.#deps.storage()?.getItem(currentOutputModeKey) ?? null;
    } catch {
      return null;
    }
  }

  #store(modeId: string | null): void {
    try {
      const storage = this.#deps.storage();
      if (modeId === null) storage?.removeItem(currentOutputModeKey);
      else storage?.setItem(currentOutputModeKey, modeId);
    } catch {
      // The mode holds for this run; only its survival across a restart is lost.
    }
  }
}

export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** An emit that fails reaches nobody, which is all a lost event does. */
export function ignore(sent: Promise<unknown>): void {
  sent.catch(() => undefined);
}
