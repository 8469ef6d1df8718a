// The contract's types at work: `npm run typecheck` compiles this file (it
// never runs). Every line under @ts-expect-error must be a type error, or the
// check fails; the lines above them show the right calls compile.

import { invoke, listen, once, pageEvents, type HostEvent } from "../../src/host/event";

export async function rightCalls(): Promise<void> {
  const keys = await invoke("get_dictation_keys");
  keys.hold satisfies string;
  (await invoke("load_settings")) satisfies string | null;
  (await invoke("clipboard_history_list"))[0]?.created_ms satisfies number | undefined;
  await invoke("set_pill_visual_state", { state: "menu", menuHeight: 120 });
  await invoke("set_pill_visual_state", { state: "idle", menuWidth: null });
  await listen("pill-notice", (e) => e.payload.linkLabel satisfies string | null | undefined);
  await once("device-error", (e) => e.payload.source satisfies string);
  const main = pageEvents("main");
  await main.emit("pill-level", 0.5);
  await main.emit("pill-queued");
  await main.emit("pill-state", "listening");
  const pill = pageEvents("pill");
  await pill.emitTo("main", "pill-set-mode", "yiddish");
  await pageEvents("clipboard").emit("clipboard-request-dictations", {});
}

export async function wrongCalls(): Promise<void> {
  const main = pageEvents("main");
  const pill = pageEvents("pill");
  // @ts-expect-error a command the contract does not list
  await invoke("set_hotkeys", { binding: "Ctrl+Alt" });
  // @ts-expect-error an argument of the wrong type
  await invoke("set_hotkey", { binding: 1 });
  // @ts-expect-error a missing argument
  await invoke("set_dictation_keys", { hold: "Ctrl+Alt" });
  // @ts-expect-error no arguments for a command that takes one
  await invoke("append_log");
  // @ts-expect-error arguments for a command that takes none
  await invoke("load_settings", { path: "settings.json" });
  // @ts-expect-error an argument key in the other case
  await invoke("set_pill_no_drag", { no_drag: true });
  // @ts-expect-error the result is a list of entries, not text
  (await invoke("clipboard_history_list")) satisfies string;
  // @ts-expect-error an event the contract does not list
  await listen("pill-levels", () => undefined);
  // @ts-expect-error a handler of another payload
  await listen("pill-level", (e: HostEvent<string>) => e.payload);
  // @ts-expect-error a payload of the wrong type
  await main.emit("pill-level", "loud");
  // @ts-expect-error a phase the pill does not know
  await main.emit("pill-state", "sleeping");
  // @ts-expect-error a payload missing
  await main.emit("pill-notice");
  // @ts-expect-error an event the pill window may not send
  await pill.emit("pill-level", 0.5);
  // @ts-expect-error not to another window either
  await pill.emitTo("clipboard", "clipboard-dictations", []);
  // @ts-expect-error an event only the backend sends
  await main.emit("hotkey-down", "hold");
  // @ts-expect-error a window that does not exist
  pageEvents("tray");
}
