// What a Save sends for the dictation programs and the key bindings, from the
// committed settings to the draft, with what an earlier failed Save had
// already told the backend.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { normalizeSettings, type AppSettings } from "../../src/main/shared/definitions";
import { DEFAULT_TAP_BINDING } from "../../src/main/settings/keyCapture";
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
  test("an empty tap binding goes to the backend as the default, never as an empty text", () => {
    const committed = { ...base, hotkey_toggle: "" };
    for (const [from, to, unsettled] of [
      [base, { ...base, hotkey: "F9", hotkey_toggle: "" }, noneUnsettled()],
      [base, committed, noneUnsettled()],
      [committed, committed, { groups: new Set(["keys" as const]), apps: new Set<string>() }],
    ] as const) {
      const keys = saveCommands(from, to, unsettled).filter((c) => c.name === "set_dictation_keys");
      assert.deepEqual(
        keys.map((c) => c.args.toggle),
        [DEFAULT_TAP_BINDING],
      );
    }
  });
});
