// The main window's one start routine. It owns the live state of the window
// (the committed settings, the Settings draft, the mode roster, the sign-in
// flag) and the context the other modules see of it, and starts every other
// module of the page in named phases. The keys, the tray menu and the device
// state are pushed from this computer's copy of the settings before anything
// waits on the network; the saved session (and with it the shield's removal)
// and the account's copy of the settings land after, and only what they
// change is pushed again.
//
// Every backend command here is awaited inside its own failure handler: a
// failure is reported and the boot goes on. A boot that throws anyway is
// caught by `runBoot`, which never leaves the user behind the shield.

import type { PageHost } from "../../host/event";
import { normalizeSettings, type AppSettings } from "../shared/definitions";
import type { PanelHistory } from "../bridges/clipboardBridge";
import { builtinRoster, type RosterEntry } from "../settings/modeRoster";
import { BackendListening } from "./backendListening";
import { BackgroundStart } from "./backgroundStart";
import { attempt, background } from "./bootTasks";
import type {
  BootClock,
  BootContext,
  BootController,
  BootEngine,
  BootMedia,
  BootParts,
  BootSettingsStore,
  BootState,
  BootWindow,
  Report,
} from "./bootTypes";
import { BootTimes, bootFailed, bootId } from "./bootWatch";
import { DevicePushes } from "./devicePushes";
import { FirstRunCheck } from "./firstRunCheck";
import { PageParts } from "./pageParts";
import { RosterRefresh } from "./rosterRefresh";
import { SessionRestore } from "./sessionRestore";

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
  createEngine(ctx: Pick<BootContext, "state">): BootEngine;
  createController(ctx: Pick<BootContext, "state" | "outputMode">): BootController;
  isFlushingOutbox: () => boolean;
  /** The account's history, for the clipboard panel's dictations. */
  history: PanelHistory;
  parts: BootParts;
}

function copyOf(settings: AppSettings): AppSettings {
  return JSON.parse(JSON.stringify(settings)) as AppSettings;
}

/**
 * The boot: the keys, the tray menu and the device state are pushed from
 * this computer's copy of the settings before anything waits on the network;
 * the saved session and the account's copy land after them. Its parts, each
 * made here over what it uses:
 *
 *   devicePushes.ts       the device state pushed to the backend
 *   rosterRefresh.ts      the server's dictation modes, read again and again
 *   pageParts.ts          the page's parts made before the network
 *   backendListening.ts   the backend's events heard, the account part and the launch link
 *   firstRunCheck.ts      a first run's window and self-check, or the microphone probed
 *   backgroundStart.ts    onboarding, the focus, the update flow and Diagnostics
 *   sessionRestore.ts     the saved session, the account's settings and pages
 */
export class Boot {
  readonly state: BootState;
  readonly ctx: BootContext;
  private readonly deps: BootDeps;
  private releaseReady: () => void = () => undefined;
  // The saves asked for: one asked for while the account's copy is merged is written after it and stays in force.
  private saves = 0;
  private readonly times: BootTimes;
  private readonly pushes: DevicePushes;
  private readonly roster: RosterRefresh;
  private readonly pageParts: PageParts;
  private readonly listening: BackendListening;
  private readonly firstRun: FirstRunCheck;
  private readonly backgroundStart: BackgroundStart;
  private readonly session: SessionRestore;

  constructor(deps: BootDeps) {
    this.deps = deps;
    const d = deps;
    const bootReady = new Promise<void>((resolve) => (this.releaseReady = resolve));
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
    this.state = state;
    this.times = new BootTimes(() => d.clock.now());
    this.pushes = new DevicePushes({ document: d.document, host: d.host, state, storage: d.storage, reportFault: d.reportFault, log: d.log });
    this.ctx = this.makeContext();
    const ctx = this.ctx;
    this.roster = new RosterRefresh({
      state,
      fetchModeRoster: () => d.fetchModeRoster(),
      clock: d.clock,
      everyMs: BOOT_TIMERS.rosterMs,
      pushTrayMenu: () => ctx.pushTrayMenu(),
      announcePillMode: () => ctx.outputMode?.announcePillMode(),
      definePickers: () => d.parts.definePickers(ctx),
      log: d.log,
      reportFault: d.reportFault,
    });
    this.pageParts = new PageParts({
      ctx,
      parts: d.parts,
      pushTrayMenu: d.pushTrayMenu,
      createEngine: (c) => d.createEngine(c),
      createController: (c) => d.createController(c),
      appVersion: () => d.appVersion(),
      media: d.media,
      ui: d.ui,
      startRoster: () => this.roster.start(),
    });
    this.listening = new BackendListening({
      ctx,
      host: d.host,
      clock: d.clock,
      parts: d.parts,
      reportDeviceError: d.reportDeviceError,
      history: d.history,
    });
    this.firstRun = new FirstRunCheck({
      document: d.document,
      state,
      host: d.host,
      window: d.window,
      clock: d.clock,
      selfCheckDelayMs: BOOT_TIMERS.selfCheckDelayMs,
      settingsStore: d.settingsStore,
      media: d.media,
      ui: d.ui,
      parts: d.parts,
      reportFault: d.reportFault,
      log: d.log,
    });
    this.backgroundStart = new BackgroundStart({
      ctx,
      window: d.window,
      activity: d.activity,
      parts: d.parts,
      isFlushingOutbox: () => d.isFlushingOutbox(),
      callbacks: (made) => this.pageParts.callbacks(made.engine, made.controller, made.updateFlow, made.version),
    });
    this.session = new SessionRestore({
      ctx,
      parts: d.parts,
      pushes: this.pushes,
      times: this.times,
      slowBootMs: BOOT_TIMERS.slowBootMs,
      saves: () => this.saves,
      reportFault: d.reportFault,
    });
  }

  /** The live boot as the other modules see it. */
  private makeContext(): BootContext {
    const d = this.deps;
    const state = this.state;
    const pushes = this.pushes;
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
          this.saves += 1;
          return d.settingsStore.storeSettings(settings);
        },
      },
      touchActivity: () => d.activity.touchActivity(),
      pushTrayMenu: () =>
        d.pushTrayMenu(state.settings, state.modeRoster, ctx.outputMode?.currentOutputMode ?? state.settings.default_mode),
      applyPowerState: (on) => pushes.applyPowerState(on),
      pushKeyBindings: (settings) => pushes.pushKeyBindings(settings),
      deviceSetupDone: () => pushes.deviceSetupDone(),
      refreshRoster: () => this.roster.refresh(),
      refreshDraft: () => {
        const draft = state.settingsDraft as unknown as Record<string, unknown>;
        for (const key of Object.keys(draft)) delete draft[key];
        Object.assign(draft, copyOf(state.settings));
      },
      forgetAccount: () => {
        d.parts.forgetAccountPages();
        this.listening.forgetAccount();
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
    return ctx;
  }

  /**
   * The boot. The keys, the tray menu and the device state are pushed from
   * this computer's copy of the settings before anything waits on the
   * network; the saved session and the account's copy land after them.
   */
  async boot(): Promise<void> {
    const d = this.deps;
    this.times.begin();
    this.wireListPages();
    const session = d.currentUserEmail();
    session.catch(() => undefined);
    await this.readDeviceSettings();
    const made = await this.listening.defineAccount(await this.pageParts.make());

    await attempt(d.reportFault, () => this.ctx.pushTrayMenu(), "desktop.bootMenu");
    await this.listening.listenForKeys(made.routes);
    await this.pushes.applyDeviceState();
    await this.listening.listenToPillAndPanel(made);
    this.times.applied();
    await this.firstRun.checkFirstRunOrMicrophone(made.engine);
    await this.backgroundStart.start(made);
    await this.pushes.settleIdle();

    const email = await this.session.restore(session, made);
    if (email !== null) {
      await this.session.mergeAccountSettings();
      await this.session.startAccountPages(email);
    }

    this.release();
    d.log(this.times.ready(bootId(d.random)));
  }

  /** Resolves `bootReady`; the failure handler calls it. */
  release(): void {
    this.releaseReady();
  }

  /** The list pages wired, and History read as far as it can be before the session. */
  private wireListPages(): void {
    const { parts: p, document, reportFault } = this.deps;
    p.wireNavigation({ document });
    p.wireHistory();
    p.wireArchive();
    p.initScratchpad();
    p.wireDictionary();
    p.wireVoiceTriggers({ document });
    background(reportFault, () => p.loadHistory(), "desktop.loadHistory");
  }

  /** This computer's copy (settings.json through the backend): the settings in force until the account's copy is merged. */
  private async readDeviceSettings(): Promise<void> {
    const { parts: p, settingsStore } = this.deps;
    const state = this.state;
    const device = await settingsStore.readDeviceSettings();
    state.settings = device.settings;
    state.firstRun = device.firstRun;
    this.times.settingsRead();
    p.startFileTranscription(this.ctx);
    p.wireDataCard(this.ctx);
    state.settingsDraft = copyOf(state.settings);
  }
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
