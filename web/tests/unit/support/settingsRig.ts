// The Settings page in jsdom over the main window's markup, a backend that records
// the commands it is sent (and refuses the ones a test names), and a clock
// the test moves by hand.

import { JSDOM } from "jsdom";
import { normalizeSettings, type AppSettings } from "../../../src/main/shared/definitions";
import { builtinRoster } from "../../../src/main/settings/modeRoster";
import { SettingsPage, type PageInvoke, type SettingsPageDeps } from "../../../src/main/settings/settingsPage";
import { wireCloseGuard } from "../../../src/main/boot/bootCloseGuard";
import { FakeClock, settle } from "./fakeClock";
import { MAIN_HTML } from "./mainDocument";

export interface Call {
  name: string;
  args: unknown;
}

export interface SettingsRigOptions {
  stored?: Partial<AppSettings>;
  apps?: { id: string; name: string; disabled?: boolean }[];
  devices?: { kind: string; deviceId: string; label: string }[];
  pinStatus?: string;
  consent?: boolean | null;
  markup?: string;
}

export function settingsRig(options: SettingsRigOptions = {}) {
  const dom = new JSDOM(options.markup ?? MAIN_HTML);
  const win = dom.window;
  const doc = win.document;
  const clock = new FakeClock();
  const settings = normalizeSettings(options.stored ?? {});
  const draft = normalizeSettings(JSON.parse(JSON.stringify(settings)));
  const calls: Call[] = [];
  const refuse = new Map<string, string>();
  const apps = (options.apps ?? []).map((a) => ({ running: true, builtin: false, disabled: false, ...a }));
  const answers: Record<string, () => unknown> = {
    list_dictation_apps: () => apps,
    taskbar_pin_status: () => options.pinStatus ?? "available",
    request_taskbar_pin: () => true,
  };
  const invoke = ((name: string, args?: unknown) => {
    calls.push({ name, args: args ?? {} });
    const refusal = refuse.get(name);
    if (refusal !== undefined) return Promise.reject(new Error(refusal));
    return Promise.resolve(answers[name]?.() ?? null);
  }) as unknown as PageInvoke;
  const done = (effect: () => void = () => undefined) => {
    effect();
    return Promise.resolve();
  };
  const logs: string[] = [];
  const faults: { source: string; metadata: unknown }[] = [];
  const stored: AppSettings[] = [];
  const events: string[] = [];
  let closeHandler: (() => void) | null = null;
  const capture = { capturingKeys: false };
  const state = { settings, settingsDraft: draft, draftConsent: null, committedConsent: null, dirty: false, saving: false };
  const deps: SettingsPageDeps = {
    document: doc,
    window: win,
    state,
    capture,
    invoke,
    timers: clock,
    reportFault: (_e, source, metadata) => faults.push({ source, metadata }),
    log: (line) => logs.push(line),
    storeSettings: (s) => done(() => stored.push(JSON.parse(JSON.stringify(s)) as AppSettings)),
    roster: () => builtinRoster,
    defaultModeSaved: (mode) => events.push(`default:${mode}`),
    prewarmMic: () => events.push("prewarm"),
    announcePillMode: () => events.push("announce"),
    pushTrayMenu: () => done(() => events.push("tray")),
    refreshHelp: () => events.push("help"),
    applyPowerState: (on) => done(() => events.push(`power:${on}`)),
    readTrainingConsent: () => Promise.resolve(options.consent === undefined ? true : options.consent),
    saveTrainingConsent: (on) => {
      events.push(`consent:${on}`);
      return Promise.resolve(null);
    },
    media: {
      enumerateDevices: () => Promise.resolve(options.devices ?? []),
      addEventListener: () => undefined,
    },
    hideWindow: () => done(() => events.push("hide")),
    randomUUID: () => "12345678-aaaa-bbbb-cccc-dddddddddddd",
  };
  const page = new SettingsPage(deps);
  const byId = <T extends HTMLElement = HTMLElement>(id: string) => doc.getElementById(id) as T;
  const toggle = (id: string, on: boolean) => {
    const input = byId<HTMLInputElement>(id);
    input.checked = on;
    input.dispatchEvent(new win.Event("change"));
  };
  const click = (id: string) => byId(id).click();
  const key = (type: "keydown" | "keyup", code: string, mods: Record<string, boolean> = {}) =>
    win.dispatchEvent(new win.KeyboardEvent(type, { code, key: code, cancelable: true, ...mods }));
  /** The commands sent, without the close-guard mirror and the reads. */
  const sent = () =>
    calls.filter((c) => !["set_close_guard", "list_dictation_apps", "taskbar_pin_status"].includes(c.name));
  const guards = () => calls.filter((c) => c.name === "set_close_guard").map((c) => (c.args as { on: boolean }).on);
  return {
    win,
    doc,
    clock,
    page,
    deps,
    settings,
    draft,
    calls,
    refuse,
    logs,
    faults,
    stored,
    events,
    capture,
    byId,
    toggle,
    click,
    key,
    sent,
    guards,
    settle,
    requestClose: () => closeHandler?.(),
    async wired() {
      page.wire();
      // The window's close request as the boot answers it.
      await wireCloseGuard({
        state,
        window: {
          onCloseRequested: (handler) => {
            closeHandler = handler;
            return Promise.resolve(() => undefined);
          },
        },
        reportFault: (_e, source, metadata) => faults.push({ source, metadata }),
        settingsPage: page,
      });
      await settle();
      calls.length = 0;
      return this;
    },
  };
}
