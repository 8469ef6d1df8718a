// The backend's events as the main window answers them. The key events reach
// the controller whatever the power switch says (it refuses them itself while
// the app is off); only a key that is turned off in Settings, or a press
// while a new combination is being recorded, stops here.

import type { EventName, PayloadOf } from "../../host/event";
import { isYiddishModel, speechModel } from "../shared/definitions";
import { findMode } from "../settings/modeRoster";
import type { BootAccount, BootContext, BootController } from "./bootTypes";
import { byId } from "../shared/dom";

export const KEY_OFF_NOTICES = {
  hold: {
    text: "The hold key is turned off. Turn it back on in Settings.",
    linkLabel: "Open Settings",
    action: "settings",
  },
  tap: {
    text: "The tap key is turned off. Turn it back on in Settings.",
    linkLabel: "Open Settings",
    action: "settings",
  },
} as const;

/** What the routes reach of the boot. */
export type RouteContext = Pick<
  BootContext,
  "state" | "document" | "host" | "log" | "reportFault" | "touchActivity" | "settingsStore" | "pushTrayMenu" | "outputMode" | "settingsPage"
>;

export interface RouteDeps {
  ctx: RouteContext;
  controller: BootController;
  /** Null until the boot has defined the account part. */
  account(): BootAccount | null;
  /** A backend failure reported like the page's own. */
  reportDeviceError(payload: unknown): void;
}

export type BackendRoutes = { [E in EventName]?: (payload: PayloadOf<E>) => void };

function failed(ctx: Pick<RouteContext, "reportFault">, source: string, metadata?: Record<string, unknown>) {
  return (error: unknown) => ctx.reportFault(error, source, metadata);
}

/** The handler of every backend event the boot listens to. */
export function backendEventRoutes(d: RouteDeps): BackendRoutes {
  const { ctx, controller } = d;
  const settings = () => ctx.state.settings;
  const capturing = () => ctx.settingsPage?.capturingKeys() ?? false;
  const notice = (which: keyof typeof KEY_OFF_NOTICES) => {
    ctx.host.emit("pill-notice", { ...KEY_OFF_NOTICES[which] }).catch(failed(ctx, "desktop.pillNotice"));
  };
  const run = (task: Promise<unknown>, source: string) => {
    task.catch(failed(ctx, source));
  };

  /** A key press: dropped while a combination is recorded, refused with a notice while its key is off. */
  const press = (which: keyof typeof KEY_OFF_NOTICES, enabled: boolean, received: string, act: () => Promise<void>) => {
    if (capturing()) return;
    if (!enabled) {
      notice(which);
      ctx.log(`${which} press ignored: ${which} key disabled in Settings`);
      return;
    }
    ctx.touchActivity();
    ctx.log(received);
    run(act(), "desktop.keyPress");
  };

  return {
    "hotkey-down": () => press("hold", settings().hold_enabled, "hotkey-down received (hold)", () => controller.onDown("hold")),
    "hotkey-up": () => {
      ctx.touchActivity();
      run(controller.onUp("hold"), "desktop.hotkeyUp");
    },
    "toggle-pressed": () => press("tap", settings().tap_enabled, "toggle pressed", () => controller.onTogglePress()),
    "hotkey-cancel": () => run(controller.onCancel(), "desktop.cancel"),
    "escape-pressed": () => run(controller.onCancel(), "desktop.cancel"),
    "paste-last": () => {
      if (settings().app_disabled) {
        ctx.log("paste last: Mirevo is off");
        return;
      }
      if (controller.busy) {
        ctx.log("paste last: a dictation is in progress");
        return;
      }
      controller.pasteLastText().then(
        (typed) => ctx.log(typed ? "pasted last dictation" : "paste last: nothing dictated yet"),
        (error: unknown) => {
          ctx.log("paste last failed");
          ctx.reportFault(error, "desktop.paste");
        },
      );
    },
    "hotkey-clipboard": () => {
      ctx.host.invoke("toggle_clipboard_panel").catch(failed(ctx, "desktop.hotkeyClipboard"));
    },
    "test-paste": () => run(controller.testPaste(), "desktop.testPaste"),
    "menu-mode": (id) => {
      if (typeof id !== "string" || !findMode(ctx.state.modeRoster, id)) return;
      run(ctx.outputMode?.setCurrentOutput(id) ?? Promise.resolve(), "desktop.menuMode");
    },
    "menu-model": (id) => {
      if (!isYiddishModel(id)) return;
      const s = ctx.state;
      s.settings.asr_model = id;
      s.settingsDraft.asr_model = id;
      const label = speechModel(id)?.label ?? id;
      const apply = async () => {
        await ctx.settingsStore.storeSettings(s.settings);
        await ctx.pushTrayMenu();
        ctx.settingsPage?.updateDirtyState();
        ctx.log(`model \u2192 ${label}`);
      };
      run(apply(), "desktop.menuModel");
    },
    "autostart-toggled": (on) => {
      if (typeof on !== "boolean") return;
      const s = ctx.state;
      s.settings.start_with_windows = on;
      s.settingsDraft.start_with_windows = on;
      const box = byId(ctx.document, "autostartChk");
      if (box) box.checked = on;
      run(ctx.settingsStore.storeSettings(s.settings), "desktop.trayAutostartSave");
    },
    "device-error": (payload) => d.reportDeviceError(payload ?? null),
    "oauth-deep-link": (url) => {
      const account = d.account();
      if (typeof url === "string" && account) run(account.handleAuthDeepLink(url), "desktop.deepLink");
    },
  };
}
