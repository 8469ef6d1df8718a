// The Settings page and Get started as the boot starts them: one page and one
// Get started window per boot, made at the first step that needs them, over
// the boot's live state. The boot itself hears of the close request and the
// tray's start-with-Windows item; the page answers through its hooks.

import type { BootParts, BootSettingsPage, SettingsPageContext } from "./bootTypes";
import { deviceSweepKey } from "./devicePushes";
import type { AppSettings } from "../shared/definitions";
import { GetStarted } from "../settings/getStarted";
import type { CaptureFlag } from "../settings/keyCapture";
import type { DevEngine } from "../settings/settingsCards";
import { SettingsPage, type MediaDevicesLike } from "../settings/settingsPage";

/** What the running page hands in beside what the pages reach of the boot. */
export interface SettingsPageEnv {
  /** Where key captures listen: the whole window. */
  eventTarget: EventTarget;
  media: MediaDevicesLike | null;
  openMicrophone(): Promise<{ getTracks(): { stop(): void }[] }>;
  microphonePermission(): Promise<string>;
  micGranted(): void;
  noteMicGranted(): void;
  refreshHelp(): void;
  readTrainingConsent(): Promise<boolean | null>;
  saveTrainingConsent(on: boolean): Promise<string | null>;
  hideWindow(): Promise<void>;
  randomUUID?: () => string;
  /** The developer engine card's engine settings; without it the card stays as the markup has it. */
  devEngine?: DevEngine;
}

interface Made {
  capture: CaptureFlag;
  page: SettingsPage;
  getStarted: GetStarted;
}

type SettingsParts = Pick<
  BootParts,
  "wireDataCard" | "defineSettingsPage" | "definePickers" | "wireTaskbarCard" | "wireSettingsPage" | "maybeShowGetStarted"
>;

function copyOf(settings: AppSettings): AppSettings {
  return JSON.parse(JSON.stringify(settings)) as AppSettings;
}

export function settingsPageParts(env: SettingsPageEnv): SettingsParts {
  const made = new WeakMap<SettingsPageContext, Made>();

  function make(ctx: SettingsPageContext): Made {
    const known = made.get(ctx);
    if (known) return known;
    const capture: CaptureFlag = { capturingKeys: false };
    const report = (error: unknown) => ctx.reportFault(error, "desktop.prewarmMic");
    const page = new SettingsPage({
      document: ctx.document,
      window: env.eventTarget,
      state: ctx.state,
      capture,
      invoke: (name, ...args) => ctx.host.invoke(name, ...args),
      timers: ctx.clock,
      reportFault: (error, source, metadata) => ctx.reportFault(error, source, metadata as Record<string, unknown> | undefined),
      log: ctx.log,
      storeSettings: (settings) => ctx.settingsStore.storeSettings(settings),
      roster: () => ctx.state.modeRoster,
      defaultModeSaved: () => ctx.outputMode?.backToDefault(),
      prewarmMic: () => void ctx.controller?.prewarmMic().catch(report),
      announcePillMode: () => ctx.outputMode?.announcePillMode(),
      pushTrayMenu: () => ctx.pushTrayMenu(),
      refreshHelp: () => env.refreshHelp(),
      applyPowerState: (on) => ctx.applyPowerState(on),
      readTrainingConsent: () => env.readTrainingConsent(),
      saveTrainingConsent: (on) => env.saveTrainingConsent(on),
      media: env.media,
      hideWindow: () => env.hideWindow(),
      ...(env.randomUUID ? { randomUUID: env.randomUUID } : {}),
    });
    const getStarted = new GetStarted({
      document: ctx.document,
      window: env.eventTarget,
      // The boot may put a new settings object in place; the window always reads the live one.
      get settings() {
        return ctx.state.settings;
      },
      capture,
      invoke: (name, ...args) => ctx.host.invoke(name, ...args),
      timers: ctx.clock,
      deviceSetupDone: () => ctx.deviceSetupDone(),
      markDeviceSetupDone: () => {
        try {
          ctx.storage()?.setItem(deviceSweepKey, "1");
        } catch {
          // Get started then opens again at the next start; nothing is lost.
        }
      },
      reportFault: (error, source, metadata) => ctx.reportFault(error, source, metadata as Record<string, unknown> | undefined),
      log: ctx.log,
      roster: () => ctx.state.modeRoster,
      micAccess: {
        granted: () => ctx.state.micAccessGranted,
        grant: () => {
          ctx.state.micAccessGranted = true;
        },
      },
      openMicrophone: () => env.openMicrophone(),
      microphonePermission: () => env.microphonePermission(),
      micGranted: () => env.micGranted(),
      noteMicGranted: () => env.noteMicGranted(),
      prewarmMic: () => void ctx.controller?.prewarmMic().catch(report),
      defaultModeApplied: () => ctx.outputMode?.followDefault(),
      refreshHelp: () => env.refreshHelp(),
      refreshDraft: () => {
        Object.assign(ctx.state.settingsDraft, copyOf(ctx.state.settings));
      },
      storeSettings: (settings) => ctx.settingsStore.storeSettings(settings),
      refreshSettingsControls: () => page.refreshSettingsControls(),
      announcePillMode: () => ctx.outputMode?.announcePillMode(),
      pushTrayMenu: () => ctx.pushTrayMenu(),
    });
    const fresh = { capture, page, getStarted };
    made.set(ctx, fresh);
    return fresh;
  }

  return {
    wireDataCard: (ctx) => make(ctx).page.cards.wireYourData(),
    defineSettingsPage(ctx): BootSettingsPage {
      const { capture, page } = make(ctx);
      return {
        capturingKeys: () => capture.capturingKeys,
        updateDirtyState: () => page.updateDirtyState(),
        refreshSettingsControls: () => page.refreshSettingsControls(),
        loadTrainingConsent: () => page.cards.loadTrainingConsent(),
        consentNoteOff: () => page.cards.consentNoteOff(),
        showUnsavedDialog: () => page.showUnsavedDialog(),
      };
    },
    definePickers: (ctx) => make(ctx).page.drawDefaultModePicker(),
    wireTaskbarCard: (ctx) => {
      make(ctx)
        .page.cards.wireTaskbarCard()
        .catch((error: unknown) => ctx.reportFault(error, "desktop.taskbarPin.status"));
    },
    wireSettingsPage: (ctx) => {
      const { page } = make(ctx);
      if (env.devEngine) page.cards.wireDevEngineCard(env.devEngine);
      try {
        page.wire();
      } catch (error) {
        ctx.reportFault(error, "desktop.settingsWire");
      }
    },
    maybeShowGetStarted: async (ctx) => {
      const { getStarted } = make(ctx);
      await getStarted.maybeShowGetStarted();
      ctx.state.getStartedShown = getStarted.shown;
    },
  };
}
