// What the boot starts to run on its own once the device state is pushed:
// the first-use steps, the window's focus followed (a focused window reads
// what may have changed meanwhile), the update flow and the Diagnostics page.

import { bindingInForce } from "../shared/definitions";
import { background } from "./bootTasks";
import type { BootContext, BootParts, BootWindow, PageCallbacks } from "./bootTypes";
import type { MadeParts } from "./pageParts";

export interface BackgroundDeps {
  ctx: Pick<BootContext, "state" | "document" | "controller" | "reportFault">;
  window: Pick<BootWindow, "isFocused" | "onFocusChanged">;
  activity: { touchActivity(): void; setWindowFocused(focused: boolean): void; windowFocused(): boolean; msSinceActivity(): number };
  parts: Pick<BootParts, "initOnboarding" | "refreshSavedRecordings" | "loadHistory" | "startDiagnostics">;
  isFlushingOutbox(): boolean;
  /** The callbacks the Diagnostics page is started with. */
  callbacks(made: MadeParts): PageCallbacks;
}

export class BackgroundStart {
  private readonly deps: BackgroundDeps;

  constructor(deps: BackgroundDeps) {
    this.deps = deps;
  }

  /** Onboarding, the focus, the update flow and Diagnostics started. */
  async start(made: MadeParts): Promise<void> {
    const { ctx, parts, activity } = this.deps;
    const { engine, controller, updateFlow } = made;
    const state = ctx.state;
    parts.initOnboarding({
      currentBinding: () => bindingInForce("hold", state.settings.hotkey),
      isLive: () => engine.isConnected(),
      micAlreadyGranted: state.micAccessGranted,
    });
    await this.followFocus(made);
    updateFlow.start({
      isDictating: () => controller.busy,
      isFlushingOutbox: () => this.deps.isFlushingOutbox(),
      windowFocused: () => activity.windowFocused(),
      msSinceActivity: () => activity.msSinceActivity(),
      autoInstall: () => state.settings.update_auto_install,
      hasUnsavedEdits: () => state.dirty,
    });
    parts.startDiagnostics(ctx, this.deps.callbacks(made));
  }

  /** The window's focus followed: a focused window reads what may have changed meanwhile. */
  private async followFocus(made: MadeParts): Promise<void> {
    const { ctx, parts, activity, window } = this.deps;
    const report = ctx.reportFault;
    try {
      activity.setWindowFocused(await window.isFocused());
    } catch (error) {
      report(error, "desktop.updateFocusInit");
    }
    try {
      await window.onFocusChanged((focused) => {
        activity.setWindowFocused(focused);
        if (!focused) return;
        activity.touchActivity();
        background(report, () => parts.refreshSavedRecordings(), "desktop.refreshSavedRecordings");
        background(report, () => parts.loadHistory(), "desktop.loadHistory");
        background(report, () => made.engine.checkEntitlement(true), "desktop.entitlement");
      });
    } catch (error) {
      report(error, "desktop.updateFocusListen");
    }
  }
}
