// The modules of the main window that are not on the page yet, each with the
// simplest behaviour its page allows and never a pretended success: nothing
// is wired, nothing is shown, a list that was not read is not sent. Each page
// replaces its own entries here with its module, and deletes them.

import { settingsEqual } from "./settingsStore";
import { setDirty } from "./bootCloseGuard";
import { findMode } from "./modeRoster";
import type {
  BootContext,
  BootListen,
  BootOutputMode,
  BootParts,
  BootSettingsPage,
  BootUpdateFlow,
  SelfCheckInput,
  SelfCheckOutcome,
} from "./bootTypes";

const nothing = (): void => undefined;
const nothingLoaded = (): Promise<void> => Promise.resolve();

export const outputModeKey = "lm-current-output-mode";

/** The momentary output mode: the stored pick, else the usual one. */
export function readOutputMode(ctx: BootContext): BootOutputMode {
  let stored: string | null = null;
  try {
    stored = ctx.storage()?.getItem(outputModeKey) ?? null;
  } catch {
    stored = null;
  }
  let current = stored ?? ctx.state.settings.default_mode;
  const mode: BootOutputMode = {
    current: () => current,
    async setCurrentOutput(id) {
      const entry = findMode(ctx.state.modeRoster, id);
      if (!entry) return;
      current = id;
      try {
        ctx.storage()?.setItem(outputModeKey, id);
      } catch {
        // The pick still holds until the page reloads.
      }
      await ctx.pushTrayMenu();
      mode.announcePillMode();
      ctx.log(`output -> ${entry.label}`);
    },
    announcePillMode() {
      const s = ctx.state.settings;
      const roster = ctx.state.modeRoster;
      const entry = findMode(roster, current) ?? roster[0];
      const report = (error: unknown) => ctx.reportFault(error, "desktop.pillMode");
      if (entry) ctx.host.emit("pill-mode", { mode: current, short: entry.short, label: entry.label }).catch(report);
      ctx.host
        .emit("pill-mode-roster", {
          currentMode: current,
          modes: roster.map((m) => ({ id: m.id, label: m.label, short: m.short })),
          hotkey: s.hotkey,
          toggle: s.hotkey_toggle || "Ctrl+Win",
          pasteLast: s.hotkey_paste_last || "",
          holdEnabled: s.hold_enabled,
          tapEnabled: s.tap_enabled,
          pasteLastEnabled: s.hotkey_paste_last !== "",
        })
        .catch(report);
    },
  };
  return mode;
}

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
    pendingUpdate: () => ({ available: false, version: "" }),
    onChange: nothing,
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

/** The pill's requests: its mode roster, its button and its mode menu. */
export async function listenPillBridge(ctx: BootContext, listen: BootListen): Promise<void> {
  await listen("pill-ready", () => ctx.outputMode?.announcePillMode());
  await listen("pill-dictate-toggle", () => {
    ctx.touchActivity();
    ctx.controller?.onTogglePress().catch((error: unknown) => ctx.reportFault(error, "desktop.pillToggle"));
  });
  await listen("pill-set-mode", (id) => {
    if (typeof id === "string") void ctx.outputMode?.setCurrentOutput(id).catch((error: unknown) => ctx.reportFault(error, "desktop.pillSetMode"));
  });
  await listen("pill-open-settings", () => {
    ctx.host.invoke("show_main_on_pill_monitor").catch((error: unknown) => ctx.reportFault(error, "desktop.pillOpenSettings"));
    ctx.openTab("settings");
  });
}

export async function listenPillUpdates(ctx: BootContext, listen: BootListen, updates: BootUpdateFlow): Promise<void> {
  await listen("pill-update-request", () => {
    ctx.host.emit("pill-update", updates.pendingUpdate()).catch((error: unknown) => ctx.reportFault(error, "desktop.pillUpdate"));
  });
  await listen("pill-install-update", () => {
    updates.installUpdate().catch((error: unknown) => ctx.reportFault(error, "desktop.pillInstallUpdate"));
  });
}

/** The clipboard panel gets the dictations of this page's life; the history is not read yet. */
export async function listenClipboardBridge(ctx: BootContext, listen: BootListen): Promise<void> {
  let list: { id: string; text: string; created_at: string; mode: string }[] = [];
  const send = () => ctx.host.emit("clipboard-dictations", list).catch((error: unknown) => ctx.reportFault(error, "desktop.clipboardDictations"));
  await listen("clipboard-request-dictations", () => {
    if (list.length > 0) void send();
  });
  await listen("dictation-recorded", (record) => {
    if (!record?.id) return;
    const item = { id: record.id, text: record.text, created_at: record.created_at, mode: record.mode };
    list = [item, ...list.filter((e) => e.text !== item.text)].slice(0, 100);
    void send();
  });
  await listen("clipboard-edit-dictation", (edit) => {
    list = list.map((e) => (e.id === edit.id ? { ...e, text: edit.text } : e));
  });
  await listen("clipboard-delete-dictation", (ref) => {
    list = list.filter((e) => e.id !== ref.id);
  });
}

/** The parts not on the page yet; the boot's wiring puts the real ones over them. */
export const pendingParts: Omit<
  BootParts,
  "defineAccount" | "startRetryTick" | "setRetryContext" | "refreshSavedRecordings" | "wireVoiceTriggers" | "wireNavigation" | "showGreeting"
> = {
  wireHistory: nothing,
  wireArchive: nothing,
  initScratchpad: nothing,
  wireDictionary: nothing,
  loadHistory: nothingLoaded,
  loadDictionary: nothingLoaded,
  loadNewsFeed: nothingLoaded,
  startFileTranscription: nothing,
  wireDataCard: nothing,
  readOutputMode,
  defineSettingsPage,
  renderHelpPage: nothing,
  definePickers: nothing,
  wireTaskbarCard: nothing,
  wireSettingsPage: nothing,
  wireAccountPage: nothing,
  maybeShowGetStarted: nothingLoaded,
  initOnboarding: nothing,
  noteMicGranted: nothing,
  updateFlow,
  startDiagnostics: nothing,
  runSelfCheck,
  listenPillBridge,
  listenPillUpdates,
  listenClipboardBridge,
};
