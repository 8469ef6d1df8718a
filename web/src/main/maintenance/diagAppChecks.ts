// The checks of the program itself: that it can type, that a dictation key
// is on, and that it is up to date.

import { bindingInForce } from "../shared/definitions";
import type { CheckResult, DiagCallbacks, DiagDeps, Fix } from "./diagDeps";

export async function checkTyping(deps: Pick<DiagDeps, "callbacks">): Promise<CheckResult> {
  return (await deps.callbacks.testPaste())
    ? { status: "pass", detail: "Typing works. Mirevo can drop text at your cursor." }
    : { status: "fail", detail: "Mirevo couldn't type just now. If you were mid-dictation, finish it and check again." };
}

export function checkHotkey(deps: Pick<DiagDeps, "callbacks">): CheckResult {
  const { callbacks } = deps;
  const settings = callbacks.getSettings();
  const fix: Fix = { label: "Re-register key", run: () => callbacks.reRegisterHotkey() };
  const parts: string[] = [];
  if (settings.hold_enabled) parts.push(`Hold ${bindingInForce("hold", settings.hotkey)}`);
  if (settings.tap_enabled) parts.push(`Tap ${bindingInForce("toggle", settings.hotkey_toggle)}`);
  if (parts.length === 0) return { status: "fail", detail: "No dictation key is turned on. Turn one on in Settings.", fix };
  return {
    status: "pass",
    detail: `${parts.join(" · ")} is set. (We can't detect clashes with other apps from here.)`,
    fix,
  };
}

export async function checkVersion(deps: Pick<DiagDeps, "callbacks" | "reportFault">, knownVersion: string | null): Promise<CheckResult> {
  const { callbacks, reportFault } = deps;
  const version = knownVersion ?? (await callbacks.appVersion().catch(() => ""));
  let found: Awaited<ReturnType<DiagCallbacks["checkForUpdate"]>>;
  try {
    found = await callbacks.checkForUpdate();
  } catch (error) {
    reportFault(error, "desktop.diag.updateCheck");
    return {
      status: "warn",
      detail: version ? `Couldn't check for updates (you have ${version}).` : "Couldn't check for updates.",
    };
  }
  if (found.available) {
    const result: CheckResult = {
      status: "warn",
      detail: `Update available: ${found.version}. You have ${version || "this build"}.`,
    };
    if (callbacks.pendingUpdate() !== null) {
      result.fix = { label: "Install now", run: () => callbacks.installUpdate() };
    }
    return result;
  }
  return { status: "pass", detail: version ? `Up to date (${version}).` : "Up to date." };
}
