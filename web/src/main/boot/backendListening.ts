// The backend's events heard, each answered by its route (`bootEvents.ts`),
// in the boot's order: the tray's start-with-Windows item and the sign-in
// link before the account part and the launch link, the keys before the
// device state is pushed, the pill's and the clipboard panel's controls
// after it. The account part is defined here, between the first listeners
// and the launch link.

import type { EventName, PageHost, PayloadOf } from "../../host/event";
import { ClipboardBridge, type PanelHistory } from "../bridges/clipboardBridge";
import { PillBridge } from "../bridges/pillBridge";
import { byId } from "../shared/dom";
import { backendEventRoutes, type BackendRoutes, type RouteContext } from "./bootEvents";
import { background } from "./bootTasks";
import type { AccountContext, BootAccount, BootClock, BootContext, BootParts } from "./bootTypes";
import { startStallWatchdog } from "./bootWatch";
import type { MadeParts } from "./pageParts";

/** What the phases after the account part is defined share. */
export interface MadeBoot extends MadeParts {
  account: BootAccount;
  routes: BackendRoutes;
}

export interface ListeningDeps {
  ctx: RouteContext & AccountContext & Pick<BootContext, "openTab">;
  host: PageHost<"main">;
  clock: BootClock;
  parts: Pick<BootParts, "defineAccount">;
  /** A backend failure reported like the page's own. */
  reportDeviceError(payload: unknown): void;
  /** The account's history, for the clipboard panel's dictations. */
  history: PanelHistory;
}

export class BackendListening {
  private readonly deps: ListeningDeps;
  // Made once the pill's controls are heard; sign-out empties its list.
  private panelBridge: ClipboardBridge | null = null;

  constructor(deps: ListeningDeps) {
    this.deps = deps;
  }

  /** Registers a listener that hands its payload to `handler`; the boot awaits each in its order. */
  private async listen<E extends EventName>(event: E, handler: (payload: PayloadOf<E>) => void): Promise<void> {
    await this.deps.host.listen(event, (e) => handler(e.payload));
  }

  /** The account part, and the launch link's sign-in started beside the boot. */
  async defineAccount(made: MadeParts): Promise<MadeBoot> {
    const { ctx } = this.deps;
    let accountPart: BootAccount | null = null;
    const routes = backendEventRoutes({ ctx, controller: made.controller, account: () => accountPart, reportDeviceError: (payload) => this.deps.reportDeviceError(payload) });
    await this.listen("autostart-toggled", (on) => routes["autostart-toggled"]?.(on));
    const account = this.deps.parts.defineAccount(ctx);
    accountPart = account;
    made.version.then(
      (v) => {
        const side = byId(ctx.document, "sideVersion");
        if (side) side.textContent = `Mirevo ${v}`;
      },
      () => undefined,
    );
    await this.takeLaunchLink(account, routes);
    return { ...made, account, routes };
  }

  /**
   * The launch link's sign-in runs beside the boot and lands when it lands:
   * its code exchange is a call to the account service, and the keys, the
   * tray menu and the device state never wait on the network. Like every
   * sign-in during the boot, it waits for `bootReady` and then pushes the
   * device state for its account.
   */
  private async takeLaunchLink(account: BootAccount, routes: BackendRoutes): Promise<void> {
    const report = this.deps.ctx.reportFault;
    await this.listen("oauth-deep-link", (url) => routes["oauth-deep-link"]?.(url));
    try {
      const url = await this.deps.host.invoke("take_launch_url");
      if (url) background(report, () => account.handleAuthDeepLink(url), "desktop.deepLink");
    } catch (error) {
      report(error, "desktop.launchUrl");
    }
  }

  /** The key events heard, the stall watchdog started, and the other backend events the controller answers. */
  async listenForKeys(routes: BackendRoutes): Promise<void> {
    for (const event of ["hotkey-down", "hotkey-up", "toggle-pressed", "hotkey-cancel", "escape-pressed"] as const) {
      await this.listen(event, (payload) => routes[event]?.(payload as never));
    }
    startStallWatchdog(this.deps.clock, this.deps.ctx.log);
    for (const event of ["test-paste", "device-error", "paste-last"] as const) {
      await this.listen(event, (payload) => routes[event]?.(payload as never));
    }
  }

  /** The pill's and the clipboard panel's controls, and the tray's mode and model choices. */
  async listenToPillAndPanel(made: MadeBoot): Promise<void> {
    const { ctx, host } = this.deps;
    await this.listen("menu-mode", (id) => made.routes["menu-mode"]?.(id));
    const pill = new PillBridge({
      host,
      output: ctx.outputMode!,
      dictation: made.controller,
      updates: made.updateFlow,
      touchActivity: ctx.touchActivity,
      openSettings: () => ctx.openTab("settings"),
      reportFault: ctx.reportFault,
    });
    await pill.listenControls();
    await pill.listenUpdates();
    this.panelBridge = new ClipboardBridge({ host, history: this.deps.history, timers: this.deps.clock, reportFault: ctx.reportFault });
    await this.panelBridge.listen();
    await this.listen("hotkey-clipboard", () => made.routes["hotkey-clipboard"]?.(null));
    await this.listen("menu-model", (id) => made.routes["menu-model"]?.(id));
  }

  /** Sign-out: the clipboard panel's dictations let go of the account. */
  forgetAccount(): void {
    void this.panelBridge?.forgetAccount();
  }
}
