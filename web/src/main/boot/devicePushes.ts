// The device state the boot pushes to the backend: the key bindings (shown on
// the Settings page as they go), start with Windows, the pill, the power
// switch, exclusive dictation and the other dictation programs switched off,
// and the idle pill and tray at the end of the start. Every command is
// awaited inside its own failure handler: a failure is reported and the
// pushes go on.

import type { PageHost } from "../../host/event";
import { bindingInForce, mayTakeDictationApps, type AppSettings } from "../shared/definitions";
import { setChecked, setText } from "../shared/dom";
import { attempt } from "./bootTasks";
import type { BootState, Report } from "./bootTypes";

/** Set once this computer's device setup is done (Get started, or a sweep it allowed). */
export const deviceSweepKey = "lm-device-sweep-done";

/** Whether any of `keys` differs between two copies of the settings. */
export function settingsChanged(before: AppSettings, after: AppSettings, ...keys: (keyof AppSettings)[]): boolean {
  return keys.some((k) => JSON.stringify(before[k]) !== JSON.stringify(after[k]));
}

export interface DevicePushDeps {
  document: Document;
  host: Pick<PageHost<"main">, "invoke" | "emit">;
  state: Pick<BootState, "settings">;
  storage: () => Pick<Storage, "getItem"> | null;
  reportFault: Report;
  log: (line: string) => void;
}

export class DevicePushes {
  private readonly deps: DevicePushDeps;

  constructor(deps: DevicePushDeps) {
    this.deps = deps;
  }

  private attempt(task: () => Promise<unknown>, source: string, metadata?: Record<string, unknown>): Promise<void> {
    return attempt(this.deps.reportFault, task, source, metadata);
  }

  deviceSetupDone(): boolean {
    try {
      return this.deps.storage()?.getItem(deviceSweepKey) === "1";
    } catch {
      return false;
    }
  }

  /** A paused app leaves the user's other dictation programs alone: a sweep would only close them for the power state to give them back. */
  maySweep(email: string | null): boolean {
    return email !== null && mayTakeDictationApps(this.deps.state.settings, this.deviceSetupDone());
  }

  async pushKeyBindings(settings: AppSettings): Promise<void> {
    const { document: doc, host } = this.deps;
    const hold = bindingInForce("hold", settings.hotkey);
    const toggle = bindingInForce("toggle", settings.hotkey_toggle);
    setText(doc, "hotkeyLabel", hold);
    setText(doc, "toggleLabel", toggle);
    setText(doc, "pasteLastLabel", settings.hotkey_paste_last || "");
    setChecked(doc, "holdEnabled", settings.hold_enabled);
    setChecked(doc, "tapEnabled", settings.tap_enabled);
    setChecked(doc, "pasteLastEnabled", settings.hotkey_paste_last !== "");
    await this.attempt(() => host.invoke("set_dictation_keys", { hold, toggle }), "desktop.applyDictationKeys", {
      hold: settings.hotkey,
      toggle: settings.hotkey_toggle,
    });
    const binding = settings.hotkey_paste_last;
    await this.attempt(() => host.invoke("set_paste_last", { binding }), "desktop.applyPasteLast", { binding });
  }

  /** Exclusive dictation and the other programs switched off, from the settings in force. */
  async sweepDictationApps(): Promise<void> {
    const { host, state } = this.deps;
    const s = state.settings;
    const on = s.exclusive_dictation;
    await this.attempt(() => host.invoke("set_exclusive_dictation", { on }), "desktop.applyExclusive", { on });
    for (const id of s.disabled_dictation_apps) {
      await this.attempt(() => host.invoke("set_dictation_app_disabled", { id, disabled: true }), "desktop.applyDisabledApp", { id });
    }
  }

  async applyPowerState(on: boolean): Promise<void> {
    const s = this.deps.state.settings;
    const invoke: PageHost<"main">["invoke"] = (name, ...args) => this.deps.host.invoke(name, ...args);
    if (!on) await this.attempt(() => invoke("set_app_disabled", { disabled: true }), "desktop.applyAppDisabled", { disabled: true });
    const hidden = on ? s.hide_bubble : true;
    await this.attempt(() => invoke("set_pill_hidden", { hidden }), "desktop.applyHideBubble", { hidden: !on });
    if (on) await this.attempt(() => invoke("set_app_disabled", { disabled: false }), "desktop.applyAppDisabled", { disabled: false });
    const exclusive = on && s.exclusive_dictation;
    await this.attempt(() => invoke("set_exclusive_dictation", { on: exclusive }), "desktop.applyExclusive", { on: exclusive });
    await this.attempt(() => invoke("set_clipboard_hotkey", { on }), "desktop.applyClipboardHotkey", { on });
    for (const id of s.disabled_dictation_apps) {
      await this.attempt(() => invoke("set_dictation_app_disabled", { id, disabled: on }), "desktop.applyDisabledApp", { id });
    }
  }

  /**
   * The device state from this computer's copy, pushed before the saved
   * session is read: until it is, the window is signed out, so the pill
   * stays hidden and the other dictation programs are left alone.
   */
  async applyDeviceState(): Promise<void> {
    const { host, state } = this.deps;
    const s = state.settings;
    await this.pushKeyBindings(s);
    await this.attempt(() => host.invoke("set_autostart", { on: s.start_with_windows }), "desktop.applyAutostart", { on: s.start_with_windows });
    if (s.app_disabled) {
      await this.attempt(() => host.invoke("set_app_disabled", { disabled: true }), "desktop.applyAppDisabled", { disabled: true });
    }
    await this.attempt(() => host.invoke("set_pill_hidden", { hidden: true }), "desktop.applyHideBubble", { hidden: s.hide_bubble });
  }

  /** The pill and the tray idle; a paused app turned off. */
  async settleIdle(): Promise<void> {
    const { host, state } = this.deps;
    host.emit("pill-state", "idle").catch((error: unknown) => this.deps.reportFault(error, "desktop.pillState"));
    void host.invoke("set_pill_visual_state", { state: "idle" });
    await this.attempt(() => host.invoke("set_tray_state", { state: "idle" }), "desktop.trayState", { state: "idle" });
    if (state.settings.app_disabled) {
      await this.applyPowerState(false);
      this.deps.log("Mirevo is off, turn it back on in Settings");
    }
  }

  /** A restored account's device state: the pill shown (unless paused) and, the device set up, the other programs closed. */
  async showForAccount(email: string): Promise<void> {
    const { host, state } = this.deps;
    const s = state.settings;
    if (!s.app_disabled) {
      await this.attempt(() => host.invoke("set_pill_hidden", { hidden: s.hide_bubble }), "desktop.applyHideBubble", { hidden: s.hide_bubble });
    }
    if (this.maySweep(email)) await this.sweepDictationApps();
  }

  /** What changed between two copies of the settings pushed again: the key bindings, start with Windows, the power state or the pill. */
  async pushChanged(before: AppSettings, after: AppSettings): Promise<void> {
    const { host } = this.deps;
    const changed = (...keys: (keyof AppSettings)[]) => settingsChanged(before, after, ...keys);
    if (changed("hotkey", "hotkey_toggle", "hotkey_paste_last", "hold_enabled", "tap_enabled")) await this.pushKeyBindings(after);
    if (changed("start_with_windows")) {
      const on = after.start_with_windows;
      await this.attempt(() => host.invoke("set_autostart", { on }), "desktop.applyAutostart", { on });
    }
    if (changed("app_disabled")) {
      await this.applyPowerState(!after.app_disabled);
      if (after.app_disabled) this.deps.log("Mirevo is off, turn it back on in Settings");
    } else if (changed("hide_bubble") && !after.app_disabled) {
      await this.attempt(() => host.invoke("set_pill_hidden", { hidden: after.hide_bubble }), "desktop.applyHideBubble", { hidden: after.hide_bubble });
    }
  }
}
