// The main window's one start routine. It owns the live state of the window
// (the committed settings, the Settings draft, the mode roster, the sign-in
// flag) and starts every other module of the page in named phases. The keys,
// the tray menu and the device state are pushed from this computer's copy of
// the settings before anything waits on the network; the saved session (and
// with it the shield's removal) and the account's copy of the settings land
// after, and only what they change is pushed again.
//
// Every backend command here is awaited inside its own failure handler: a
// failure is reported and the boot goes on. A boot that throws anyway is
// caught by `runBoot`, which never leaves the user behind the shield.

import type { PageHost } from "../../host/event";
import { bindingInForce, mayTakeDictationApps, normalizeSettings, type AppSettings } from "../shared/definitions";
import { ClipboardBridge, type PanelHistory } from "../bridges/clipboardBridge";
import { OutputMode } from "../settings/outputMode";
import { PillBridge } from "../bridges/pillBridge";
import { settingsEqual } from "../settings/settingsStore";
import { buildModeRoster, builtinRoster, gatewayWebOrigin, rosterKey, type RosterEntry } from "../settings/modeRoster";
import { firstRunLogLine } from "../maintenance/selfCheck";
import { backendEventRoutes } from "./bootEvents";
import { showMicFailure, wireHome } from "./bootHome";
import type {
  BootAccount,
  BootClock,
  BootContext,
  BootController,
  BootEngine,
  BootListen,
  BootMedia,
  BootParts,
  BootSettingsStore,
  BootState,
  BootUpdateFlow,
  BootWindow,
  PageCallbacks,
  Report,
} from "./bootTypes";
import { wireCloseGuard } from "./bootCloseGuard";
import { bootFailed, bootId, readyLine, removeBootShield, startStallWatchdog } from "./bootWatch";
import { byId, setChecked, setText } from "../shared/dom";

export const deviceSweepKey = "lm-device-sweep-done";
export const BOOT_TIMERS = { reconnectMs: 8_000, retryMs: 60_000, rosterMs: 30_000, selfCheckDelayMs: 60_000, slowBootMs: 3_000 } as const;

export interface BootDeps {
  document: Document;
  host: PageHost<"main">;
  window: BootWindow;
  clock: BootClock;
  random: () => number;
  storage: () => Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
  reportFault: Report;
  reportDeviceError: (payload: unknown) => void;
  log: (line: string) => void;
  ui: { micGranted(): void; micMessage(text: string): void; entitlementBlocked(): boolean };
  activity: { touchActivity(): void; setWindowFocused(focused: boolean): void; windowFocused(): boolean; msSinceActivity(): number };
  appVersion(): Promise<string>;
  media: BootMedia;
  settingsStore: BootSettingsStore;
  /** The saved sign-in session's e-mail, or null. */
  currentUserEmail(): Promise<string | null>;
  fetchModeRoster(): Promise<unknown[]>;
  pushTrayMenu: (settings: AppSettings, roster: readonly RosterEntry[], currentMode: string) => Promise<void>;
  createEngine(ctx: BootContext): BootEngine;
  createController(ctx: BootContext): BootController;
  isFlushingOutbox: () => boolean;
  /** The account's history, for the clipboard panel's dictations. */
  history: PanelHistory;
  parts: BootParts;
}

export interface Boot {
  readonly state: BootState;
  readonly ctx: BootContext;
  boot(): Promise<void>;
  /** Resolves `bootReady`; the failure handler calls it. */
  release(): void;
}

function copyOf(settings: AppSettings): AppSettings {
  return JSON.parse(JSON.stringify(settings)) as AppSettings;
}

export function createBoot(d: BootDeps): Boot {
  let release = (): void => undefined;
  const bootReady = new Promise<void>((resolve) => (release = resolve));
  const state: BootState = {
    // The defaults until this computer's copy is read.
    settings: normalizeSettings(),
    settingsDraft: normalizeSettings(),
    draftConsent: null,
    committedConsent: null,
    dirty: false,
    saving: false,
    signedIn: false,
    sessionExpired: false,
    modeRoster: [...builtinRoster],
    getStartedShown: false,
    micAccessGranted: false,
    firstRun: false,
    bootReady,
  };

  /** Runs a backend command; its failure is reported and never stops the caller. */
  async function attempt(task: () => Promise<unknown>, source: string, metadata?: Record<string, unknown>): Promise<void> {
    try {
      await task();
    } catch (error) {
      d.reportFault(error, source, metadata);
    }
  }

  function deviceSetupDone(): boolean {
    try {
      return d.storage()?.getItem(deviceSweepKey) === "1";
    } catch {
      return false;
    }
  }

  async function pushKeyBindings(settings: AppSettings): Promise<void> {
    const doc = d.document;
    const hold = bindingInForce("hold", settings.hotkey);
    const toggle = bindingInForce("toggle", settings.hotkey_toggle);
    setText(doc, "hotkeyLabel", hold);
    setText(doc, "toggleLabel", toggle);
    setText(doc, "pasteLastLabel", settings.hotkey_paste_last || "");
    setChecked(doc, "holdEnabled", settings.hold_enabled);
    setChecked(doc, "tapEnabled", settings.tap_enabled);
    setChecked(doc, "pasteLastEnabled", settings.hotkey_paste_last !== "");
    await attempt(() => d.host.invoke("set_dictation_keys", { hold, toggle }), "desktop.applyDictationKeys", {
      hold: settings.hotkey,
      toggle: settings.hotkey_toggle,
    });
    const binding = settings.hotkey_paste_last;
    await attempt(() => d.host.invoke("set_paste_last", { binding }), "desktop.applyPasteLast", { binding });
  }

  async function sweepDictationApps(): Promise<void> {
    const s = state.settings;
    const on = s.exclusive_dictation;
    await attempt(() => d.host.invoke("set_exclusive_dictation", { on }), "desktop.applyExclusive", { on });
    for (const id of s.disabled_dictation_apps) {
      await attempt(() => d.host.invoke("set_dictation_app_disabled", { id, disabled: true }), "desktop.applyDisabledApp", { id });
    }
  }

  async function applyPowerState(on: boolean): Promise<void> {
    const s = state.settings;
    const invoke: PageHost<"main">["invoke"] = (name, ...args) => d.host.invoke(name, ...args);
    if (!on) await attempt(() => invoke("set_app_disabled", { disabled: true }), "desktop.applyAppDisabled", { disabled: true });
    const hidden = on ? s.hide_bubble : true;
    await attempt(() => invoke("set_pill_hidden", { hidden }), "desktop.applyHideBubble", { hidden: !on });
    if (on) await attempt(() => invoke("set_app_disabled", { disabled: false }), "desktop.applyAppDisabled", { disabled: false });
    const exclusive = on && s.exclusive_dictation;
    await attempt(() => invoke("set_exclusive_dictation", { on: exclusive }), "desktop.applyExclusive", { on: exclusive });
    await attempt(() => invoke("set_clipboard_hotkey", { on }), "desktop.applyClipboardHotkey", { on });
    for (const id of s.disabled_dictation_apps) {
      await attempt(() => invoke("set_dictation_app_disabled", { id, disabled: on }), "desktop.applyDisabledApp", { id });
    }
  }

  // Made once the pill's controls are heard; sign-out empties its list.
  let panelBridge: ClipboardBridge | null = null;
  // The saves asked for: one asked for while the account's copy is merged is written after it and stays in force.
  let saves = 0;

  const ctx: BootContext = {
    state,
    document: d.document,
    host: d.host,
    window: d.window,
    clock: d.clock,
    reportFault: d.reportFault,
    log: d.log,
    storage: d.storage,
    settingsStore: {
      ...d.settingsStore,
      storeSettings: (settings) => {
        saves += 1;
        return d.settingsStore.storeSettings(settings);
      },
    },
    touchActivity: () => d.activity.touchActivity(),
    pushTrayMenu: () =>
      d.pushTrayMenu(state.settings, state.modeRoster, ctx.outputMode?.currentOutputMode ?? state.settings.default_mode),
    applyPowerState,
    pushKeyBindings,
    deviceSetupDone,
    refreshRoster: () => refreshRoster(),
    refreshDraft: () => {
      const draft = state.settingsDraft as unknown as Record<string, unknown>;
      for (const key of Object.keys(draft)) delete draft[key];
      Object.assign(draft, copyOf(state.settings));
    },
    forgetAccount: () => {
      d.parts.forgetAccountPages(ctx);
      void panelBridge?.forgetAccount();
      const output = ctx.outputMode;
      if (output) {
        output.backToDefault();
        void output.pushTrayMenu();
        output.announcePillMode();
      }
    },
    openTab: (name) => d.document.querySelector<HTMLElement>(`[data-nav="${name}"]`)?.click(),
    engine: null,
    controller: null,
    outputMode: null,
    settingsPage: null,
  };

  const listen: BootListen = async (event, handler) => {
    await d.host.listen(event, (e) => handler(e.payload));
  };

  // Single flight: a refresh asked for while one runs runs once more after it.
  let rosterRunning: Promise<void> | null = null;
  let rosterAgain = false;
  async function refreshRosterOnce(): Promise<void> {
    const roster = buildModeRoster(await d.fetchModeRoster());
    if (rosterKey(roster) === rosterKey(state.modeRoster)) return;
    state.modeRoster = roster;
    await attempt(() => ctx.pushTrayMenu(), "desktop.rosterMenu");
    ctx.outputMode?.announcePillMode();
    d.parts.definePickers(ctx);
    d.log(`dictation modes updated (${roster.length})`);
  }
  function refreshRoster(): void {
    if (rosterRunning) {
      rosterAgain = true;
      return;
    }
    rosterRunning = refreshRosterOnce()
      .catch((error: unknown) => d.reportFault(error, "desktop.modeRoster"))
      .finally(() => {
        rosterRunning = null;
        if (rosterAgain) {
          rosterAgain = false;
          refreshRoster();
        }
      });
  }

  function background(task: () => Promise<unknown>, source: string): void {
    try {
      task().catch((error: unknown) => d.reportFault(error, source));
    } catch (error) {
      d.reportFault(error, source);
    }
  }

  function pageCallbacks(engine: BootEngine, controller: BootController, updateFlow: PageCallbacks["updateFlow"], version: Promise<string>): PageCallbacks {
    return {
      getSettings: () => state.settings,
      isEngineConnected: () => engine.isConnected(),
      appVersion: version,
      openTab: (name) => ctx.openTab(name),
      runCheckup: () => {
        ctx.openTab("diag");
        byId(d.document, "diagRun")?.click();
      },
      reconnect: () => engine.connectEngine().catch(() => undefined),
      requestMicPermission: () => byId(d.document, "micBtn")?.click(),
      engineWsUrl: () => engine.engineUrl(),
      entitlementBlocked: () => d.ui.entitlementBlocked(),
      log: d.log,
      reRegisterHotkey: () => pushKeyBindings(state.settings),
      openMicPicker: () => {
        ctx.openTab("settings");
        const picker = byId(d.document, "micPickerBtn");
        if (picker && picker.getAttribute("aria-expanded") !== "true") picker.click();
      },
      testPaste: () => controller.testPaste(0),
      updateFlow,
    };
  }

  /** What the phases after the parts are made share. */
  interface Made {
    engine: BootEngine;
    controller: BootController;
    updateFlow: BootUpdateFlow;
    version: Promise<string>;
    account: BootAccount;
    routes: ReturnType<typeof backendEventRoutes>;
  }

  const timing = { start: 0, settingsMs: 0, interactiveMs: 0, appliesMs: 0 };
  const since = () => Math.round(d.clock.now() - timing.start);

  /** The list pages wired, and History read as far as it can be before the session. */
  function wireListPages(): void {
    const p = d.parts;
    p.wireNavigation(ctx);
    p.wireHistory(ctx);
    p.wireArchive(ctx);
    p.initScratchpad(ctx);
    p.wireDictionary(ctx);
    p.wireVoiceTriggers(ctx);
    background(() => p.loadHistory(ctx), "desktop.loadHistory");
  }

  /** This computer's copy (settings.json through the backend): the settings in force until the account's copy is merged. */
  async function readDeviceSettings(): Promise<void> {
    const device = await d.settingsStore.readDeviceSettings();
    state.settings = device.settings;
    state.firstRun = device.firstRun;
    timing.settingsMs = since();
    d.parts.startFileTranscription(ctx);
    d.parts.wireDataCard(ctx);
    state.settingsDraft = copyOf(state.settings);
  }

  /** The output mode, the Settings and Help pages, the engine, the controller and the Home page: nothing here waits on the network. */
  async function makeParts(): Promise<Omit<Made, "account" | "routes">> {
    const p = d.parts;
    ctx.outputMode = new OutputMode({
      settings: () => state.settings,
      roster: () => state.modeRoster,
      storage: d.storage,
      pushTrayMenu: (settings, roster, mode) => d.pushTrayMenu(settings, roster, mode),
      host: d.host,
      log: d.log,
    });
    ctx.settingsPage = p.defineSettingsPage(ctx);
    state.modeRoster = [...builtinRoster];
    const engine = d.createEngine(ctx);
    ctx.engine = engine;
    const version = d.appVersion();
    version.catch(() => undefined);

    // The Help page's callbacks reach the controller and the update flow only once they exist.
    const updateFlow = p.updateFlow(ctx);
    const lateController: BootController = {
      get busy() {
        return ctx.controller?.busy ?? false;
      },
      onDown: (t) => ctx.controller?.onDown(t) ?? Promise.resolve(),
      onUp: (s) => ctx.controller?.onUp(s) ?? Promise.resolve(),
      onTogglePress: () => ctx.controller?.onTogglePress() ?? Promise.resolve(),
      onCancel: () => ctx.controller?.onCancel() ?? Promise.resolve(),
      testPaste: (ms) => ctx.controller?.testPaste(ms) ?? Promise.resolve(false),
      prewarmMic: () => ctx.controller?.prewarmMic() ?? Promise.resolve(),
      pasteLastText: () => ctx.controller?.pasteLastText() ?? Promise.resolve(false),
      forgetPasteLast: () => ctx.controller?.forgetPasteLast(),
      startSayWord: () => ctx.controller?.startSayWord() ?? Promise.reject(new Error("not ready yet")),
      finishSayWord: () => ctx.controller?.finishSayWord() ?? Promise.reject(new Error("not ready yet")),
    };
    p.renderHelpPage(ctx, pageCallbacks(engine, lateController, updateFlow, version));

    engine.startReconnectTick();
    p.startRetryTick(ctx);
    refreshRoster();
    d.clock.setInterval(refreshRoster, BOOT_TIMERS.rosterMs);

    const controller = d.createController(ctx);
    ctx.controller = controller;
    p.setRetryContext(ctx);
    prewarmMicrophone(controller);

    p.definePickers(ctx);
    p.wireTaskbarCard(ctx);
    await wireHome({ ctx, controller, media: d.media, ui: d.ui, noteMicGranted: () => p.noteMicGranted(ctx) });
    p.wireSettingsPage(ctx);
    ctx.settingsPage.consentNoteOff();
    await wireCloseGuard(ctx);
    return { engine, controller, updateFlow, version };
  }

  /** With the permission already given, the microphone is opened ahead of the first dictation and after every device change. */
  function prewarmMicrophone(controller: BootController): void {
    d.media.queryMicPermission().then(
      (permission) => {
        if (permission !== "granted") return;
        state.micAccessGranted = true;
        void controller.prewarmMic().catch(() => undefined);
        d.media.onDeviceChange(() => void controller.prewarmMic().catch(() => undefined));
      },
      () => undefined,
    );
  }

  /** The account part, and the launch link's sign-in started beside the boot. */
  async function defineAccount(made: Omit<Made, "account" | "routes">): Promise<Made> {
    let accountPart: BootAccount | null = null;
    const routes = backendEventRoutes({ ctx, controller: made.controller, account: () => accountPart, reportDeviceError: d.reportDeviceError });
    await listen("autostart-toggled", (on) => routes["autostart-toggled"]?.(on));
    const account = d.parts.defineAccount(ctx);
    accountPart = account;
    made.version.then(
      (v) => {
        const side = byId(d.document, "sideVersion");
        if (side) side.textContent = `Mirevo ${v}`;
      },
      () => undefined,
    );
    await takeLaunchLink(account, routes);
    return { ...made, account, routes };
  }

  /**
   * The launch link's sign-in runs beside the boot and lands when it lands:
   * its code exchange is a call to the account service, and the keys, the
   * tray menu and the device state never wait on the network. Like every
   * sign-in during the boot, it waits for `bootReady` and then pushes the
   * device state for its account.
   */
  async function takeLaunchLink(account: BootAccount, routes: Made["routes"]): Promise<void> {
    await listen("oauth-deep-link", (url) => routes["oauth-deep-link"]?.(url));
    try {
      const url = await d.host.invoke("take_launch_url");
      if (url) background(() => account.handleAuthDeepLink(url), "desktop.deepLink");
    } catch (error) {
      d.reportFault(error, "desktop.launchUrl");
    }
  }

  /** The key events heard, the stall watchdog started, and the other backend events the controller answers. */
  async function listenForKeys(routes: Made["routes"]): Promise<void> {
    for (const event of ["hotkey-down", "hotkey-up", "toggle-pressed", "hotkey-cancel", "escape-pressed"] as const) {
      await listen(event, (payload) => routes[event]?.(payload as never));
    }
    startStallWatchdog(d.clock, d.log);
    for (const event of ["test-paste", "device-error", "paste-last"] as const) {
      await listen(event, (payload) => routes[event]?.(payload as never));
    }
  }

  /**
   * The device state from this computer's copy, pushed before the saved
   * session is read: until it is, the window is signed out, so the pill
   * stays hidden and the other dictation programs are left alone.
   */
  async function applyDeviceState(): Promise<void> {
    const s = state.settings;
    await pushKeyBindings(s);
    await attempt(() => d.host.invoke("set_autostart", { on: s.start_with_windows }), "desktop.applyAutostart", { on: s.start_with_windows });
    if (s.app_disabled) {
      await attempt(() => d.host.invoke("set_app_disabled", { disabled: true }), "desktop.applyAppDisabled", { disabled: true });
    }
    await attempt(() => d.host.invoke("set_pill_hidden", { hidden: true }), "desktop.applyHideBubble", { hidden: s.hide_bubble });
  }

  /** The pill's and the clipboard panel's controls, and the tray's mode and model choices. */
  async function listenToPillAndPanel(made: Made): Promise<void> {
    await listen("menu-mode", (id) => made.routes["menu-mode"]?.(id));
    const pill = new PillBridge({
      host: d.host,
      output: ctx.outputMode!,
      dictation: made.controller,
      updates: made.updateFlow,
      touchActivity: ctx.touchActivity,
      openSettings: () => ctx.openTab("settings"),
      reportFault: d.reportFault,
    });
    await pill.listenControls();
    await pill.listenUpdates();
    panelBridge = new ClipboardBridge({ host: d.host, history: d.history, timers: d.clock, reportFault: d.reportFault });
    await panelBridge.listen();
    await listen("hotkey-clipboard", () => made.routes["hotkey-clipboard"]?.(null));
    await listen("menu-model", (id) => made.routes["menu-model"]?.(id));
  }

  /** A first run shows the window and keeps the settings; a later start checks the microphone and shows the window when it fails. */
  async function checkFirstRunOrMicrophone(engine: BootEngine): Promise<void> {
    if (state.firstRun) {
      await attempt(() => d.window.show(), "desktop.showWindow");
      await attempt(() => d.settingsStore.storeSettings(state.settings), "desktop.firstRunLatch");
      d.log(`first run, enable the microphone, then hold ${bindingInForce("hold", state.settings.hotkey)} in any app`);
      d.clock.setTimeout(() => background(() => firstRunCheck(engine), "desktop.firstRunCheck"), BOOT_TIMERS.selfCheckDelayMs);
      return;
    }
    try {
      await d.media.probeMic();
      d.ui.micGranted();
      state.micAccessGranted = true;
    } catch (error) {
      await attempt(() => d.window.show(), "desktop.showWindow");
      const row = byId(d.document, "micRow");
      if (row) row.style.display = "";
      showMicFailure(ctx, d.ui, error, "desktop.micProbe");
    }
  }

  /** The window's focus followed: a focused window reads what may have changed meanwhile. */
  async function followFocus(engine: BootEngine): Promise<void> {
    const p = d.parts;
    try {
      d.activity.setWindowFocused(await d.window.isFocused());
    } catch (error) {
      d.reportFault(error, "desktop.updateFocusInit");
    }
    try {
      await d.window.onFocusChanged((focused) => {
        d.activity.setWindowFocused(focused);
        if (!focused) return;
        d.activity.touchActivity();
        background(() => p.refreshSavedRecordings(ctx), "desktop.refreshSavedRecordings");
        background(() => p.loadHistory(ctx), "desktop.loadHistory");
        background(() => engine.checkEntitlement(true), "desktop.entitlement");
      });
    } catch (error) {
      d.reportFault(error, "desktop.updateFocusListen");
    }
  }

  /** Onboarding, the focus, the update flow and Diagnostics started. */
  async function startMaintenance(made: Made): Promise<void> {
    const { engine, controller, updateFlow, version } = made;
    d.parts.initOnboarding(ctx, {
      currentBinding: () => bindingInForce("hold", state.settings.hotkey),
      isLive: () => engine.isConnected(),
      micAlreadyGranted: state.micAccessGranted,
    });
    await followFocus(engine);
    updateFlow.start({
      isDictating: () => controller.busy,
      isFlushingOutbox: () => d.isFlushingOutbox(),
      windowFocused: () => d.activity.windowFocused(),
      msSinceActivity: () => d.activity.msSinceActivity(),
      autoInstall: () => state.settings.update_auto_install,
      hasUnsavedEdits: () => state.dirty,
    });
    d.parts.startDiagnostics(ctx, pageCallbacks(engine, controller, updateFlow, version));
  }

  /** The pill and the tray idle; a paused app turned off. */
  async function settleIdle(): Promise<void> {
    d.host.emit("pill-state", "idle").catch((error: unknown) => d.reportFault(error, "desktop.pillState"));
    void d.host.invoke("set_pill_visual_state", { state: "idle" });
    await attempt(() => d.host.invoke("set_tray_state", { state: "idle" }), "desktop.trayState", { state: "idle" });
    if (state.settings.app_disabled) {
      await applyPowerState(false);
      d.log("Mirevo is off, turn it back on in Settings");
    }
  }

  /** A paused app leaves the user's other dictation programs alone: a sweep would only close them for the power state to give them back. */
  function maySweep(email: string | null): boolean {
    return email !== null && mayTakeDictationApps(state.settings, deviceSetupDone());
  }

  /**
   * The saved session, once read (its token refresh may wait on the account
   * service): the window shown signed in or out and the shield removed; for
   * an account, the pill shown and the other programs closed from this
   * computer's copy, the engine connected, and the profile gate passed.
   * A link's sign-in that already landed keeps the window signed in.
   */
  async function restoreSession(session: Promise<string | null>, made: Made): Promise<string | null> {
    const email = await session;
    d.settingsStore.setSettingsOwner(email);
    state.signedIn = email !== null;
    state.sessionExpired = false;
    d.parts.wireAccountPage(ctx);
    made.account.showSignedIn(made.account.signedInEmail() ?? email);
    timing.interactiveMs = since();
    removeBootShield(d.document);
    if (timing.interactiveMs > BOOT_TIMERS.slowBootMs) {
      d.reportFault(new Error("slow boot"), "desktop.bootSlow", { settingsMs: timing.settingsMs, interactiveMs: timing.interactiveMs });
    }
    if (email !== null) {
      const s = state.settings;
      if (!s.app_disabled) {
        await attempt(() => d.host.invoke("set_pill_hidden", { hidden: s.hide_bubble }), "desktop.applyHideBubble", { hidden: s.hide_bubble });
      }
      if (maySweep(email)) await sweepDictationApps();
      d.log(`signed in as ${email} (saved session)`);
    }
    background(() => made.engine.connectEngine(), "desktop.connectEngine");
    if (email !== null) await made.account.requireCompleteProfile();
    return email;
  }

  /**
   * The saved session's account copy merged with this computer's by the
   * settings' one load (the account's copy wins unless this computer holds a
   * change that never reached it). Signed out there is no account copy. The merged settings are put in force and only what changed
   * is pushed again; a save asked for while the load ran is written after
   * it and stays in force.
   */
  async function mergeAccountSettings(): Promise<void> {
    const savesBefore = saves;
    const merged = (await d.settingsStore.loadSettings()).settings;
    if (saves !== savesBefore) return;
    const before = copyOf(state.settings);
    const modeBefore = ctx.outputMode?.currentOutputMode;
    Object.assign(state.settings, merged);
    const after = state.settings;
    if (settingsEqual(before, after)) return;
    ctx.refreshDraft();
    ctx.outputMode?.followDefault();
    ctx.settingsPage?.refreshSettingsControls();
    d.parts.definePickers(ctx);
    const changed = (...keys: (keyof AppSettings)[]) => keys.some((k) => JSON.stringify(before[k]) !== JSON.stringify(after[k]));
    if (changed("asr_model") || ctx.outputMode?.currentOutputMode !== modeBefore) {
      await attempt(() => ctx.pushTrayMenu(), "desktop.bootMenu");
      ctx.outputMode?.announcePillMode();
    }
    if (changed("hotkey", "hotkey_toggle", "hotkey_paste_last", "hold_enabled", "tap_enabled")) await pushKeyBindings(after);
    if (changed("start_with_windows")) {
      const on = after.start_with_windows;
      await attempt(() => d.host.invoke("set_autostart", { on }), "desktop.applyAutostart", { on });
    }
    if (changed("app_disabled")) {
      await applyPowerState(!after.app_disabled);
      if (after.app_disabled) d.log("Mirevo is off, turn it back on in Settings");
    } else if (changed("hide_bubble") && !after.app_disabled) {
      await attempt(() => d.host.invoke("set_pill_hidden", { hidden: after.hide_bubble }), "desktop.applyHideBubble", { hidden: after.hide_bubble });
    }
  }

  /** The signed-in pages read for the account, and the other programs closed once more after the profile (or Get started offered). */
  async function startAccountPages(email: string): Promise<void> {
    const p = d.parts;
    await (ctx.settingsPage?.loadTrainingConsent() ?? Promise.resolve());
    await p.showGreeting(ctx, email);
    background(() => p.loadHistory(ctx), "desktop.loadHistory");
    background(() => p.loadDictionary(ctx), "desktop.loadDictionary");
    background(() => p.loadNewsFeed(ctx), "desktop.newsFeed");
    if (deviceSetupDone()) {
      if (maySweep(email)) await sweepDictationApps();
    } else {
      background(() => p.maybeShowGetStarted(ctx), "desktop.getStarted");
    }
  }

  /**
   * The boot. The keys, the tray menu and the device state are pushed from
   * this computer's copy of the settings before anything waits on the
   * network; the saved session and the account's copy land after them.
   */
  async function boot(): Promise<void> {
    timing.start = d.clock.now();
    wireListPages();
    const session = d.currentUserEmail();
    session.catch(() => undefined);
    await readDeviceSettings();
    const made = await defineAccount(await makeParts());

    await attempt(() => ctx.pushTrayMenu(), "desktop.bootMenu");
    await listenForKeys(made.routes);
    await applyDeviceState();
    await listenToPillAndPanel(made);
    timing.appliesMs = since();
    await checkFirstRunOrMicrophone(made.engine);
    await startMaintenance(made);
    await settleIdle();

    const email = await restoreSession(session, made);
    if (email !== null) {
      await mergeAccountSettings();
      await startAccountPages(email);
    }

    release();
    d.log(readyLine({ id: bootId(d.random), settingsMs: timing.settingsMs, interactiveMs: timing.interactiveMs, appliesMs: timing.appliesMs, totalMs: since() }));
  }

  async function firstRunCheck(engine: BootEngine): Promise<void> {
    const s = state.settings;
    const outcome = await d.parts.runSelfCheck(ctx, {
      registeredKeys: await d.host.invoke("get_dictation_keys"),
      wantedKeys: { hotkey: s.hotkey, hotkey_toggle: s.hotkey_toggle },
      serverOrigin: gatewayWebOrigin(engine.engineUrl()),
      micDeviceCount: await d.media.countAudioInputs(),
      autostartEnabled: await d.host.invoke("get_autostart"),
      autostartWanted: s.start_with_windows,
    });
    d.log(firstRunLogLine(outcome));
  }

  return { state, ctx, boot, release: () => release() };
}

/** Runs the boot once; an error that escapes it leaves the page usable as far as it was wired. */
export async function runBoot(b: Boot, d: Pick<BootDeps, "document" | "reportFault" | "log">): Promise<void> {
  try {
    await b.boot();
    d.document.body.dataset["boot"] = "ready";
  } catch (error) {
    bootFailed(error, { document: d.document, releaseBoot: () => b.release(), reportFault: d.reportFault, log: d.log });
    d.document.body.dataset["boot"] = "failed";
  }
}
