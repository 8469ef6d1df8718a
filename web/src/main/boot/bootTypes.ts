// What the boot is made of: the live state of the main window, the services
// it is handed (host, clock, storage, media, settings store) and the other
// modules of the page it starts, each as one operation named as its module
// names it. The page hands the real ones in; the tests hand in recorders.

import type { PageHost, UnlistenFn } from "../../host/event";
import type { AppSettings } from "../shared/definitions";
import type { RosterEntry } from "../settings/modeRoster";
import type { OutputMode } from "../settings/outputMode";
import type { PillUpdates } from "../bridges/pillBridge";
import type { SettingsState } from "../settings/settingsPage";
import type { FirstRunOutcome } from "../maintenance/selfCheck";
import type { UpdateHooks } from "../maintenance/updateFlow";

export type Report = (error: unknown, source: string, metadata?: Record<string, unknown>) => void;

/** The state the boot owns for the life of the page and hands to the modules. */
export interface BootState extends SettingsState {
  signedIn: boolean;
  sessionExpired: boolean;
  modeRoster: RosterEntry[];
  getStartedShown: boolean;
  micAccessGranted: boolean;
  firstRun: boolean;
  bootReady: Promise<void>;
}

export interface BootClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(run: () => void, ms: number): unknown;
}

export interface BootWindow {
  show(): Promise<void>;
  isFocused(): Promise<boolean>;
  onFocusChanged(handler: (focused: boolean) => void): Promise<UnlistenFn>;
  onCloseRequested(handler: () => void): Promise<UnlistenFn>;
}

/** The browser's microphone, as the boot uses it. */
export interface BootMedia {
  /** The "microphone" permission's state; rejects where the browser cannot tell. */
  queryMicPermission(): Promise<string>;
  onDeviceChange(handler: () => void): void;
  /** Opens a microphone stream (audio only) and stops its tracks at once. */
  probeMic(): Promise<void>;
  countAudioInputs(): Promise<number>;
}

export interface BootSettingsStore {
  /** This computer's copy alone (settings.json through the backend); rejects when it exists but cannot be read. */
  readDeviceSettings(): Promise<{ settings: AppSettings; firstRun: boolean }>;
  /** This computer's copy merged with the account's (a network read), both copies brought in line. */
  loadSettings(): Promise<{ settings: AppSettings; firstRun: boolean }>;
  reloadSettingsInto(live: AppSettings): Promise<unknown>;
  storeSettings(settings: AppSettings): Promise<void>;
  setSettingsOwner(email: string | null): void;
}

/** The speech-engine connection, made with the page's parts before anything waits on the network. */
export interface BootEngine {
  connectEngine(): Promise<void>;
  refreshEngineStatus(): void;
  checkEntitlement(force?: boolean): Promise<void>;
  startReconnectTick(): void;
  isConnected(): boolean;
  engineUrl(): string;
  dropEngine(): void;
}

/** The one dictation controller. */
export interface BootController {
  readonly busy: boolean;
  onDown(trigger: "hold" | "toggle"): Promise<void>;
  onUp(source: "hold" | "toggle" | "ui"): Promise<void>;
  onTogglePress(): Promise<void>;
  onCancel(): Promise<void>;
  testPaste(delayMs?: number): Promise<boolean>;
  prewarmMic(): Promise<void>;
  /** Types the text kept for paste-last again; false when nothing was kept. */
  pasteLastText(): Promise<boolean>;
  forgetPasteLast(): void;
  /** Diagnostics' "Say a word": one sentence to text, typed nowhere. */
  startSayWord(): Promise<void>;
  finishSayWord(): Promise<{ text: string; latencyMs: number }>;
}

/** The account part: the sign-in gate, the signed-in flow and the Account page. */
export interface BootAccount {
  showSignedIn(email: string | null): void;
  /** The e-mail of the account the window shows as signed in, or null. */
  signedInEmail(): string | null;
  /** A hand-back link's sign-in: the code exchange, then the signed-in flow, which waits for `bootReady`. */
  handleAuthDeepLink(url: string): Promise<void>;
  requireCompleteProfile(): Promise<void>;
}

/** The Settings page's hooks the boot and the others call. */
export interface BootSettingsPage {
  /** A new key combination is being recorded. */
  capturingKeys(): boolean;
  updateDirtyState(): void;
  refreshSettingsControls(): void;
  loadTrainingConsent(): Promise<void>;
  consentNoteOff(): void;
  /** The unsaved-changes dialog. */
  showUnsavedDialog(): void;
}

/** The update flow: what the pill's update dot reaches of it, and its start. */
export interface BootUpdateFlow extends PillUpdates {
  start(callbacks: UpdateHooks): void;
  /** What's new's "Not now": the version is no longer offered there or in the pill. */
  dismissUpdate(): void;
  /** What's new asks again when it opens. */
  checkForUpdateNow(): void;
}

export interface SelfCheckInput {
  registeredKeys: unknown;
  wantedKeys: { hotkey: string; hotkey_toggle: string };
  serverOrigin: string | null;
  micDeviceCount: number;
  autostartEnabled: boolean;
  autostartWanted: boolean;
}

export type SelfCheckOutcome = FirstRunOutcome;

/** The callbacks the Help and Diagnostics pages are started with. */
export interface PageCallbacks {
  getSettings(): AppSettings;
  isEngineConnected(): boolean;
  appVersion: Promise<string>;
  openTab(name: string): void;
  runCheckup(): void;
  reconnect(): Promise<void>;
  requestMicPermission(): void;
  engineWsUrl(): string;
  entitlementBlocked(): boolean;
  log(line: string): void;
  reRegisterHotkey(): Promise<void>;
  openMicPicker(): void;
  testPaste(): Promise<boolean>;
  updateFlow: BootUpdateFlow;
}

/** The live boot: each module is handed the part of it that it uses (the `Pick`s below). */
export interface BootContext {
  readonly state: BootState;
  readonly document: Document;
  readonly host: PageHost<"main">;
  readonly window: BootWindow;
  readonly clock: BootClock;
  readonly reportFault: Report;
  readonly log: (line: string) => void;
  readonly storage: () => Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
  readonly settingsStore: BootSettingsStore;
  readonly touchActivity: () => void;
  /** Pushes the tray menu with the roster and the momentary mode. */
  pushTrayMenu(): Promise<void>;
  applyPowerState(on: boolean): Promise<void>;
  pushKeyBindings(settings: AppSettings): Promise<void>;
  deviceSetupDone(): boolean;
  /** Reads the server's modes again (one at a time); a changed roster reaches the tray, the pill and the pickers. */
  refreshRoster(): void;
  /** Copies the committed settings into the draft, which stays the same object. */
  refreshDraft(): void;
  /** Sign-out: every page, the clipboard panel and the output mode let go of the account. */
  forgetAccount(): void;
  /** Clicks the navigation button whose `data-nav` is `name`. */
  openTab: (name: string) => void;
  /** Made with the page's parts, before the keys are heard; null before. */
  engine: BootEngine | null;
  controller: BootController | null;
  outputMode: OutputMode | null;
  settingsPage: BootSettingsPage | null;
}

/** What the Settings page and Get started reach of the boot. */
export type SettingsPageContext = Pick<
  BootContext,
  | "state"
  | "document"
  | "host"
  | "clock"
  | "reportFault"
  | "log"
  | "storage"
  | "settingsStore"
  | "pushTrayMenu"
  | "applyPowerState"
  | "deviceSetupDone"
  | "outputMode"
  | "controller"
>;

/** What the account part reaches of the boot: its signed-in flow pushes the device state and refreshes the pages for the account. */
export type AccountContext = SettingsPageContext &
  Pick<BootContext, "refreshDraft" | "refreshRoster" | "pushKeyBindings" | "forgetAccount" | "settingsPage" | "engine">;

/** What the Transcriptions page reaches of the boot. */
export type TranscriptionContext = Pick<BootContext, "state" | "document" | "host" | "clock" | "reportFault">;

/** What the update flow reaches of the boot. */
export type UpdateFlowContext = Pick<BootContext, "document" | "clock" | "log" | "reportFault">;

/** What the Diagnostics page reaches of the boot beside its callbacks. */
export type DiagnosticsContext = Pick<BootContext, "document" | "controller" | "reportFault">;

/** The other modules of the main page, as the boot starts them; each is handed only what it reaches of the boot. */
export interface BootParts {
  wireNavigation(ctx: Pick<BootContext, "document">): void;
  wireHistory(): void;
  wireArchive(): void;
  initScratchpad(): void;
  wireDictionary(): void;
  wireVoiceTriggers(ctx: Pick<BootContext, "document">): void;
  loadHistory(): Promise<void>;
  /** Sign-out: History, Archive, Dictionary, What's new's messages and the scratchpad hold nothing of the account. */
  forgetAccountPages(): void;
  loadDictionary(): Promise<void>;
  loadNewsFeed(): Promise<void>;
  refreshSavedRecordings(): Promise<void>;
  startFileTranscription(ctx: TranscriptionContext): void;
  wireDataCard(ctx: SettingsPageContext): void;
  defineSettingsPage(ctx: SettingsPageContext): BootSettingsPage;
  renderHelpPage(callbacks: PageCallbacks): void;
  startRetryTick(): void;
  setRetryContext(ctx: Pick<BootContext, "state">): void;
  definePickers(ctx: SettingsPageContext): void;
  wireTaskbarCard(ctx: SettingsPageContext): void;
  wireSettingsPage(ctx: SettingsPageContext): void;
  /** The account part's gates and Account page, wired (the signed-in flow, Get started and the device setup). */
  defineAccount(ctx: AccountContext): BootAccount;
  wireAccountPage(): void;
  showGreeting(ctx: Pick<BootContext, "document">, email: string): Promise<void>;
  maybeShowGetStarted(ctx: SettingsPageContext): Promise<void>;
  /** The binding and the engine's state are read when the steps draw, so they follow a reload and a connect. */
  initOnboarding(input: { currentBinding: () => string; isLive: () => boolean; micAlreadyGranted: boolean }): void;
  noteMicGranted(): void;
  updateFlow(ctx: UpdateFlowContext): BootUpdateFlow;
  startDiagnostics(ctx: DiagnosticsContext, callbacks: PageCallbacks): void;
  runSelfCheck(input: SelfCheckInput): Promise<SelfCheckOutcome>;
}
