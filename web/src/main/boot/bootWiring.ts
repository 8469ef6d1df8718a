// The boot's services and modules as the running page has them: the page's
// own connection to the backend, its window, the browser's clock, storage and
// microphone, the account service, the engine connection, the dictation
// controller and the account part. The boot itself never reaches for any of
// these; it is handed them here.

import { buildSettings } from "../../build-settings";
import { getVersion } from "../../host/app";
import { pageHost } from "../../host/event";
import { fetch as hostFetch } from "../../host/http";
import { getCurrentWindow } from "../../host/window";
import { windowTimers } from "../../timers";
import { ACCOUNT_SERVICE_DEADLINE_MS, accountClient, accountServiceClient, hearAccountServiceTimeouts, siteOrigin } from "../account/accountClient";
import { AccountData } from "../account/accountData";
import { mountAccount, type AccountPart } from "../account/accountWiring";
import { AudioCapture } from "../dictation/audioCapture";
import { listAudioInputs } from "../dictation/mediaPlatform";
import type { BootDeps } from "./boot";
import type { AccountContext, BootAccount, BootContext, BootController, BootEngine, BootParts, BootSettingsStore } from "./bootTypes";
import { CorrectionOutbox, SessionStats } from "../dictation/corrections";
import { DeviceTriggers, PasteLast } from "../dictation/delivery";
import { DictationController } from "../dictation/dictationController";
import { EngineClient } from "../dictation/engineClient";
import { devEngineCardEnabled, loadLiveEngineConfig, saveLiveEngineConfig } from "../dictation/liveEngineConfig";
import { EngineConnection } from "../dictation/engineConnection";
import { flushErrorQueue, reportDeviceError, reportFault, reporter, sendUserReport, setErrorSender } from "../shared/errors";
import { createPageRosterReader, pushTrayMenu } from "../settings/modeRoster";
import { settingsPageParts } from "./settingsPageParts";
import { PendingRecordingStore } from "../dictation/pendingRecordings";
import { Portal, portalOrigin } from "../account/portal";
import { PageSettings } from "../settings/pageSettings";
import { ActivityClock, StatusUi } from "../shared/statusUi";
import { outOfTokensNotice } from "../dictation/dictationNotices";
import { mountVoiceTriggersPage } from "../dictation/voiceTriggersPage";
import { showGreeting } from "./greeting";
import { wireNavigation } from "../shared/navigation";
import { fileTranscriptionPart, pageUpdateFlow, runFirstRunSelfCheck, startDiagnosticsPage } from "./maintenanceWiring";
import { ListPages, type UpdateSource } from "./listPagesWiring";
import { byId } from "../shared/dom";

function localStore(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** The running page's boot dependencies. */
export function pageBootDeps(): BootDeps {
  const host = pageHost("main");
  // The window's one status object: `ui.log` reaches debug.log through
  // `append_log`, and the engine notice reaches the pill as `pill-label`.
  const ui = new StatusUi({
    byId: (id) => byId(document, id),
    invoke: (name, args) => host.invoke(name, args),
    emit: (event, payload) => host.emit(event, payload),
    now: () => Date.now(),
  });
  const activity = new ActivityClock();
  // Before the first request: the log says which wait ran out, and the page goes on without its answer.
  hearAccountServiceTimeouts((what) => ui.log(`account service: no answer within ${ACCOUNT_SERVICE_DEADLINE_MS / 1000} s (${what}), going on without it`));
  const account = accountClient();
  const timers = windowTimers(() => Date.now());
  const portal = new Portal({
    origin: buildSettings.NEXT_PUBLIC_PORTAL_URL,
    fetch: (url, init) => hostFetch(url, init),
    accessToken: () => account.currentAccessToken(),
    report: reportFault,
  });
  const data = new AccountData({ client: accountServiceClient(), report: reportFault, portal });
  const pageSettings = new PageSettings({ host, remote: data, report: reportFault });
  // The saved recordings belong to an account and their store asks for it
  // without waiting: it follows the settings' owner, which the boot, the
  // sign-in and the sign-out set.
  let userId: string | null = null;
  const settingsStore: BootSettingsStore = {
    readDeviceSettings: () => pageSettings.readDeviceSettings(),
    loadSettings: () => pageSettings.loadSettings(),
    reloadSettingsInto: (live) => pageSettings.reloadSettingsInto(live),
    storeSettings: (settings) => pageSettings.storeSettings(settings),
    setSettingsOwner: (owner) => {
      pageSettings.setSettingsOwner(owner);
      if (owner === null) userId = null;
      else void account.currentUserId().then((id) => (userId = id), () => (userId = null));
    },
  };
  const roster = createPageRosterReader(() => account.currentAccessToken());
  const recordings = new PendingRecordingStore({
    indexedDB: window.indexedDB,
    currentUserId: () => userId,
    timers,
    log: (line) => ui.log(line),
    report: reportFault,
  });
  const outbox = new CorrectionOutbox({ log: (line) => ui.log(line), report: reportFault });
  const triggers = new DeviceTriggers(() => window.localStorage);
  const pasteLast = new PasteLast((text) => host.invoke("inject_text", { text }));
  const stats = new SessionStats();
  let connection: EngineConnection<EngineClient> | null = null;
  // The engine asks for the account without waiting; the account part knows it.
  let accountPart: AccountPart | null = null;
  let controller: DictationController | null = null;
  const transcriptions = fileTranscriptionPart();
  // The update flow reaches What's new through the Help page's callbacks, the first part the boot hands it to.
  let updates: UpdateSource | null = null;
  const lists = new ListPages({
    document,
    data,
    portal,
    recordings,
    currentUserEmail: () => account.currentUserEmail(),
    emitRecorded: (record) => host.emit("dictation-recorded", record),
    setTaskbarBadge: (count) => host.invoke("set_taskbar_badge", { count }),
    storage: localStore,
    log: (line) => ui.log(line),
    report: reportFault,
    setTimeout: (run, ms) => timers.setTimeout(run, ms),
    now: () => Date.now(),
    updates: () => updates,
    appVersion: getVersion,
    sendUserReport,
    onReportDelivered: (listener) => reporter.onDelivered(listener),
  });

  function createEngine(ctx: Pick<BootContext, "state">): BootEngine {
    const engine = new EngineConnection<EngineClient>({
      liveEngine: loadLiveEngineConfig({ storage: window.localStorage, buildUrl: buildSettings.NEXT_PUBLIC_SWITCHBOARD_WS_URL }),
      signedIn: () => ctx.state.signedIn,
      account: { currentUserEmail: () => accountPart?.signedInEmail() ?? null, currentAccessToken: () => account.currentAccessToken() },
      createClient: (url, hooks) =>
        new EngineClient(
          url,
          () => hooks.getToken(),
          (text, kind) => hooks.onStatus(text, kind),
          (id, seq, text) => hooks.onDelta(id, seq, text),
          () => hooks.onNotificationNew(),
          (id, seq, text) => hooks.onAppend(id, seq, text),
        ),
      probeEntitlement: () => data.probeEntitlement(),
      timers,
      ui,
      dictation: () => controller,
      onNotificationNew: () => void lists.news.nudgeNews(),
      sendOutOfTokensNotice: () => void host.emit("pill-notice", outOfTokensNotice(buildSettings.NEXT_PUBLIC_PORTAL_URL)).catch(() => undefined),
      refreshOnboarding: () => lists.onboarding.refreshOnboarding(),
      errors: { setErrorSender, flushErrorQueue },
      outbox,
      retryPendingRecordings: () => recordings.retryPendingRecordings(),
      reportFault,
    });
    connection = engine;
    return {
      connectEngine: () => engine.connectEngine(),
      refreshEngineStatus: () => engine.refreshEngineStatus(),
      checkEntitlement: (force) => engine.checkEntitlement(force),
      startReconnectTick: () => engine.startReconnectTimer(),
      isConnected: () => engine.engine?.connected() ?? false,
      engineUrl: () => engine.liveEngine.url,
      dropEngine: () => engine.dropClient(),
    };
  }

  function createController(ctx: Pick<BootContext, "state" | "outputMode">): BootController {
    const made = new DictationController({
      getSettings: () => ctx.outputMode?.dictationSettings() ?? ctx.state.settings,
      pickClient: () => connection?.pickClient() ?? null,
      liveEngineReason: () => connection?.liveEngineReason() ?? "disconnected",
      clientForReconnect: () => connection?.clientForReconnect() ?? null,
      capture: new AudioCapture(),
      listInputs: () => listAudioInputs(),
      store: recordings,
      timers,
      monotonic: () => performance.now(),
      ui,
      host,
      reportFault,
      sinks: {
        recordSessionStats: (r) => stats.recordSessionStats(r),
        noteDictationResult: (result) => lists.onboarding.noteDictationResult(result),
        recordLocalDictation: (result) => lists.history.recordLocalDictation(result),
      },
      scratchpad: { isArmed: () => lists.scratchpad.isScratchpadArmed(), append: (text) => lists.scratchpad.appendToScratchpad(text) },
      triggers: () => triggers.current(),
      pasteLast,
      portalUrl: buildSettings.NEXT_PUBLIC_PORTAL_URL,
    });
    controller = made;
    return {
      get busy() {
        return made.busy;
      },
      onDown: (t) => made.onDown(t),
      onUp: (s) => made.onUp(s),
      onTogglePress: () => made.onTogglePress(),
      onCancel: () => made.onCancel(),
      testPaste: (ms) => made.testPaste(ms),
      prewarmMic: () => made.prewarmMic(),
      pasteLastText: () => pasteLast.paste(),
      forgetPasteLast: () => pasteLast.clear(),
      startSayWord: () => made.startSayWord(),
      finishSayWord: () => made.finishSayWord(),
    };
  }

  function defineAccount(ctx: AccountContext): BootAccount {
    const p = parts;
    const part = mountAccount({
      document: ctx.document,
      host,
      account,
      data,
      storage: localStore(),
      now: () => Date.now(),
      reportFault,
      log: (line) => ui.log(line),
      portalOrigin: portalOrigin(buildSettings.NEXT_PUBLIC_PORTAL_URL),
      siteOrigin: siteOrigin(),
      version: getVersion(),
      boot: {
        state: ctx.state,
        bootReady: ctx.state.bootReady,
        settings: ctx.state.settings,
        setSettingsOwner: (owner) => settingsStore.setSettingsOwner(owner),
        reloadSettingsInto: async (live) => {
          await settingsStore.reloadSettingsInto(live);
        },
        refreshAfterSettingsReload: () => {
          ctx.refreshDraft();
          ctx.outputMode?.followDefault();
          ctx.settingsPage?.refreshSettingsControls();
          p.definePickers(ctx);
          ctx.refreshRoster();
        },
        pushTrayMenu: () => ctx.pushTrayMenu(),
        pushKeyBindings: (s) => ctx.pushKeyBindings(s),
        deviceSetupDone: () => ctx.deviceSetupDone(),
        maybeShowGetStarted: () => p.maybeShowGetStarted(ctx),
        applyPowerState: (on) => ctx.applyPowerState(on),
        refreshHelp: () => lists.refreshHelp(),
        refreshSettingsControls: () => ctx.settingsPage?.refreshSettingsControls(),
        loadTrainingConsent: () => ctx.settingsPage?.loadTrainingConsent() ?? Promise.resolve(),
        showGreeting: (email) => p.showGreeting(ctx, email),
        loadHistory: () => p.loadHistory(),
        loadDictionary: () => p.loadDictionary(),
        loadNewsFeed: () => p.loadNewsFeed(),
        connectEngine: () => ctx.engine?.connectEngine() ?? Promise.resolve(),
        dropEngine: () => ctx.engine?.dropEngine(),
        forgetPasteLast: () => ctx.controller?.forgetPasteLast(),
        forgetAccount: () => ctx.forgetAccount(),
        disabledDictationApps: () => ctx.state.settings.disabled_dictation_apps,
        consentNoteOff: () => ctx.settingsPage?.consentNoteOff(),
        clearOutOfTokens: () => ui.setEntitlementBlock(null),
        renderEngineBanner: () => ctx.engine?.refreshEngineStatus(),
      },
    });
    accountPart = part;
    return {
      showSignedIn: (email) => part.showSignedIn(email),
      handleAuthDeepLink: (url) => part.gate.handleAuthDeepLink(url),
      signedInEmail: () => part.signedInEmail(),
      requireCompleteProfile: () => part.flow.requireCompleteProfile(),
    };
  }

  const parts: BootParts = {
    // The account part wires its page (name, Save, Sign out, Switch account) when it is defined.
    wireAccountPage: () => undefined,
    ...settingsPageParts({
      eventTarget: window,
      media: navigator.mediaDevices ?? null,
      openMicrophone: () => navigator.mediaDevices.getUserMedia({ audio: true }),
      microphonePermission: async () => (await navigator.permissions.query({ name: "microphone" })).state,
      micGranted: () => ui.micGranted(),
      noteMicGranted: () => parts.noteMicGranted(),
      refreshHelp: () => lists.refreshHelp(),
      readTrainingConsent: () => data.readTrainingConsent(),
      saveTrainingConsent: (on) => data.saveTrainingConsent(on),
      hideWindow: () => getCurrentWindow().hide(),
      randomUUID: () => crypto.randomUUID(),
      devEngine: {
        shown: () => devEngineCardEnabled(),
        config: () => connection?.liveEngine ?? loadLiveEngineConfig(),
        save: (config) => {
          if (connection) connection.liveEngine = config;
          saveLiveEngineConfig(config);
        },
        dropClient: () => connection?.dropClient(),
        connect: () => connection?.connectEngine() ?? Promise.resolve(),
      },
    }),
    defineAccount,
    startRetryTick: () => recordings.startRetryTimer(),
    setRetryContext: (ctx) =>
      recordings.setRetryContext({
        client: () => connection?.pickClient() ?? null,
        settings: () => ctx.state.settings,
        busy: () => controller?.busy ?? false,
        onChanged: () => void parts.loadHistory().catch((error: unknown) => reportFault(error, "desktop.loadHistory")),
      }),
    wireNavigation: (ctx) =>
      wireNavigation(ctx.document, { ...lists.refreshers, transcriptions: () => transcriptions.show() }, reportFault),
    startFileTranscription: (ctx) => transcriptions.start(ctx),
    updateFlow: pageUpdateFlow,
    startDiagnostics: (ctx, callbacks) => startDiagnosticsPage(ctx, callbacks, ui),
    runSelfCheck: runFirstRunSelfCheck,
    refreshSavedRecordings: () => lists.history.refreshSavedRecordings(),
    wireHistory: () => lists.history.wireHistory(),
    wireArchive: () => lists.archive.wireArchive(),
    initScratchpad: () => lists.scratchpad.initScratchpad(),
    wireDictionary: () => lists.dictionary.wireDictionary(),
    loadHistory: () => lists.history.loadHistory(),
    forgetAccountPages: () => {
      lists.history.resetHistory();
      lists.archive.resetArchive();
      lists.dictionary.resetDictionary();
      lists.news.forgetAccountNews();
      lists.scratchpad.clearScratchpad();
      // Home's own traces of the last dictation: the try box, the result line and the session's counts.
      const tryBox = byId(document, "tryBox");
      if (tryBox) tryBox.value = "";
      ui.showResult("", "");
      stats.reset();
    },
    loadDictionary: () => lists.dictionary.loadDictionary(),
    loadNewsFeed: () => lists.news.initNews(),
    renderHelpPage: (callbacks) => {
      updates = callbacks.updateFlow;
      lists.renderHelpPage(callbacks);
    },
    initOnboarding: (input) => lists.onboarding.initOnboarding(input),
    noteMicGranted: () => lists.onboarding.noteMicGranted(),
    showGreeting: async (ctx, email) => {
      showGreeting(ctx.document, email, await data.readDisplayName(), new Date());
    },
    wireVoiceTriggers: (ctx) => {
      const doc = ctx.document;
      const phrase = byId(doc, "trigPhrase");
      const block = byId(doc, "trigBlock");
      const add = byId(doc, "trigAdd");
      const status = byId(doc, "trigStatus");
      const list = byId(doc, "trigList");
      if (!phrase || !block || !add || !status || !list) return;
      mountVoiceTriggersPage({ phrase, block, add, status, list }, { triggers, timers, log: (line) => ui.log(line), reportFault });
    },
  };

  return {
    document,
    host,
    window: getCurrentWindow(),
    clock: {
      now: () => Date.now(),
      setTimeout: (run, ms) => window.setTimeout(run, ms),
      clearTimeout: (handle) => window.clearTimeout(handle as number | undefined),
      setInterval: (run, ms) => window.setInterval(run, ms),
    },
    random: () => Math.random(),
    storage: localStore,
    reportFault,
    reportDeviceError: (payload) => reportDeviceError(payload),
    log: (line) => ui.log(line),
    ui,
    activity: {
      touchActivity: () => activity.touchActivity(),
      setWindowFocused: (focused) => activity.setWindowFocused(focused),
      windowFocused: () => activity.windowFocused(),
      msSinceActivity: () => activity.msSinceActivity(),
    },
    appVersion: getVersion,
    media: {
      queryMicPermission: async () => (await navigator.permissions.query({ name: "microphone" })).state,
      onDeviceChange: (handler) => navigator.mediaDevices.addEventListener("devicechange", handler),
      probeMic: async () => {
        const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
        for (const track of stream.getTracks()) track.stop();
      },
      countAudioInputs: async () => (await navigator.mediaDevices.enumerateDevices()).filter((dev) => dev.kind === "audioinput").length,
    },
    settingsStore,
    currentUserEmail: () => account.currentUserEmail(),
    fetchModeRoster: () => roster.fetchModeRoster(),
    pushTrayMenu: (settings, modes, current) => pushTrayMenu(host, settings, modes, current),
    createEngine,
    createController,
    isFlushingOutbox: () => outbox.isFlushingOutbox(),
    history: {
      listHistory: (limit) => data.listHistory(limit),
      editHistoryText: (row, text) => data.editHistoryText(row, text),
      deleteHistoryRow: (row) => portal.deleteHistoryRow(row),
    },
    parts,
  };
}
