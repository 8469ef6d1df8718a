// The Settings page in jsdom with the elements it uses, a backend that records
// the commands it is sent (and refuses the ones a test names), and a clock
// the test moves by hand.

import { JSDOM } from "jsdom";
import { normalizeSettings, type AppSettings } from "../../../src/main/definitions";
import { builtinRoster } from "../../../src/main/modeRoster";
import { SettingsPage, type PageInvoke, type SettingsPageDeps } from "../../../src/main/settingsPage";
import { FakeClock, settle } from "./fakeClock";

const picker = (id: string) =>
  `<div id="${id}"><button id="${id}Btn"></button><span id="${id}Value"></span><div id="${id}List" hidden></div></div>`;

export const settingsMarkup = `
<section data-sec="home"><div id="offBanner" hidden></div><button id="offEnableBtn"></button><div id="consentNote"></div></section>
<section data-sec="archive">
  <input type="checkbox" id="saveHistoryChk"><div id="saveRecordingsRow"><input type="checkbox" id="saveRecordingsChk"></div>
  <div id="retentionRow"><select id="retentionSelect"></select></div><span id="retentionMsg"></span><p id="retentionNote"></p>
</section>
<section data-sec="settings">
  ${picker("defaultModePicker")}
  <button id="pinSettingBtn">Pin Mirevo</button><span id="pinSettingMsg"></span>
  <input type="checkbox" id="holdEnabled"><span id="hotkeyLabel">Ctrl+Alt</span><button id="hotkeyBtn">Change</button><span id="hotkeyMsg"></span>
  <input type="checkbox" id="tapEnabled"><span id="toggleLabel">Ctrl+Win</span><button id="toggleBtn">Change</button><span id="toggleMsg"></span>
  <input type="checkbox" id="pasteLastEnabled"><span id="pasteLastLabel"></span><span id="pasteLastMsg"></span>
  ${picker("micPicker")}<button id="micDeviceRefresh"></button><span id="micDeviceMsg"></span>
  <input type="checkbox" id="warmMic"><span id="warmMicMsg"></span>
  <input type="checkbox" id="autoUpdate"><span id="autoUpdateMsg"></span>
  <input type="checkbox" id="autocorrectOn"><div id="autocorrectLevels"></div>
  ${picker("stylePicker")}<button id="stylesNew"></button><button id="stylesManage"></button>
  <div id="stylesManager" hidden><div id="modesList"></div><input id="modeName"><textarea id="modeInstruction"></textarea>
    <button id="modeAdd"></button><button id="modeCancelEdit"></button><span id="modeMsg"></span></div>
  <input type="checkbox" id="autostartChk"><div id="dictAppsList"></div>
  <button id="pillHideBtn"></button><button id="pillResetBtn"></button>
  <input type="checkbox" id="trainingConsentChk"><p id="trainingConsentNote"></p>
  <button id="appPowerBtn"></button>
</section>
<button id="settingsSave" hidden disabled></button>
<div id="unsavedModal" hidden><button id="unsavedSave"></button><button id="unsavedDiscard"></button><button id="unsavedCancel"></button></div>
<div id="disableModal" hidden><div class="box"><button id="disableConfirm"></button><button id="disableBack"></button></div></div>`;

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
  const dom = new JSDOM(options.markup ?? settingsMarkup);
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
  let autostartHandler: ((on: boolean) => void) | null = null;
  const capture = { capturingKeys: false };
  const deps: SettingsPageDeps = {
    document: doc,
    window: win,
    settings,
    draft,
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
    onCloseRequested: (handler) => {
      closeHandler = handler;
      return Promise.resolve(() => undefined);
    },
    hideWindow: () => done(() => events.push("hide")),
    onAutostartToggled: (handler) => {
      autostartHandler = handler;
      return Promise.resolve(() => undefined);
    },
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
    trayAutostart: (on: boolean) => autostartHandler?.(on),
    async wired() {
      await page.wire();
      await settle();
      calls.length = 0;
      return this;
    },
  };
}
