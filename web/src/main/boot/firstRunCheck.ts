// The start's check of this computer: a first run shows the window, keeps the
// settings (so the next start is no first run) and checks the setup a minute
// later; a later start opens the microphone once and shows the window when
// that fails.

import type { PageHost } from "../../host/event";
import { bindingInForce } from "../shared/definitions";
import { byId } from "../shared/dom";
import { gatewayWebOrigin } from "../settings/modeRoster";
import { firstRunLogLine } from "../maintenance/selfCheck";
import { showMicFailure } from "./bootHome";
import { attempt, background } from "./bootTasks";
import type { BootClock, BootEngine, BootMedia, BootParts, BootSettingsStore, BootState, BootWindow, Report } from "./bootTypes";

export interface FirstRunDeps {
  document: Document;
  state: Pick<BootState, "settings" | "firstRun" | "micAccessGranted">;
  host: Pick<PageHost<"main">, "invoke">;
  window: Pick<BootWindow, "show">;
  clock: Pick<BootClock, "setTimeout">;
  /** How long after a first run's start the setup is checked. */
  selfCheckDelayMs: number;
  settingsStore: Pick<BootSettingsStore, "storeSettings">;
  media: Pick<BootMedia, "probeMic" | "countAudioInputs">;
  ui: { micGranted(): void; micMessage(text: string): void };
  parts: Pick<BootParts, "runSelfCheck">;
  reportFault: Report;
  log: (line: string) => void;
}

export class FirstRunCheck {
  private readonly deps: FirstRunDeps;

  constructor(deps: FirstRunDeps) {
    this.deps = deps;
  }

  /** A first run shows the window and keeps the settings; a later start checks the microphone and shows the window when it fails. */
  async checkFirstRunOrMicrophone(engine: BootEngine): Promise<void> {
    const d = this.deps;
    const state = d.state;
    if (state.firstRun) {
      await attempt(d.reportFault, () => d.window.show(), "desktop.showWindow");
      await attempt(d.reportFault, () => d.settingsStore.storeSettings(state.settings), "desktop.firstRunLatch");
      d.log(`first run, enable the microphone, then hold ${bindingInForce("hold", state.settings.hotkey)} in any app`);
      d.clock.setTimeout(() => background(d.reportFault, () => this.selfCheck(engine), "desktop.firstRunCheck"), d.selfCheckDelayMs);
      return;
    }
    try {
      await d.media.probeMic();
      d.ui.micGranted();
      state.micAccessGranted = true;
    } catch (error) {
      await attempt(d.reportFault, () => d.window.show(), "desktop.showWindow");
      const row = byId(d.document, "micRow");
      if (row) row.style.display = "";
      showMicFailure(d.reportFault, d.ui, error, "desktop.micProbe");
    }
  }

  /** The first run's checks over what the backend and the browser say now, and the log of their outcome. */
  private async selfCheck(engine: BootEngine): Promise<void> {
    const d = this.deps;
    const s = d.state.settings;
    const outcome = await d.parts.runSelfCheck({
      registeredKeys: await d.host.invoke("get_dictation_keys"),
      wantedKeys: { hotkey: s.hotkey, hotkey_toggle: s.hotkey_toggle },
      serverOrigin: gatewayWebOrigin(engine.engineUrl()),
      micDeviceCount: await d.media.countAudioInputs(),
      autostartEnabled: await d.host.invoke("get_autostart"),
      autostartWanted: s.start_with_windows,
    });
    d.log(firstRunLogLine(outcome));
  }
}
