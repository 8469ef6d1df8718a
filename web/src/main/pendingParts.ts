// The modules of the main window that are not on the page yet, each with the
// simplest behaviour its page allows and never a pretended success: nothing
// is wired, nothing is shown, a list that was not read is not sent. Each page
// replaces its own entries here with its module, and deletes them.

import { settingsEqual } from "./settingsStore";
import { setDirty } from "./bootCloseGuard";
import type {
  BootContext,
  BootParts,
  BootSettingsPage,
  BootUpdateFlow,
  SelfCheckInput,
  SelfCheckOutcome,
} from "./bootTypes";

const nothing = (): void => undefined;
const nothingLoaded = (): Promise<void> => Promise.resolve();

/** The Settings page's hooks: the draft compared with the settings, no controls drawn. */
export function defineSettingsPage(ctx: BootContext): BootSettingsPage {
  return {
    capturingKeys: () => false,
    updateDirtyState() {
      const s = ctx.state;
      setDirty(ctx, !settingsEqual(s.settingsDraft, s.settings) || s.draftConsent !== s.committedConsent);
    },
    refreshSettingsControls: nothing,
    loadTrainingConsent: nothingLoaded,
    consentNoteOff: nothing,
    showUnsavedDialog() {
      const modal = ctx.document.getElementById("unsavedModal");
      if (modal) modal.hidden = false;
    },
  };
}

/** No update is known until the update flow is on the page. */
export function updateFlow(): BootUpdateFlow {
  return {
    readyUpdate: () => null,
    onUpdateChange: () => nothing,
    installUpdate: () => Promise.reject(new Error("no update is ready to install")),
    start: nothing,
  };
}

/** The checks the first-run self-check makes, without sending a report. */
export function runSelfCheck(_ctx: BootContext, input: SelfCheckInput): Promise<SelfCheckOutcome> {
  const registered = JSON.stringify(input.registeredKeys ?? "");
  let problems = 0;
  if (!registered.includes(input.wantedKeys.hotkey)) problems++;
  if (!registered.includes(input.wantedKeys.hotkey_toggle || "Ctrl+Win")) problems++;
  if (input.serverOrigin === null) problems++;
  if (input.micDeviceCount === 0) problems++;
  if (input.autostartEnabled !== input.autostartWanted) problems++;
  return Promise.resolve({ problems, reported: false });
}

/** The parts not on the page yet; the boot's wiring puts the real ones over them. */
export const pendingParts: Omit<
  BootParts,
  | "defineAccount"
  | "startRetryTick"
  | "setRetryContext"
  | "refreshSavedRecordings"
  | "wireVoiceTriggers"
  | "wireNavigation"
  | "showGreeting"
  | "wireHistory"
  | "wireArchive"
  | "initScratchpad"
  | "wireDictionary"
  | "loadHistory"
  | "loadDictionary"
  | "loadNewsFeed"
  | "renderHelpPage"
  | "initOnboarding"
  | "noteMicGranted"
> = {
  startFileTranscription: nothing,
  wireDataCard: nothing,
  defineSettingsPage,
  definePickers: nothing,
  wireTaskbarCard: nothing,
  wireSettingsPage: nothing,
  wireAccountPage: nothing,
  maybeShowGetStarted: nothingLoaded,
  updateFlow,
  startDiagnostics: nothing,
  runSelfCheck,
};
