// Get started: the one-time setup of a device, shown over the main window on
// its first signed-in session. Finishing it writes the choices into the
// settings, pushes them to the backend and marks the device as set up, after
// which every start pushes exclusive dictation and the disabled programs. A
// device is never swept of its other dictation programs before that.

import type { Timers } from "../../timers";
import { micErrorKind } from "../dictation/micInputs";
import type { AppSettings } from "../shared/definitions";
import { bindingInForce, mayTakeDictationApps, micErrorText } from "../shared/definitions";
import { GetStartedCapture, type CaptureFlag } from "./keyCapture";
import type { RosterEntry } from "./modeRoster";
import type { PageInvoke } from "./settingsPage";
import { CHOOSE_OUTPUT, Picker, shownMode } from "./settingsPickers";
import { VOICE_TYPING_ID } from "./settingsCards";
import { byId } from "../shared/dom";

export interface DeviceSetupChoice {
  defaultMode: string;
  hold: string;
  tap: string;
  exclusive: boolean;
  disabledApps: string[];
  autostart: boolean;
  showBubble: boolean;
  autoUpdate: boolean;
  pinTaskbar: boolean;
}

export const GET_STARTED_TEXTS = {
  skip: "Skip and install defaults",
  continue: "Continue",
  micReady: "Ready to hear you",
  micAsk: "One-time permission, so Mirevo can hear you",
  enabled: "Enabled",
  enable: "Enable",
  alreadyPinned: "Already on your taskbar",
  pinByHandNote: "Windows does this by hand on this PC",
  pinByHand: 'While Mirevo is open, right-click its icon on the taskbar and choose "Pin to taskbar".',
  otherNote: (names: readonly string[]) =>
    `${names.slice(0, 3).join(", ")}${names.length > 3 ? ", and more" : ""}. Off keeps Mirevo your only dictation`,
  done: "set up complete",
} as const;

interface MediaStreamLike {
  getTracks(): { stop(): void }[];
}

export interface GetStartedDeps {
  document: Document;
  /** Where the key capture listens: the whole window. */
  window: EventTarget;
  settings: AppSettings;
  capture: CaptureFlag;
  invoke: PageInvoke;
  timers: Timers;
  /** Whether this device's setup was applied (`lm-device-sweep-done`). */
  deviceSetupDone(): boolean;
  /** Marks the device as set up; a failing write is ignored, and Get started then opens again at the next start. */
  markDeviceSetupDone(): void;
  reportFault(error: unknown, source: string, metadata?: unknown): void;
  log(line: string): void;
  roster(): readonly RosterEntry[];
  /** The boot's `micAccessGranted`. */
  micAccess: { granted(): boolean; grant(): void };
  openMicrophone(): Promise<MediaStreamLike>;
  /** The browser's permission state for the microphone. */
  microphonePermission(): Promise<string>;
  micGranted(): void;
  noteMicGranted(): void;
  prewarmMic(): void;
  /** `default_mode` was set: the output in use follows it unless one was chosen for now. */
  defaultModeApplied(mode: string): void;
  refreshHelp(): void;
  /** The Settings draft refreshed from the settings. */
  refreshDraft(): void;
  storeSettings(settings: AppSettings): Promise<void>;
  refreshSettingsControls(): void;
  announcePillMode(): void;
  pushTrayMenu(): Promise<void>;
}

const coreIds = ["getStarted", "gsAction", "gsAutostart", "gsBubble", "gsAutoUpdate", "gsOther", "gsModeBtn", "gsModeValue", "gsModeList"] as const;

function isNotAllowed(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === "NotAllowedError";
}

export class GetStarted {
  /** The window was opened in this page's life. */
  shown = false;
  private readonly keys: GetStartedCapture;

  constructor(private readonly deps: GetStartedDeps) {
    this.keys = new GetStartedCapture(deps.window, deps.capture, deps.timers);
  }

  private async apply(call: () => Promise<unknown>, source: string, metadata: unknown): Promise<void> {
    try {
      await call();
    } catch (error) {
      this.deps.reportFault(error, source, metadata);
    }
  }

  /** Opens the window when the device was not set up; without its markup the setup is applied as the settings stand. */
  async maybeShowGetStarted(): Promise<void> {
    const d = this.deps;
    if (d.deviceSetupDone()) return;
    if (coreIds.some((id) => !byId(d.document, id))) {
      const s = d.settings;
      await this.applyDeviceSetup({
        defaultMode: s.default_mode,
        hold: s.hotkey,
        tap: s.hotkey_toggle,
        exclusive: s.exclusive_dictation,
        disabledApps: [],
        autostart: s.start_with_windows,
        showBubble: !s.hide_bubble,
        autoUpdate: s.update_auto_install,
        pinTaskbar: false,
      });
      return;
    }
    if (this.shown) return;
    this.shown = true;
    const layer = byId(d.document, "getStarted")!;
    const action = byId(d.document, "gsAction")!;

    const choice = {
      mode: d.settings.default_mode,
      hold: bindingInForce("hold", d.settings.hotkey),
      tap: bindingInForce("toggle", d.settings.hotkey_toggle),
      others: [] as string[],
      othersLoaded: false,
      // The backend's answer; a click that comes first waits for it, so the pin is never lost.
      pinStatus: Promise.resolve("needs_manual"),
    };
    const pinSwitch = byId(d.document, "gsTaskbar");
    let pinTouched = false;
    pinSwitch?.addEventListener("change", () => (pinTouched = true));
    const touched = () => {
      action.textContent = GET_STARTED_TEXTS.continue;
    };

    let acted = false;
    action.addEventListener("click", () => {
      if (acted) return;
      acted = true;
      layer.style.display = "none";
      void this.finish(choice, {
        autostart: byId(d.document, "gsAutostart")!.checked,
        showBubble: byId(d.document, "gsBubble")!.checked,
        autoUpdate: byId(d.document, "gsAutoUpdate")!.checked,
        othersOn: byId(d.document, "gsOther")!.checked,
        // Read once the status is known: it is what checks the switch.
        pin: () => pinSwitch?.checked ?? false,
      });
    });
    action.textContent = GET_STARTED_TEXTS.skip;
    layer.style.display = "flex";

    try {
      byId(d.document, "gsAutostart")!.checked = d.settings.start_with_windows;
      byId(d.document, "gsBubble")!.checked = !d.settings.hide_bubble;
      byId(d.document, "gsAutoUpdate")!.checked = d.settings.update_auto_install;
      byId(d.document, "gsOther")!.checked = !d.settings.exclusive_dictation;
      for (const id of ["gsAutostart", "gsBubble", "gsAutoUpdate", "gsOther", "gsTaskbar"] as const) {
        byId(d.document, id)?.addEventListener("change", touched);
      }
      choice.pinStatus = this.showPinStatus(() => pinTouched);
      this.wireMicRow();
      this.wireKeys(choice, touched);
      this.wireModePicker(choice, touched);
    } catch (error) {
      d.reportFault(error, "desktop.getStartedControls");
    }

    try {
      const apps = await d.invoke("list_dictation_apps");
      choice.others = apps.filter((a) => a.id !== VOICE_TYPING_ID).map((a) => a.id);
      choice.othersLoaded = true;
      const note = byId(d.document, "gsOtherNote");
      if (note && apps.length > 0) note.textContent = GET_STARTED_TEXTS.otherNote(apps.map((a) => a.name));
    } catch (error) {
      d.reportFault(error, "desktop.onboardListApps");
    }
  }

  /** Asks whether the app can be pinned and shows the answer; a switch the user already moved keeps its place. */
  private async showPinStatus(touched: () => boolean): Promise<string> {
    const d = this.deps;
    let status: string;
    try {
      status = await d.invoke("taskbar_pin_status");
    } catch (error) {
      d.reportFault(error, "desktop.taskbarPin.status");
      status = "needs_manual";
    }
    const row = byId(this.deps.document, "gsTaskbarRow");
    const toggle = byId(this.deps.document, "gsTaskbar");
    const note = byId(this.deps.document, "gsTaskbarNote");
    const message = byId(this.deps.document, "gsTaskbarMsg");
    if (status === "blocked") {
      if (row) row.hidden = true;
    } else if (status === "already_pinned") {
      if (toggle) {
        toggle.checked = true;
        toggle.disabled = true;
      }
      if (note) note.textContent = GET_STARTED_TEXTS.alreadyPinned;
    } else if (status === "available") {
      if (toggle && !touched()) toggle.checked = true;
    } else {
      if (toggle) toggle.hidden = true;
      if (note) note.textContent = GET_STARTED_TEXTS.pinByHandNote;
      if (message) {
        message.textContent = GET_STARTED_TEXTS.pinByHand;
        message.hidden = false;
      }
    }
    return status;
  }

  private wireMicRow(): void {
    const d = this.deps;
    const row = byId(this.deps.document, "gsMicRow");
    const button = byId(this.deps.document, "gsMicBtn");
    const note = byId(this.deps.document, "gsMicNote");
    const paint = (granted: boolean, hide: boolean) => {
      if (row) row.hidden = granted && hide;
      if (button) {
        button.textContent = granted ? GET_STARTED_TEXTS.enabled : GET_STARTED_TEXTS.enable;
        button.disabled = granted;
      }
      if (note) note.textContent = granted ? GET_STARTED_TEXTS.micReady : GET_STARTED_TEXTS.micAsk;
    };
    paint(d.micAccess.granted(), true);
    d.microphonePermission().then(
      (state) => {
        if (state !== "granted") return;
        d.micAccess.grant();
        paint(true, true);
      },
      () => undefined,
    );
    button?.addEventListener("click", () => {
      d.openMicrophone().then(
        (stream) => {
          for (const track of stream.getTracks()) track.stop();
          d.micAccess.grant();
          d.micGranted();
          d.noteMicGranted();
          paint(true, false);
          d.prewarmMic();
        },
        (error: unknown) => {
          if (note) note.textContent = micErrorText(micErrorKind(error));
          if (!isNotAllowed(error)) d.reportFault(error, "desktop.getStartedMic");
        },
      );
    });
  }

  private wireKeys(choice: { hold: string; tap: string }, touched: () => void): void {
    const rows = [
      { label: "gsHoldLabel", button: "gsHoldBtn", message: "gsHoldMsg", hold: true },
      { label: "gsTapLabel", button: "gsTapBtn", message: "gsTapMsg", hold: false },
    ] as const;
    for (const row of rows) {
      const label = byId(this.deps.document, row.label);
      if (label) label.textContent = row.hold ? choice.hold : choice.tap;
      const message = byId(this.deps.document, row.message);
      if (message) message.hidden = true;
      byId(this.deps.document, row.button)?.addEventListener("click", () => {
        this.keys.start({
          label,
          message,
          shown: () => (row.hold ? choice.hold : choice.tap),
          other: () => (row.hold ? choice.tap : choice.hold),
          accept: (binding) => {
            if (row.hold) choice.hold = binding;
            else choice.tap = binding;
            touched();
          },
        });
      });
    }
  }

  private wireModePicker(choice: { mode: string }, touched: () => void): void {
    const d = this.deps;
    const picker: Picker = new Picker(
      d.document,
      { root: byId(d.document, "gsModePicker"), button: byId(d.document, "gsModeBtn"), value: byId(d.document, "gsModeValue"), list: byId(d.document, "gsModeList") },
      (id) => {
        choice.mode = id;
        draw();
        touched();
      },
    );
    const draw = () => {
      const options = d.roster().map((m) => ({ id: m.id, label: m.label }));
      const shown = shownMode(options, choice.mode);
      picker.draw(options, shown?.id ?? null, shown?.label ?? CHOOSE_OUTPUT);
    };
    draw();
  }

  private async finish(
    choice: { mode: string; hold: string; tap: string; others: string[]; othersLoaded: boolean; pinStatus: Promise<string> },
    controls: { autostart: boolean; showBubble: boolean; autoUpdate: boolean; othersOn: boolean; pin: () => boolean },
  ): Promise<void> {
    const d = this.deps;
    let disabledApps: string[] = [];
    if (!controls.othersOn) {
      if (!choice.othersLoaded) {
        try {
          const apps = await d.invoke("list_dictation_apps");
          choice.others = apps.filter((a) => a.id !== VOICE_TYPING_ID).map((a) => a.id);
        } catch (error) {
          d.reportFault(error, "desktop.onboardListApps");
        }
      }
      disabledApps = [...choice.others];
    }
    const pinStatus = await choice.pinStatus;
    await this.applyDeviceSetup({
      defaultMode: choice.mode,
      hold: choice.hold,
      tap: choice.tap,
      exclusive: !controls.othersOn,
      disabledApps,
      autostart: controls.autostart,
      showBubble: controls.showBubble,
      autoUpdate: controls.autoUpdate,
      pinTaskbar: pinStatus === "available" && controls.pin(),
    });
  }

  /** Writes the choices into the settings, pushes them to the backend and marks the device as set up. */
  async applyDeviceSetup(choice: DeviceSetupChoice): Promise<void> {
    const d = this.deps;
    const s = d.settings;
    try {
      s.default_mode = choice.defaultMode;
      d.defaultModeApplied(choice.defaultMode);

      s.hotkey = choice.hold;
      s.hotkey_toggle = choice.tap;
      const keys = { hold: bindingInForce("hold", choice.hold), toggle: bindingInForce("toggle", choice.tap) };
      await this.apply(() => d.invoke("set_dictation_keys", keys), "desktop.applyDictationKeys", keys);
      d.refreshHelp();

      // The choices are kept either way; while Mirevo is paused the programs
      // stay the user's, and turning it on applies them (`applyPowerState`).
      const take = mayTakeDictationApps(s, true);
      s.exclusive_dictation = choice.exclusive;
      const exclusive = { on: choice.exclusive };
      if (take) await this.apply(() => d.invoke("set_exclusive_dictation", exclusive), "desktop.applyExclusive", exclusive);

      s.disabled_dictation_apps = [
        ...s.disabled_dictation_apps,
        ...choice.disabledApps.filter((id, i, all) => !s.disabled_dictation_apps.includes(id) && all.indexOf(id) === i),
      ];
      for (const id of take ? choice.disabledApps : []) {
        await this.apply(
          () => d.invoke("set_dictation_app_disabled", { id, disabled: true }),
          "desktop.firstRunDisableApp",
          { id },
        );
      }

      s.start_with_windows = choice.autostart;
      const autostart = { on: choice.autostart };
      await this.apply(() => d.invoke("set_autostart", autostart), "desktop.applyAutostart", autostart);

      s.hide_bubble = !choice.showBubble;
      const hidden = { hidden: s.hide_bubble };
      await this.apply(() => d.invoke("set_pill_hidden", hidden), "desktop.applyHideBubble", hidden);

      s.update_auto_install = choice.autoUpdate;
      if (choice.pinTaskbar) {
        await this.apply(() => d.invoke("request_taskbar_pin"), "desktop.setupPinTaskbar", {});
      }

      d.refreshDraft();
      await d.storeSettings(s);
      d.refreshSettingsControls();
      d.announcePillMode();
      await d.pushTrayMenu();
    } catch (error) {
      d.reportFault(error, "desktop.deviceSetup");
      return;
    }
    d.markDeviceSetupDone();
    d.log(GET_STARTED_TEXTS.done);
  }
}
