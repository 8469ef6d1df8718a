// The Settings page: a draft of the settings that the controls edit, and the
// floating Save that applies the changed values to the backend and stores
// them. Closing the window with unsaved changes asks first; the backend keeps
// the window open while the page holds the close guard.
//
// The draft is one object for the page's life (the boot's `settingsDraft`):
// every holder keeps a reference to it, so it is refreshed in place.

import type { CommandName, InvokeArgs, ResultOf } from "../../host/event";
import type { Timers } from "../../timers";
import type { AudioInput } from "../dictation/micInputs";
import type { AppSettings } from "../shared/definitions";
import { bindingInForce, pasteLastDefaultBinding } from "../shared/definitions";
import {
  CAPTURE_TEXTS,
  captureSettingsBinding,
  setKeyEnabled,
  type CaptureFlag,
} from "./keyCapture";
import { isKeyValidationError, type RosterEntry } from "./modeRoster";
import { SettingsCards } from "./settingsCards";
import { Picker, micChoice, pickerElements, shownMode } from "./settingsPickers";
import { markUnsettled, noneUnsettled, saveCommands, type SaveCommand, type Unsettled } from "./settingsSave";
import { byId, element, setChecked, setText, type IdOf, type PageId } from "../shared/dom";

export type PageInvoke = <K extends CommandName>(name: K, ...args: InvokeArgs<K>) => Promise<ResultOf<K>>;

export const SAVE_HOLD_MS = 2_000;

export const SETTINGS_TEXTS = {
  saveChanges: "Save changes",
  allSaved: "All changes saved",
  saving: "Saving\u2026",
  on: "on",
  off: "off",
  pasteLastOn: (binding: string) => `on, ${binding}`,
} as const;

export interface MediaDevicesLike {
  enumerateDevices(): Promise<readonly { kind: string; deviceId: string; label: string }[]>;
  addEventListener(type: "devicechange", handler: () => void): void;
}

/** The state the page shares with the boot (a part of the boot's own). */
export interface SettingsState {
  /** The committed settings, the live object every part reads. */
  settings: AppSettings;
  /** The draft, one object for the page's life. */
  settingsDraft: AppSettings;
  draftConsent: boolean | null;
  committedConsent: boolean | null;
  dirty: boolean;
  saving: boolean;
}

/** What the boot hands the page: its live state and the rest of the window, each named as its own module names it. */
export interface SettingsPageDeps {
  document: Document;
  /** Where the key capture listens: the whole window. */
  window: EventTarget;
  /** The boot's live state: the committed settings, the draft and the page's flags. */
  state: SettingsState;
  capture: CaptureFlag;
  invoke: PageInvoke;
  timers: Timers;
  reportFault(error: unknown, source: string, metadata?: unknown): void;
  log(line: string): void;
  storeSettings(settings: AppSettings): Promise<void>;
  roster(): readonly RosterEntry[];
  /** A saved default output becomes the output in use, replacing one chosen for now. */
  defaultModeSaved(mode: string): void;
  prewarmMic(): void;
  announcePillMode(): void;
  pushTrayMenu(): Promise<void>;
  refreshHelp(): void;
  applyPowerState(on: boolean): Promise<void>;
  readTrainingConsent(): Promise<boolean | null>;
  saveTrainingConsent(on: boolean): Promise<string | null>;
  media: MediaDevicesLike | null;
  hideWindow(): Promise<void>;
  randomUUID?: () => string;
}

function copy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

export class SettingsPage {
  readonly deps: SettingsPageDeps;
  readonly cards: SettingsCards;
  // Commands a failed save left in the backend: sent again with the
  // committed values by "Don't save", and with the draft's by the next Save.
  private unsettled: Unsettled = noneUnsettled();
  private guardSent = false;
  private defaultPicker: Picker | null = null;
  private micPicker: Picker | null = null;
  private micInputs: AudioInput[] = [];

  constructor(deps: SettingsPageDeps) {
    this.deps = deps;
    this.cards = new SettingsCards(this);
  }

  get settings(): AppSettings {
    return this.deps.state.settings;
  }
  get draft(): AppSettings {
    return this.deps.state.settingsDraft;
  }
  get dirty(): boolean {
    return this.deps.state.dirty;
  }
  set dirty(on: boolean) {
    this.deps.state.dirty = on;
  }
  get saving(): boolean {
    return this.deps.state.saving;
  }
  set saving(on: boolean) {
    this.deps.state.saving = on;
  }
  get draftConsent(): boolean | null {
    return this.deps.state.draftConsent;
  }
  set draftConsent(value: boolean | null) {
    this.deps.state.draftConsent = value;
  }
  get committedConsent(): boolean | null {
    return this.deps.state.committedConsent;
  }
  set committedConsent(value: boolean | null) {
    this.deps.state.committedConsent = value;
  }

  // ---------------------------------------------------------------- dirty and Save

  /** Runs after every draft change; every change of the unsaved state reaches the backend's close guard. */
  updateDirtyState(): void {
    const { draft, settings } = this;
    this.dirty = JSON.stringify(draft) !== JSON.stringify(settings) || this.draftConsent !== this.committedConsent;
    this.refreshSaveButton();
    if (this.dirty !== this.guardSent) void this.mirrorGuard(this.dirty);
  }

  /** The backend's guard starts off; a failure to set it only costs the question at closing. */
  private async mirrorGuard(on: boolean): Promise<void> {
    this.guardSent = on;
    await this.deps.invoke("set_close_guard", { on }).catch(() => undefined);
  }

  refreshSaveButton(): void {
    if (this.saving) return;
    const button = byId(this.deps.document, "settingsSave");
    if (!button) return;
    button.disabled = !this.dirty;
    button.classList.toggle("is-dirty", this.dirty);
    button.textContent = this.dirty ? SETTINGS_TEXTS.saveChanges : SETTINGS_TEXTS.allSaved;
  }

  /** The Save button: the save and a 2 s hold together, the section locked meanwhile. */
  async onSaveClick(): Promise<void> {
    if (!this.dirty || this.saving) return;
    this.saving = true;
    const section = this.deps.document.querySelector<HTMLElement>('section[data-sec="settings"]');
    const button = byId(this.deps.document, "settingsSave");
    section?.classList.add("is-saving-lock");
    if (button) {
      button.disabled = true;
      button.classList.add("is-saving");
      button.replaceChildren(element(this.deps.document, "span", { class: "spinner", "aria-hidden": "true" }), SETTINGS_TEXTS.saving);
    }
    const hold = new Promise<void>((resolve) => this.deps.timers.setTimeout(resolve, SAVE_HOLD_MS));
    await Promise.all([this.saveSettingsDraft(), hold]);
    this.saving = false;
    section?.classList.remove("is-saving-lock");
    button?.classList.remove("is-saving");
    this.updateDirtyState();
    this.refreshSaveButton();
  }

  private async send(command: SaveCommand): Promise<void> {
    await this.deps.invoke(command.name, command.args);
  }

  /** Sends what changed, commits and stores; false (with the draft kept) when any step fails. */
  async saveSettingsDraft(): Promise<boolean> {
    const d = this.deps;
    const { settings, draft } = this;
    let keysSentNow = false;
    try {
      for (const command of saveCommands(settings, draft, this.unsettled)) {
        try {
          await this.send(command);
        } catch (error) {
          // A refused paste-last binding must not leave new dictation keys behind.
          if (command.group === "pasteLast" && keysSentNow) await this.restoreCommittedKeys();
          throw error;
        }
        if (command.group === "keys") keysSentNow = true;
        markUnsettled(this.unsettled, command);
      }
      const defaultChanged = draft.default_mode !== settings.default_mode;
      const holdChanged = draft.hotkey !== settings.hotkey;
      Object.assign(settings, copy(draft));
      this.unsettled = noneUnsettled();
      if (defaultChanged) d.defaultModeSaved(settings.default_mode);
      // Help names the hold key in force, so it follows a Save, never the draft.
      if (holdChanged) d.refreshHelp();
      await d.storeSettings(settings);
      d.prewarmMic();
      if (this.draftConsent !== null && this.draftConsent !== this.committedConsent) {
        const error = await d.saveTrainingConsent(this.draftConsent);
        if (error !== null) throw new Error(error);
        this.committedConsent = this.draftConsent;
      }
      this.dirty = false;
      this.refreshSaveButton();
      d.announcePillMode();
      await d.pushTrayMenu();
      d.log("settings saved");
      return true;
    } catch (error) {
      const text = error instanceof Error ? error.message : String(error);
      d.log(`\u2717 save settings: ${text}`);
      if (!isKeyValidationError(error)) d.reportFault(error, "desktop.saveSettings");
      return false;
    }
  }

  private async restoreCommittedKeys(): Promise<void> {
    const { settings } = this;
    const args = { hold: bindingInForce("hold", settings.hotkey), toggle: bindingInForce("toggle", settings.hotkey_toggle) };
    try {
      await this.deps.invoke("set_dictation_keys", args);
    } catch (error) {
      this.unsettled.groups.add("keys");
      this.deps.reportFault(error, "desktop.applyDictationKeys", args);
    }
  }

  /** "Don't save": the draft goes back to the committed settings, and so does anything a failed save sent. */
  async discardDraft(): Promise<void> {
    const d = this.deps;
    const applied = copy(this.draft);
    Object.assign(this.draft, copy(this.settings));
    this.draftConsent = this.committedConsent;
    this.dirty = false;
    this.refreshSaveButton();
    this.refreshSettingsControls();
    this.cards.showCommittedConsent();
    const unsettled = this.unsettled;
    this.unsettled = noneUnsettled();
    for (const command of saveCommands(applied, this.settings, unsettled)) {
      if (!unsettled.groups.has(command.group)) continue;
      try {
        await this.send(command);
      } catch (error) {
        markUnsettled(this.unsettled, command);
        d.reportFault(error, "desktop.saveSettings", { command: command.name });
      }
    }
  }

  // ---------------------------------------------------------------- closing with unsaved changes

  private wireUnsavedDialog(): void {
    const d = this.deps;
    const modal = byId(this.deps.document, "unsavedModal");
    const close = async () => {
      if (modal) modal.hidden = true;
      await this.mirrorGuard(false);
      await d.hideWindow().catch((error: unknown) => d.reportFault(error, "desktop.closeGuardHide"));
    };
    byId(this.deps.document, "unsavedSave")?.addEventListener("click", () => {
      void (async () => {
        if (await this.saveSettingsDraft()) await close();
      })();
    });
    byId(this.deps.document, "unsavedDiscard")?.addEventListener("click", () => {
      void (async () => {
        await this.discardDraft();
        await close();
      })();
    });
    byId(this.deps.document, "unsavedCancel")?.addEventListener("click", () => {
      if (modal) modal.hidden = true;
    });
  }

  showUnsavedDialog(): void {
    const modal = byId(this.deps.document, "unsavedModal");
    if (modal) modal.hidden = false;
  }

  // ---------------------------------------------------------------- key rows and switches

  private wireKeyRows(): void {
    const d = this.deps;
    const rows = [
      { button: "hotkeyBtn", label: "hotkeyLabel", message: "hotkeyMsg", hold: true },
      { button: "toggleBtn", label: "toggleLabel", message: "toggleMsg", hold: false },
    ] as const;
    for (const row of rows) {
      byId(this.deps.document, row.button)?.addEventListener("click", () => {
        captureSettingsBinding(d.window, d.capture, {
          label: byId(this.deps.document, row.label),
          message: byId(this.deps.document, row.message),
          shown: () => (row.hold ? bindingInForce("hold", this.draft.hotkey) : bindingInForce("toggle", this.draft.hotkey_toggle)),
          savedMessage: row.hold ? CAPTURE_TEXTS.holdSaved : CAPTURE_TEXTS.tapSaved,
          accept: (binding) => {
            if (row.hold) this.draft.hotkey = binding;
            else this.draft.hotkey_toggle = binding;
            this.updateDirtyState();
          },
        });
      });
    }
    const keySwitch = (id: IdOf<HTMLInputElement>, which: "hold" | "tap", message: PageId) => {
      const input = byId(this.deps.document, id);
      input?.addEventListener("change", () => {
        const pair = setKeyEnabled({ hold: this.draft.hold_enabled, tap: this.draft.tap_enabled }, which, input.checked);
        if (pair === null) {
          input.checked = true;
          setText(this.deps.document, message, CAPTURE_TEXTS.oneMustStayOn);
          return;
        }
        this.draft.hold_enabled = pair.hold;
        this.draft.tap_enabled = pair.tap;
        setText(this.deps.document, message, input.checked ? SETTINGS_TEXTS.on : SETTINGS_TEXTS.off);
        this.updateDirtyState();
      });
    };
    keySwitch("holdEnabled", "hold", "hotkeyMsg");
    keySwitch("tapEnabled", "tap", "toggleMsg");
    const pasteLast = byId(this.deps.document, "pasteLastEnabled");
    pasteLast?.addEventListener("change", () => {
      this.draft.hotkey_paste_last = pasteLast.checked ? pasteLastDefaultBinding : "";
      setText(this.deps.document, "pasteLastLabel", this.draft.hotkey_paste_last);
      setText(this.deps.document, 
        "pasteLastMsg",
        pasteLast.checked ? SETTINGS_TEXTS.pasteLastOn(this.draft.hotkey_paste_last) : SETTINGS_TEXTS.off,
      );
      this.updateDirtyState();
    });
  }

  private wireDraftSwitches(): void {
    const switches: { id: IdOf<HTMLInputElement>; key: "warm_mic" | "update_auto_install" | "start_with_windows"; message?: PageId }[] = [
      { id: "warmMic", key: "warm_mic", message: "warmMicMsg" },
      { id: "autoUpdate", key: "update_auto_install", message: "autoUpdateMsg" },
      { id: "autostartChk", key: "start_with_windows" },
    ];
    for (const s of switches) {
      const input = byId(this.deps.document, s.id);
      input?.addEventListener("change", () => {
        this.draft[s.key] = input.checked;
        if (s.message) setText(this.deps.document, s.message, input.checked ? SETTINGS_TEXTS.on : SETTINGS_TEXTS.off);
        this.updateDirtyState();
      });
    }
  }

  private wireBubbleButtons(): void {
    const d = this.deps;
    byId(this.deps.document, "pillHideBtn")?.addEventListener("click", () => {
      this.draft.hide_bubble = !this.draft.hide_bubble;
      this.paintBubbleButton();
      this.updateDirtyState();
    });
    byId(this.deps.document, "pillResetBtn")?.addEventListener("click", () => {
      d.invoke("reset_pill_position").then(
        () => d.log("pill position reset to bottom-center"),
        (error: unknown) => {
          d.log(`\u2717 pill reset: ${error instanceof Error ? error.message : String(error)}`);
          d.reportFault(error, "desktop.pillReset");
        },
      );
    });
  }

  private paintBubbleButton(): void {
    setText(this.deps.document, "pillHideBtn", this.draft.hide_bubble ? "Show bubble" : "Hide bubble");
  }

  // ---------------------------------------------------------------- pickers

  drawDefaultModePicker(): void {
    if (!this.defaultPicker) return;
    const options = this.deps.roster().map((m) => ({ id: m.id, label: m.label }));
    const shown = shownMode(options, this.draft.default_mode);
    this.defaultPicker.draw(options, shown?.id ?? null, shown?.label ?? "");
  }

  /** Lists the microphones again and redraws; a list that cannot be read keeps the old options. */
  async refreshMicPicker(): Promise<void> {
    const d = this.deps;
    if (!this.micPicker) return;
    const message = byId(this.deps.document, "micDeviceMsg");
    try {
      const devices = (await d.media?.enumerateDevices()) ?? [];
      this.micInputs = devices
        .filter((device) => device.kind === "audioinput" && device.deviceId !== "")
        .map((device) => ({ deviceId: device.deviceId, label: device.label }));
    } catch (error) {
      d.reportFault(error, "desktop.micDeviceList");
      this.drawMicPicker();
      if (message) {
        message.textContent = "Could not read your microphone list, the default will be used.";
        message.classList.remove("warn");
      }
      return;
    }
    this.drawMicPicker();
  }

  private drawMicPicker(): void {
    const choice = micChoice(this.micInputs, this.draft.input_device_id);
    const shown = choice.options.find((o) => o.id === choice.shownId);
    this.micPicker?.draw(choice.options, choice.shownId, shown?.label ?? "");
    const message = byId(this.deps.document, "micDeviceMsg");
    if (message) {
      message.textContent = choice.message;
      message.classList.toggle("warn", choice.warn);
    }
  }

  private wirePickers(): void {
    const d = this.deps;
    const doc = d.document;
    this.defaultPicker = new Picker(doc, pickerElements(doc, "defaultModePicker"), (id) => {
      this.draft.default_mode = id;
      this.updateDirtyState();
      this.drawDefaultModePicker();
    });
    this.micPicker = new Picker(doc, pickerElements(doc, "micPicker"), (id) => {
      this.draft.input_device_id = id;
      this.updateDirtyState();
      this.drawMicPicker();
    });
    byId(this.deps.document, "micDeviceRefresh")?.addEventListener("click", () => void this.refreshMicPicker());
    d.media?.addEventListener("devicechange", () => void this.refreshMicPicker());
  }

  // ---------------------------------------------------------------- the whole page

  /**
   * The one repaint of the settings' controls: the Settings page from the
   * draft, and the controls that act at once (the power switch, the "Your
   * data" card of the Archive page) from the committed settings. Runs at
   * start, after "Don't save", after the device setup and after the
   * sign-in's reload, so no control shows a value that is not in force.
   */
  refreshSettingsControls(): void {
    const { draft } = this;
    setText(this.deps.document, "hotkeyLabel", bindingInForce("hold", draft.hotkey));
    setText(this.deps.document, "toggleLabel", bindingInForce("toggle", draft.hotkey_toggle));
    setText(this.deps.document, "pasteLastLabel", draft.hotkey_paste_last);
    setChecked(this.deps.document, "holdEnabled", draft.hold_enabled);
    setChecked(this.deps.document, "tapEnabled", draft.tap_enabled);
    setChecked(this.deps.document, "pasteLastEnabled", draft.hotkey_paste_last !== "");
    setChecked(this.deps.document, "autostartChk", draft.start_with_windows);
    setChecked(this.deps.document, "autoUpdate", draft.update_auto_install);
    setChecked(this.deps.document, "warmMic", draft.warm_mic);
    this.cards.paintPower();
    this.cards.paintYourData();
    this.paintBubbleButton();
    this.drawDefaultModePicker();
    this.cards.paintAutocorrect();
    this.cards.drawStyles();
    void this.refreshMicPicker();
    void this.cards.refreshDictationApps();
  }

  /** Wires every control once; the boot calls it at its Settings step. */
  wire(): void {
    this.wireKeyRows();
    this.wireDraftSwitches();
    this.wirePickers();
    this.wireBubbleButtons();
    this.cards.wire();
    byId(this.deps.document, "settingsSave")?.addEventListener("click", () => void this.onSaveClick());
    this.refreshSettingsControls();
    this.refreshSaveButton();
    this.wireUnsavedDialog();
  }
}
