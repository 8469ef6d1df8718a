// Which backend commands take the backend from one settings object to
// another, in the order a Save sends them. The key bindings go first: they
// are the only ones the backend may refuse, and a refusal must leave the rest
// of the backend as it was.

import type { ArgsOf } from "../../host/event";
import { bindingInForce, type AppSettings } from "../shared/definitions";

/** The parts of the backend a Save can change, each by its own command. */
export type SaveGroup = "keys" | "pasteLast" | "autostart" | "exclusive" | "pill" | "apps";

export type SaveCommand =
  | { group: "keys"; name: "set_dictation_keys"; args: ArgsOf<"set_dictation_keys"> }
  | { group: "pasteLast"; name: "set_paste_last"; args: ArgsOf<"set_paste_last"> }
  | { group: "autostart"; name: "set_autostart"; args: ArgsOf<"set_autostart"> }
  | { group: "exclusive"; name: "set_exclusive_dictation"; args: ArgsOf<"set_exclusive_dictation"> }
  | { group: "pill"; name: "set_pill_hidden"; args: ArgsOf<"set_pill_hidden"> }
  | { group: "apps"; name: "set_dictation_app_disabled"; args: ArgsOf<"set_dictation_app_disabled"> };

/** What the backend was told since the settings were last committed, that the committed values may not match. */
export interface Unsettled {
  groups: Set<SaveGroup>;
  apps: Set<string>;
}

export function noneUnsettled(): Unsettled {
  return { groups: new Set(), apps: new Set() };
}

/**
 * The commands that bring the backend from `from` to `to`: every value that
 * differs, and every part listed in `unsettled` whether it differs or not.
 */
export function saveCommands(from: AppSettings, to: AppSettings, unsettled: Unsettled = noneUnsettled()): SaveCommand[] {
  const commands: SaveCommand[] = [];
  const must = (group: SaveGroup, changed: boolean) => changed || unsettled.groups.has(group);
  if (must("keys", from.hotkey !== to.hotkey || from.hotkey_toggle !== to.hotkey_toggle)) {
    commands.push({
      group: "keys",
      name: "set_dictation_keys",
      args: { hold: bindingInForce("hold", to.hotkey), toggle: bindingInForce("toggle", to.hotkey_toggle) },
    });
  }
  if (must("pasteLast", from.hotkey_paste_last !== to.hotkey_paste_last)) {
    commands.push({ group: "pasteLast", name: "set_paste_last", args: { binding: to.hotkey_paste_last } });
  }
  if (must("autostart", from.start_with_windows !== to.start_with_windows)) {
    commands.push({ group: "autostart", name: "set_autostart", args: { on: to.start_with_windows } });
  }
  if (must("exclusive", from.exclusive_dictation !== to.exclusive_dictation)) {
    commands.push({ group: "exclusive", name: "set_exclusive_dictation", args: { on: to.exclusive_dictation } });
  }
  if (must("pill", from.hide_bubble !== to.hide_bubble)) {
    commands.push({ group: "pill", name: "set_pill_hidden", args: { hidden: to.hide_bubble } });
  }
  const wanted = new Set(to.disabled_dictation_apps);
  const had = new Set(from.disabled_dictation_apps);
  const app = (id: string, disabled: boolean): SaveCommand => ({
    group: "apps",
    name: "set_dictation_app_disabled",
    args: { id, disabled },
  });
  const sent = new Set<string>();
  for (const id of to.disabled_dictation_apps) {
    if ((had.has(id) && !unsettled.apps.has(id)) || sent.has(id)) continue;
    sent.add(id);
    commands.push(app(id, true));
  }
  for (const id of [...from.disabled_dictation_apps, ...unsettled.apps]) {
    if (wanted.has(id) || sent.has(id)) continue;
    sent.add(id);
    commands.push(app(id, false));
  }
  return commands;
}

/** Notes a command the backend took, so that committed values are sent again for it later. */
export function markUnsettled(unsettled: Unsettled, command: SaveCommand): void {
  unsettled.groups.add(command.group);
  if (command.name === "set_dictation_app_disabled") unsettled.apps.add(command.args.id);
}
