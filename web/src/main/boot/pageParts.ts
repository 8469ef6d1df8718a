// The page's parts, made before anything waits on the network: the output
// mode, the Settings and Help pages, the engine connection, the dictation
// controller, the Home page and the close guard. Each is put into the boot's
// context as it is made, so the parts made after it reach it there.

import type { AppSettings } from "../shared/definitions";
import { OutputMode } from "../settings/outputMode";
import { builtinRoster, type RosterEntry } from "../settings/modeRoster";
import { wireCloseGuard } from "./bootCloseGuard";
import { wireHome } from "./bootHome";
import type { BootContext, BootController, BootEngine, BootMedia, BootParts, BootUpdateFlow, PageCallbacks } from "./bootTypes";
import { pageCallbacks } from "./pageCallbacks";

/** What the phases after the parts are made share. */
export interface MadeParts {
  engine: BootEngine;
  controller: BootController;
  updateFlow: BootUpdateFlow;
  version: Promise<string>;
}

export interface PagePartsDeps {
  /** The boot's context, which the parts made here complete. */
  ctx: BootContext;
  parts: BootParts;
  pushTrayMenu(settings: AppSettings, roster: readonly RosterEntry[], currentMode: string): Promise<void>;
  createEngine(ctx: Pick<BootContext, "state">): BootEngine;
  createController(ctx: Pick<BootContext, "state" | "outputMode">): BootController;
  appVersion(): Promise<string>;
  media: BootMedia;
  ui: { micGranted(): void; micMessage(text: string): void; entitlementBlocked(): boolean };
  /** The roster's reads started: the first now, then at their interval. */
  startRoster(): void;
}

export class PageParts {
  private readonly deps: PagePartsDeps;

  constructor(deps: PagePartsDeps) {
    this.deps = deps;
  }

  async make(): Promise<MadeParts> {
    const { ctx, parts: p } = this.deps;
    const state = ctx.state;
    ctx.outputMode = new OutputMode({
      settings: () => state.settings,
      roster: () => state.modeRoster,
      storage: ctx.storage,
      pushTrayMenu: (settings, roster, mode) => this.deps.pushTrayMenu(settings, roster, mode),
      host: ctx.host,
      log: ctx.log,
    });
    const settingsPage = p.defineSettingsPage(ctx);
    ctx.settingsPage = settingsPage;
    state.modeRoster = [...builtinRoster];
    const engine = this.deps.createEngine(ctx);
    ctx.engine = engine;
    const version = this.deps.appVersion();
    version.catch(() => undefined);

    // The Help page's callbacks reach the controller and the update flow only once they exist.
    const updateFlow = p.updateFlow(ctx);
    p.renderHelpPage(this.callbacks(engine, this.lateController(), updateFlow, version));

    engine.startReconnectTick();
    p.startRetryTick();
    this.deps.startRoster();

    const controller = this.deps.createController(ctx);
    ctx.controller = controller;
    p.setRetryContext(ctx);
    this.prewarmMicrophone(controller);

    p.definePickers(ctx);
    p.wireTaskbarCard(ctx);
    await wireHome({ ctx, controller, media: this.deps.media, ui: this.deps.ui, noteMicGranted: () => p.noteMicGranted() });
    p.wireSettingsPage(ctx);
    settingsPage.consentNoteOff();
    await wireCloseGuard(ctx);
    return { engine, controller, updateFlow, version };
  }

  /** The callbacks the Help and Diagnostics pages are started with. */
  callbacks(engine: BootEngine, controller: Pick<BootController, "testPaste">, updateFlow: BootUpdateFlow, version: Promise<string>): PageCallbacks {
    const { ctx } = this.deps;
    return pageCallbacks({
      document: ctx.document,
      settings: () => ctx.state.settings,
      engine,
      controller,
      updateFlow,
      version,
      openTab: (name) => ctx.openTab(name),
      entitlementBlocked: () => this.deps.ui.entitlementBlocked(),
      log: ctx.log,
      pushKeyBindings: (settings) => ctx.pushKeyBindings(settings),
    });
  }

  /** The controller as the Help page reaches it before it is made. */
  private lateController(): Pick<BootController, "testPaste"> {
    const { ctx } = this.deps;
    return { testPaste: (ms) => ctx.controller?.testPaste(ms) ?? Promise.resolve(false) };
  }

  /** With the permission already given, the microphone is opened ahead of the first dictation and after every device change. */
  private prewarmMicrophone(controller: BootController): void {
    const { ctx, media } = this.deps;
    media.queryMicPermission().then(
      (permission) => {
        if (permission !== "granted") return;
        ctx.state.micAccessGranted = true;
        void controller.prewarmMic().catch(() => undefined);
        media.onDeviceChange(() => void controller.prewarmMic().catch(() => undefined));
      },
      () => undefined,
    );
  }
}
