// The boot over recorders: one ordered list of what it did (backend commands,
// listeners, page events and the other modules' operations), a hand-moved
// clock, a small main window, and the backend answers and failures a case
// asks for.

import { JSDOM } from "jsdom";
import { Boot, type BootDeps } from "../../../src/main/boot/boot";
import { deviceSweepKey } from "../../../src/main/boot/devicePushes";
import type { BootController, BootEngine, BootParts, SelfCheckOutcome } from "../../../src/main/boot/bootTypes";
import { normalizeSettings, type AppSettings } from "../../../src/main/shared/definitions";
import { settingsPageParts } from "../../../src/main/boot/settingsPageParts";
import { SignedInFlow } from "../../../src/main/account/signedInFlow";
import { FakeClock, settle } from "./fakeClock";
import { mainDom } from "./mainDocument";

export interface Report {
  error: unknown;
  source: string;
  metadata?: Record<string, unknown> | undefined;
}

export interface RigOptions {
  settings?: Partial<AppSettings>;
  email?: string | null;
  firstRun?: boolean;
  swept?: boolean;
  /** Backend commands that reject. */
  failing?: string[];
  launchUrl?: string | null;
  /**
   * What the code exchange of a sign-in link gives: the account's e-mail,
   * null for a link that signs nobody in. It waits for `endExchange` when
   * `heldExchange` is set.
   */
  linkAccount?: string | null;
  heldExchange?: boolean;
  /** The account's copy of the settings: merged by the boot for a saved session, and when a sign-in reloads them. */
  accountSettings?: Partial<AppSettings>;
  /** The boot's read of the account's copy waits for `endAccountRead`. */
  heldAccountRead?: boolean;
  micProbe?: "granted" | "refused" | "broken";
  markup?: string;
  /** What the server's mode list answers, each time it is read. */
  modes?: () => unknown[];
}

export class BootRig {
  readonly steps: string[] = [];
  readonly reports: Report[] = [];
  readonly logs: string[] = [];
  readonly handlers = new Map<string, (payload: unknown) => void>();
  readonly clock = new FakeClock();
  readonly document: Document;
  readonly boot: Boot;
  readonly deps: BootDeps;
  readonly stored = new Map<string, string>();
  readonly controller: BootController & { busyNow: boolean; pasteAnswer: boolean | Error };
  capturing = false;
  /** Called with each backend command's name as it is sent, to make something happen at that moment. */
  onCommand: ((name: string) => void) | null = null;
  private focusHandler: ((focused: boolean) => void) | null = null;
  private exchangeEnds: (() => void)[] = [];
  private accountReadEnds: (() => void)[] = [];

  constructor(o: RigOptions = {}) {
    const dom = o.markup !== undefined ? new JSDOM(o.markup) : mainDom();
    this.document = dom.window.document;
    if (o.swept) this.stored.set(deviceSweepKey, "1");
    const failing = new Set(o.failing ?? []);
    const step = (name: string) => this.steps.push(name);
    const answers: Record<string, unknown> = {
      take_launch_url: o.launchUrl ?? null,
      get_dictation_keys: { hold: "Ctrl+Alt", toggle: "Ctrl+Win" },
      get_autostart: true,
      list_dictation_apps: ["dragon", "talon"].map((id) => ({ id, name: id, running: true, builtin: false, disabled: false })),
    };
    const invoke = ((name: string, args?: unknown) => {
      step(args === undefined ? name : `${name} ${JSON.stringify(args)}`);
      this.onCommand?.(name);
      if (failing.has(name)) return Promise.reject(new Error(`${name} failed`));
      return Promise.resolve(answers[name] ?? null);
    }) as BootDeps["host"]["invoke"];
    // The gate's code exchange, as far as the boot can tell it apart: it ends now or when the test says.
    const exchange = async (url: string): Promise<string | null> => {
      step(`exchange ${url}`);
      if (o.heldExchange) await new Promise<void>((resolve) => this.exchangeEnds.push(resolve));
      return o.linkAccount === undefined ? "ada@example.org" : o.linkAccount;
    };
    const settings = normalizeSettings({ ...o.settings });
    let owner: string | null = null;
    const part = (name: string) => () => {
      step(name);
    };
    const task = (name: string) => () => {
      step(name);
      return Promise.resolve();
    };
    const controller = {
      busyNow: false,
      pasteAnswer: true as boolean | Error,
      get busy() {
        return controller.busyNow;
      },
      onDown: (t: string) => task(`onDown ${t}`)(),
      onUp: (s: string) => task(`onUp ${s}`)(),
      onTogglePress: task("onTogglePress"),
      onCancel: task("onCancel"),
      testPaste: (ms?: number) => {
        step(`testPaste ${ms ?? "default"}`);
        return Promise.resolve(true);
      },
      prewarmMic: task("prewarmMic"),
      pasteLastText: () => {
        step("pasteLastText");
        const answer = controller.pasteAnswer;
        return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer);
      },
      forgetPasteLast: part("forgetPasteLast"),
      startSayWord: task("startSayWord"),
      finishSayWord: () => Promise.resolve({ text: "", latencyMs: 0 }),
    };
    this.controller = controller;
    const engine: BootEngine = {
      connectEngine: task("connectEngine"),
      refreshEngineStatus: part("refreshEngineStatus"),
      checkEntitlement: (force) => task(`checkEntitlement ${String(force)}`)(),
      startReconnectTick: part("startReconnectTick"),
      isConnected: () => false,
      engineUrl: () => "wss://engine.example/ws",
      dropEngine: part("dropEngine"),
    };
    const settingsPage = settingsPageParts({
      eventTarget: this.document.defaultView ?? new EventTarget(),
      media: null,
      openMicrophone: () => Promise.reject(new Error("no microphone here")),
      microphonePermission: () => Promise.resolve("prompt"),
      micGranted: part("micGranted"),
      noteMicGranted: part("noteMicGranted"),
      refreshHelp: part("refreshHelp"),
      readTrainingConsent: () => Promise.resolve(true),
      saveTrainingConsent: () => Promise.resolve(null),
      hideWindow: task("hideWindow"),
    });
    const parts: BootParts = {
      wireNavigation: part("wireNavigation"),
      wireHistory: part("wireHistory"),
      wireArchive: part("wireArchive"),
      initScratchpad: part("initScratchpad"),
      wireDictionary: part("wireDictionary"),
      wireVoiceTriggers: part("wireVoiceTriggers"),
      loadHistory: task("loadHistory"),
      loadDictionary: task("loadDictionary"),
      loadNewsFeed: task("loadNewsFeed"),
      refreshSavedRecordings: task("refreshSavedRecordings"),
      startFileTranscription: part("startFileTranscription"),
      wireDataCard: part("wireDataCard"),
      defineSettingsPage: (ctx) => {
        step("defineSettingsPage");
        // The real page's draft and close guard; the test says when keys are being recorded.
        const page = settingsPage.defineSettingsPage(ctx);
        return {
          ...page,
          capturingKeys: () => this.capturing,
          refreshSettingsControls: () => undefined,
          loadTrainingConsent: () => Promise.resolve(),
          consentNoteOff: () => undefined,
          showUnsavedDialog: () => {
            step("showUnsavedDialog");
            page.showUnsavedDialog();
          },
        };
      },
      renderHelpPage: part("renderHelpPage"),
      startRetryTick: part("startRetryTick"),
      setRetryContext: part("setRetryContext"),
      definePickers: part("definePickers"),
      wireTaskbarCard: part("wireTaskbarCard"),
      wireSettingsPage: part("wireSettingsPage"),
      defineAccount: (ctx) => {
        step("defineAccount");
        // The real signed-in flow, over the boot's own pushes: what it sends shows beside the boot's commands.
        const flow = new SignedInFlow({
          document: this.document,
          state: ctx.state,
          bootReady: ctx.state.bootReady,
          settings: ctx.state.settings,
          invoke,
          reportFault: (error, source, metadata) => this.reports.push({ error, source, metadata: metadata as Record<string, unknown> }),
          log: (line) => this.logs.push(line),
          loadAccountProfile: task("loadAccountProfile"),
          showSignedOut: part("showSignedOut"),
          readProfileDetails: () => Promise.resolve(null),
          saveProfileDetails: () => Promise.resolve(null),
          setSettingsOwner: (owner) => ctx.settingsStore.setSettingsOwner(owner),
          reloadSettingsInto: async (live) => {
            await ctx.settingsStore.reloadSettingsInto(live);
          },
          refreshAfterSettingsReload: () => {
            step("refreshAfterSettingsReload");
            ctx.refreshDraft();
          },
          pushTrayMenu: () => ctx.pushTrayMenu(),
          pushKeyBindings: (settings) => ctx.pushKeyBindings(settings),
          deviceSetupDone: () => ctx.deviceSetupDone(),
          maybeShowGetStarted: () => parts.maybeShowGetStarted(ctx),
          applyPowerState: (on) => ctx.applyPowerState(on),
          refreshHelp: part("refreshHelp"),
          refreshSettingsControls: part("refreshSettingsControls"),
          loadTrainingConsent: task("loadTrainingConsent"),
          showGreeting: (email) => parts.showGreeting(ctx, email),
          loadHistory: () => parts.loadHistory(),
          loadDictionary: () => parts.loadDictionary(),
          loadNewsFeed: () => parts.loadNewsFeed(),
          connectEngine: () => engine.connectEngine(),
        });
        let shown: string | null = null;
        return {
          showSignedIn: (email) => {
            step(`showSignedIn ${String(email)}`);
            shown = email;
            flow.showSignedIn(email);
          },
          signedInEmail: () => shown,
          handleAuthDeepLink: async (url) => {
            step(`handleAuthDeepLink ${url}`);
            const email = await exchange(url);
            if (email === null) return;
            shown = email;
            await flow.onSignedIn(email);
          },
          requireCompleteProfile: task("requireCompleteProfile"),
        };
      },
      wireAccountPage: part("wireAccountPage"),
      showGreeting: (_ctx, email) => task(`showGreeting ${email}`)(),
      maybeShowGetStarted: task("maybeShowGetStarted"),
      forgetAccountPages: part("forgetAccountPages"),
      initOnboarding: part("initOnboarding"),
      noteMicGranted: part("noteMicGranted"),
      updateFlow: () => ({
        readyUpdate: () => null,
        onUpdateChange: () => () => undefined,
        installUpdate: () => Promise.reject(new Error("no update is ready to install")),
        dismissUpdate: part("dismissUpdate"),
        checkForUpdateNow: part("checkForUpdateNow"),
        start: part("startUpdateFlow"),
      }),
      startDiagnostics: part("startDiagnostics"),
      runSelfCheck: (input): Promise<SelfCheckOutcome> => {
        step(`runSelfCheck ${JSON.stringify(input)}`);
        return Promise.resolve({ problems: 0, reported: false });
      },
    };
    const refuseMic = (name: string) => new DOMException("the microphone could not be opened", name);
    this.deps = {
      document: this.document,
      host: {
        invoke,
        listen: ((event: string, handler: (e: { payload: unknown }) => void) => {
          step(`listen ${event}`);
          this.handlers.set(event, (payload) => handler({ payload }));
          return Promise.resolve(() => undefined);
        }) as BootDeps["host"]["listen"],
        emit: ((event: string, payload?: unknown) => {
          step(`emit ${event} ${JSON.stringify(payload ?? null)}`);
          return Promise.resolve();
        }),
      },
      window: {
        show: task("window.show"),
        isFocused: () => Promise.resolve(true),
        onFocusChanged: (handler) => {
          this.focusHandler = handler;
          return Promise.resolve(() => undefined);
        },
        onCloseRequested: (handler) => {
          this.handlers.set("close-requested", () => handler());
          return Promise.resolve(() => undefined);
        },
      },
      clock: {
        now: this.clock.now,
        setTimeout: this.clock.setTimeout,
        clearTimeout: this.clock.clearTimeout,
        setInterval: (run, ms) => {
          const again = () => {
            this.clock.setTimeout(again, ms);
            run();
          };
          return this.clock.setTimeout(again, ms);
        },
      },
      random: () => 0.123456789,
      storage: () => ({
        getItem: (k) => this.stored.get(k) ?? null,
        setItem: (k, v) => void this.stored.set(k, v),
        removeItem: (k) => void this.stored.delete(k),
      }),
      reportFault: (error, source, metadata) => this.reports.push({ error, source, metadata }),
      reportDeviceError: (payload) => step(`reportDeviceError ${JSON.stringify(payload)}`),
      log: (line) => this.logs.push(line),
      ui: { micGranted: part("ui.micGranted"), micMessage: (text) => step(`ui.micMessage ${text}`), entitlementBlocked: () => false },
      activity: {
        touchActivity: part("touchActivity"),
        setWindowFocused: (f) => step(`focused ${String(f)}`),
        windowFocused: () => true,
        msSinceActivity: () => 0,
      },
      appVersion: () => Promise.resolve("0.1.2122"),
      media: {
        queryMicPermission: () => Promise.resolve("prompt"),
        onDeviceChange: part("onDeviceChange"),
        probeMic: () => {
          step("probeMic");
          const kind = o.micProbe ?? "granted";
          if (kind === "granted") return Promise.resolve();
          return Promise.reject(refuseMic(kind === "refused" ? "NotAllowedError" : "NotReadableError"));
        },
        countAudioInputs: () => Promise.resolve(1),
      },
      settingsStore: {
        readDeviceSettings: () => {
          step("readDeviceSettings");
          return Promise.resolve({ settings, firstRun: o.firstRun ?? false });
        },
        // The merge: the account's copy wins once the session names an owner.
        loadSettings: async () => {
          step("loadSettings");
          const owned = owner !== null;
          if (owned && o.heldAccountRead) await new Promise<void>((resolve) => this.accountReadEnds.push(resolve));
          const merged = normalizeSettings({ ...settings, ...(owned ? o.accountSettings : {}) });
          return { settings: merged, firstRun: false };
        },
        reloadSettingsInto: (live) => {
          step("reloadSettingsInto");
          Object.assign(live, o.accountSettings);
          return Promise.resolve();
        },
        storeSettings: (s) => task(`storeSettings ${s.asr_model}`)(),
        setSettingsOwner: (email) => {
          owner = email;
          step(`setSettingsOwner ${String(email)}`);
        },
      },
      currentUserEmail: () => Promise.resolve(o.email ?? null),
      fetchModeRoster: () => Promise.resolve(o.modes?.() ?? []),
      pushTrayMenu: (_s, _r, current) => {
        step(`setup_menu ${current}`);
        this.onCommand?.("setup_menu");
        return failing.has("setup_menu") ? Promise.reject(new Error("setup_menu failed")) : Promise.resolve();
      },
      createEngine: () => {
        step("createEngine");
        return engine;
      },
      createController: () => {
        step("createController");
        return controller;
      },
      isFlushingOutbox: () => false,
      history: {
        listHistory: () => Promise.resolve([]),
        editHistoryText: () => Promise.resolve(null),
        deleteHistoryRow: () => Promise.resolve(null),
      },
      parts,
    };
    this.boot = new Boot(this.deps);
  }

  /** The backend commands in the order the boot sent them. */
  commands(): string[] {
    const names = /^(set_|setup_|take_|get_|toggle_|show_)/;
    return this.steps.filter((s) => names.test(s));
  }

  /** Ends the code exchanges held so far. */
  endExchange(): void {
    for (const end of this.exchangeEnds.splice(0)) end();
  }

  /** Answers the reads of the account's copy held so far. */
  endAccountRead(): void {
    for (const end of this.accountReadEnds.splice(0)) end();
  }

  fire(event: string, payload: unknown = null): void {
    const handler = this.handlers.get(event);
    if (!handler) throw new Error(`nobody listens to ${event}`);
    handler(payload);
  }

  focus(focused: boolean): void {
    this.focusHandler?.(focused);
  }

  async run(): Promise<void> {
    await this.boot.boot();
    await settle();
  }
}
