// The callbacks the Help and Diagnostics pages are started with: the settings
// in force, the engine's state and reconnect, the pages they open, the
// microphone's button and picker, the keys registered again, the test paste
// and the update flow.

import type { AppSettings } from "../shared/definitions";
import { byId } from "../shared/dom";
import type { BootController, BootEngine, BootUpdateFlow, PageCallbacks } from "./bootTypes";

export interface CallbackSources {
  document: Document;
  settings(): AppSettings;
  engine: BootEngine;
  controller: Pick<BootController, "testPaste">;
  updateFlow: BootUpdateFlow;
  version: Promise<string>;
  openTab(name: string): void;
  entitlementBlocked(): boolean;
  log(line: string): void;
  pushKeyBindings(settings: AppSettings): Promise<void>;
}

export function pageCallbacks(s: CallbackSources): PageCallbacks {
  const { document: doc, engine, controller } = s;
  return {
    getSettings: () => s.settings(),
    isEngineConnected: () => engine.isConnected(),
    appVersion: s.version,
    openTab: (name) => s.openTab(name),
    runCheckup: () => {
      s.openTab("diag");
      byId(doc, "diagRun")?.click();
    },
    reconnect: () => engine.connectEngine().catch(() => undefined),
    requestMicPermission: () => byId(doc, "micBtn")?.click(),
    engineWsUrl: () => engine.engineUrl(),
    entitlementBlocked: () => s.entitlementBlocked(),
    log: (line) => s.log(line),
    reRegisterHotkey: () => s.pushKeyBindings(s.settings()),
    openMicPicker: () => {
      s.openTab("settings");
      const picker = byId(doc, "micPickerBtn");
      if (picker && picker.getAttribute("aria-expanded") !== "true") picker.click();
    },
    testPaste: () => controller.testPaste(0),
    updateFlow: s.updateFlow,
  };
}
