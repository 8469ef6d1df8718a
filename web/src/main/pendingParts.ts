// The modules of the main window that are not on the page yet, each with the
// simplest behaviour its page allows and never a pretended success: nothing
// is wired, nothing is shown, a list that was not read is not sent. Each page
// replaces its own entries here with its module, and deletes them.

import type { BootParts } from "./bootTypes";

const nothing = (): void => undefined;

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
  | "startFileTranscription"
  | "updateFlow"
  | "startDiagnostics"
  | "runSelfCheck"
  | "wireDataCard"
  | "defineSettingsPage"
  | "definePickers"
  | "wireTaskbarCard"
  | "wireSettingsPage"
  | "maybeShowGetStarted"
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
  wireAccountPage: nothing,
};
