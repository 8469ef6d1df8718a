// What a Save sends for the dictation programs and the key bindings, from the
// committed settings to the draft, with what an earlier failed Save had
// already told the backend.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { defaultBindings, normalizeSettings, type AppSettings } from "../../src/main/shared/definitions";
import { markUnsettled, noneUnsettled, saveCommands, type Unsettled } from "../../src/main/settings/settingsSave";

const base = normalizeSettings({});
const apps = (...ids: string[]): AppSettings => ({ ...base, disabled_dictation_apps: ids });

/** The unsettled parts a failed Save leaves after sending `sent`. */
function afterFailedSave(from: AppSettings, sent: AppSettings): Unsettled {
  const unsettled = noneUnsettled();
  for (const command of saveCommands(from, sent)) markUnsettled(unsettled, command);
  return unsettled;
}

describe("dictation programs after a failed Save", () => {
  // Each row: the committed list of disabled programs, the list the failed
  // Save sent, the draft of the next Save, and the commands it must send.
  const cases: { name: string; committed: string[]; failed: string[]; draft: string[]; want: [string, boolean][] }[] = [
    {
      name: "disabled by the failed Save, then dropped from the draft: enabled again",
      committed: [],
      failed: ["wispr"],
      draft: [],
      want: [["wispr", false]],
    },
    {
      name: "enabled by the failed Save and still wanted enabled: one command, not two",
      committed: ["wispr"],
      failed: [],
      draft: [],
      want: [["wispr", false]],
    },
    {
      name: "enabled by the failed Save, then wanted disabled again: disabled once",
      committed: ["wispr"],
      failed: [],
      draft: ["wispr", "wispr"],
      want: [["wispr", true]],
    },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const committed = apps(...c.committed);
      const unsettled = afterFailedSave(committed, apps(...c.failed));
      const sent = saveCommands(committed, apps(...c.draft), unsettled);
      assert.deepEqual(
        sent.map((s) => (s.name === "set_dictation_app_disabled" ? [s.args.id, s.args.disabled] : [s.name, null])),
        c.want,
      );
    });
  }
});

describe("the key bindings", () => {
  test("a blank hold or tap binding goes to the backend as its default, never as a blank text", () => {
    const blank = { ...base, hotkey: " ", hotkey_toggle: "" };
    const keysUnsettled = { groups: new Set(["keys" as const]), apps: new Set<string>() };
    for (const [from, to, unsettled, sent] of [
      [base, { ...base, hotkey: "F9", hotkey_toggle: "" }, noneUnsettled(), { hold: "F9", toggle: defaultBindings.toggle }],
      [base, { ...base, hotkey: "\t", hotkey_toggle: "Alt+Q" }, noneUnsettled(), { hold: defaultBindings.hold, toggle: "Alt+Q" }],
      [base, blank, noneUnsettled(), defaultBindings],
      [blank, blank, keysUnsettled, defaultBindings],
    ] as const) {
      const keys = saveCommands(from, to, unsettled).filter((c) => c.name === "set_dictation_keys");
      assert.deepEqual(
        keys.map((c) => c.args),
        [sent],
      );
    }
  });
});
