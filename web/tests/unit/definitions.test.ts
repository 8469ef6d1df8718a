import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  addStyle,
  builtinStyles,
  deleteStyle,
  editStyle,
  engineErrorCode,
  engineErrorText,
  isBuiltinMode,
  modelForMode,
  normalizeSettings,
  normalizeTriggerPhrase,
  normalizeTriggers,
  refusalText,
  settingsDefaults,
} from "../../src/main/shared/definitions";

const canonicalKeys = [
  "default_mode",
  "asr_model",
  "transliteration_pref",
  "hotkey",
  "hotkey_toggle",
  "hotkey_paste_last",
  "hold_enabled",
  "tap_enabled",
  "update_auto_install",
  "start_with_windows",
  "exclusive_dictation",
  "hide_bubble",
  "app_disabled",
  "disabled_dictation_apps",
  "input_device_id",
  "warm_mic",
  "per_app_mode",
  "save_history",
  "save_recordings",
  "retention_days",
  "autocorrect",
  "live_preview",
  "ai_modes",
  "active_ai_mode_id",
  "triggers",
];

// The saved file is this text; a change here changes every user's settings.json.
const goldenDefaults = `{
  "default_mode": "yiddish_mixed",
  "asr_model": "Daruzar-Oradave-1.0-di2",
  "transliteration_pref": "hasidic",
  "hotkey": "Ctrl+Alt",
  "hotkey_toggle": "Ctrl+Win",
  "hotkey_paste_last": "",
  "hold_enabled": true,
  "tap_enabled": true,
  "update_auto_install": true,
  "start_with_windows": true,
  "exclusive_dictation": true,
  "hide_bubble": false,
  "app_disabled": false,
  "disabled_dictation_apps": [],
  "input_device_id": "",
  "warm_mic": true,
  "per_app_mode": {},
  "save_history": true,
  "save_recordings": true,
  "retention_days": 0,
  "autocorrect": "format",
  "live_preview": false,
  "ai_modes": [
    {
      "id": "casual",
      "name": "Casual",
      "instruction": "Keep it relaxed and conversational, the way you would text a friend.",
      "builtin": true
    },
    {
      "id": "formal",
      "name": "Formal",
      "instruction": "Make it polished and professional, suitable for business.",
      "builtin": true
    },
    {
      "id": "email",
      "name": "Business email",
      "instruction": "Format as a clear business email with a greeting and sign-off where appropriate.",
      "builtin": true
    },
    {
      "id": "shorter",
      "name": "Shorter",
      "instruction": "Say the same thing in fewer words, without losing meaning.",
      "builtin": true
    }
  ],
  "active_ai_mode_id": "",
  "triggers": []
}`;

describe("normalizeSettings", () => {
  test("nothing usable gives exactly the 25 defaults in canonical order", () => {
    for (const input of [undefined, null, 42, "text", [], {}, { unknown_key: 1 }]) {
      const settings = normalizeSettings(input);
      assert.deepEqual(Object.keys(settings), canonicalKeys, `keys for ${JSON.stringify(input)}`);
      assert.equal(JSON.stringify(settings, null, 2), goldenDefaults, `defaults for ${JSON.stringify(input)}`);
    }
  });

  test("the defaults table holds the same values, with disabled apps after exclusive dictation", () => {
    assert.deepEqual({ ...settingsDefaults }, normalizeSettings({}));
    const keys = Object.keys(settingsDefaults);
    assert.equal(keys[keys.indexOf("exclusive_dictation") + 1], "disabled_dictation_apps");
    assert.throws(() => {
      (settingsDefaults.ai_modes as { name: string }[])[0]!.name = "changed";
    });
  });

  test("a result can be changed without touching the defaults or the next result", () => {
    const first = normalizeSettings(null);
    first.ai_modes[0]!.name = "mine";
    first.disabled_dictation_apps.push("x");
    const second = normalizeSettings(null);
    assert.equal(second.ai_modes[0]!.name, "Casual");
    assert.deepEqual(second.disabled_dictation_apps, []);
  });

  test("every key keeps a good value and falls back on a bad one", () => {
    const custom40 = `custom_${"a".repeat(40)}`;
    const cases: [keyof ReturnType<typeof normalizeSettings>, unknown, unknown][] = [
      // key, stored, expected
      ["default_mode", "english", "english"],
      ["default_mode", custom40, custom40],
      ["default_mode", "custom_", "yiddish_mixed"],
      ["default_mode", "custom_Abc", "yiddish_mixed"],
      ["default_mode", `${custom40}a`, "yiddish_mixed"],
      ["default_mode", "constructor", "yiddish_mixed"],
      ["default_mode", "toString", "yiddish_mixed"],
      ["default_mode", 3, "yiddish_mixed"],
      ["asr_model", "Vuvizuv-Avir-1.0-er2", "Vuvizuv-Avir-1.0-er2"],
      ["asr_model", "yi-whisper-large-v3", "Daruzar-Oradave-1.0-di2"],
      ["asr_model", "hasOwnProperty", "Daruzar-Oradave-1.0-di2"],
      ["transliteration_pref", "academic", "academic"],
      ["transliteration_pref", "Academic", "hasidic"],
      ["hotkey", "   ", "Ctrl+Alt"],
      ["hotkey", " Ctrl+Shift ", " Ctrl+Shift "],
      ["hotkey", 17, "Ctrl+Alt"],
      ["hotkey_toggle", "", "Ctrl+Win"],
      ["hotkey_toggle", "F9", "F9"],
      ["hotkey_paste_last", "", ""],
      ["hotkey_paste_last", "Ctrl+Win+V", "Ctrl+Win+V"],
      ["hotkey_paste_last", 5, ""],
      ["hold_enabled", false, false],
      ["hold_enabled", "false", true],
      ["tap_enabled", 0, true],
      ["update_auto_install", null, true],
      ["start_with_windows", false, false],
      ["exclusive_dictation", "yes", true],
      ["hide_bubble", true, true],
      ["hide_bubble", 1, false],
      ["app_disabled", true, true],
      ["app_disabled", "true", false],
      ["disabled_dictation_apps", ["a", "", "a", 7, "b".repeat(65), " c ", "d".repeat(64)], ["a", "a", " c ", "d".repeat(64)]],
      ["disabled_dictation_apps", "a,b", []],
      ["input_device_id", "x".repeat(256), "x".repeat(256)],
      ["input_device_id", "x".repeat(257), ""],
      ["input_device_id", null, ""],
      ["warm_mic", false, false],
      ["per_app_mode", { "word.exe": "english", "x.exe": "nope", "y.exe": "custom_a1", "z.exe": 4 }, { "word.exe": "english", "y.exe": "custom_a1" }],
      ["per_app_mode", ["english"], {}],
      ["save_history", false, false],
      ["save_recordings", "no", true],
      ["retention_days", 365, 365],
      ["retention_days", 14, 0],
      ["retention_days", "30", 0],
      ["autocorrect", "rewrite", "rewrite"],
      ["autocorrect", "Rewrite", "format"],
      ["live_preview", true, true],
      ["triggers", "x", []],
    ];
    for (const [key, stored, expected] of cases) {
      assert.deepEqual(normalizeSettings({ [key]: stored })[key], expected, `${key} = ${JSON.stringify(stored)}`);
    }
  });

  test("a stored __proto__ key in the per-app modes stays a plain key", () => {
    const stored = JSON.parse('{"per_app_mode": {"__proto__": "english", "a.exe": "yiddish"}}') as unknown;
    const perApp = normalizeSettings(stored).per_app_mode;
    assert.deepEqual(Object.keys(perApp), ["__proto__", "a.exe"]);
    assert.equal(Object.getPrototypeOf(perApp), Object.prototype);
  });

  test("named styles are rebuilt: built-ins first and never replaced, own ones checked and trimmed", () => {
    const settings = normalizeSettings({
      ai_modes: [
        { id: "casual", name: "Hijacked", instruction: "x" },
        { id: "mine", name: "  Mine ", instruction: " Short and sweet. ", builtin: true },
        { id: "blank", name: "Blank", instruction: "   " },
        { id: "mine", name: "Second", instruction: "dup" },
        { id: "", name: "No id", instruction: "x" },
        "not a style",
        { id: "other", name: "Other", instruction: "Other one." },
      ],
      active_ai_mode_id: "blank",
    });
    assert.deepEqual(
      settings.ai_modes.map((m) => m.id),
      ["casual", "formal", "email", "shorter", "mine", "other"],
    );
    assert.equal(settings.ai_modes[0]!.name, "Casual");
    assert.deepEqual(settings.ai_modes[4], { id: "mine", name: "Mine", instruction: "Short and sweet." });
    assert.equal(settings.active_ai_mode_id, "", "a dropped style is not active");
    assert.equal(normalizeSettings({ ai_modes: settings.ai_modes, active_ai_mode_id: "mine" }).active_ai_mode_id, "mine");
    assert.equal(normalizeSettings({ active_ai_mode_id: "formal" }).active_ai_mode_id, "formal");
    assert.equal(normalizeSettings({ active_ai_mode_id: "f".repeat(65) }).active_ai_mode_id, "");
  });
});

describe("voice triggers", () => {
  test("phrases are normalised for comparison", () => {
    assert.equal(normalizeTriggerPhrase("  Good   Morning  Everyone.\u05F4 "), "good morning everyone");
    assert.equal(normalizeTriggerPhrase("Hi!!! there"), "hi!!! there");
    assert.equal(normalizeTriggerPhrase("...!?"), "");
  });

  test("the first 50 valid triggers stay; invalid ones and duplicates do not count", () => {
    const valid = Array.from({ length: 60 }, (_, i) => ({ phrase: ` phrase ${i} `, block: ` block ${i} ` }));
    const stored = [
      { phrase: "Phrase   0!", block: "duplicate of the first" },
      { phrase: "", block: "empty phrase" },
      { phrase: "no block", block: "  " },
      { phrase: "x".repeat(121), block: "too long phrase" },
      { phrase: "long block", block: "b".repeat(2001) },
      { phrase: 5, block: "not text" },
      null,
      ...valid,
    ];
    const triggers = normalizeTriggers(stored);
    assert.equal(triggers.length, 50);
    assert.deepEqual(triggers[0], { phrase: "Phrase   0!", block: "duplicate of the first" });
    assert.deepEqual(triggers[1], { phrase: "phrase 1", block: "block 1" });
    assert.deepEqual(triggers[49], { phrase: "phrase 49", block: "block 49" });
    assert.deepEqual(normalizeTriggers([{ phrase: "x".repeat(120), block: "b".repeat(2000) }]).length, 1);
  });
});

describe("engine errors and refusals", () => {
  test("the code is the text before the first colon, exact and case-sensitive", () => {
    const cases: [string, string][] = [
      ["NOT_ENTITLED: no tokens left", "NOT_ENTITLED"],
      ["  RATE_LIMITED  : slow down", "RATE_LIMITED"],
      ["ASR_TIMEOUT", "ASR_TIMEOUT"],
      ["LLM_OFF: a: b", "LLM_OFF"],
      ["not_entitled: no tokens left", "UNKNOWN"],
      ["something broke", "UNKNOWN"],
      ["constructor: x", "UNKNOWN"],
      ["", "UNKNOWN"],
    ];
    for (const [message, code] of cases) assert.equal(engineErrorCode(message), code, message);
  });

  test("every code has its user text, and unknown codes the UNKNOWN text", () => {
    const texts: [string, string][] = [
      ["ASR_TIMEOUT", "That took too long to transcribe. Try a shorter recording."],
      ["GPU_UNAVAILABLE", "The speech engine is unavailable right now. Please try again in a moment."],
      ["AUTH_EXPIRED", "Your session expired. Please sign in again."],
      ["NOT_ENTITLED", "Out of tokens. Top up to keep going."],
      ["RATE_LIMITED", "Too many requests right now, please wait a few seconds and try again."],
      ["LLM_FAILED", "The cleanup step failed, so the text may be rough."],
      [
        "LLM_OFF",
        "Translation is turned off right now. Try another mode, or ask your admin to turn the language model back on.",
      ],
      ["UNKNOWN", "Something went wrong. Please try again."],
      ["BOGUS", "Something went wrong. Please try again."],
    ];
    for (const [code, text] of texts) assert.equal(engineErrorText(code), text, code);
  });

  test("refusal reasons have their texts and nothing else does", () => {
    assert.equal(refusalText("disconnected"), "Reconnecting\u2026");
    assert.equal(refusalText("signed_out"), "You are signed out. Sign in to dictate.");
    assert.equal(refusalText("valueOf"), undefined);
    assert.equal(refusalText("busy"), undefined);
  });

  test("the stock model goes with English only", () => {
    assert.equal(modelForMode("english", "Vuvizuv-Avir-1.0-er2"), "yi-whisper-large-v3");
    assert.equal(modelForMode("yiddish", "Vuvizuv-Avir-1.0-er2"), "Vuvizuv-Avir-1.0-er2");
    assert.equal(modelForMode("custom_news", "Daruzar-Oradave-1.0-di2"), "Daruzar-Oradave-1.0-di2");
    assert.equal(isBuiltinMode("__proto__"), false);
  });
});

describe("style editing", () => {
  const mine = { id: "mine", name: "Mine", instruction: "Be brief." };
  const styles = [...builtinStyles.map((s) => ({ ...s })), mine];

  test("add checks completeness, then duplicates", () => {
    assert.deepEqual(addStyle(styles, { id: "new", name: "  ", instruction: "x" }), {
      error: "Give the style a name and say how it should write.",
    });
    assert.deepEqual(addStyle(styles, { id: "mine", name: "a", instruction: "b" }), { error: "That style already exists." });
    const added = addStyle(styles, { id: "new", name: " New ", instruction: " Do it. " });
    assert.ok("modes" in added);
    assert.deepEqual(added.modes.at(-1), { id: "new", name: "New", instruction: "Do it." });
    assert.equal(styles.length, 5, "the given list is not changed");
  });

  test("edit refuses missing and built-in styles before it looks at the new text", () => {
    assert.deepEqual(editStyle(styles, "gone", { name: "a", instruction: "b" }), { error: "That style is gone." });
    assert.deepEqual(editStyle(styles, "formal", { name: "", instruction: "" }), {
      error: "Built-in styles can't be edited.",
    });
    assert.deepEqual(editStyle(styles, "mine", { name: "a", instruction: " " }), {
      error: "Give the style a name and say how it should write.",
    });
    const edited = editStyle(styles, "mine", { name: " Renamed ", instruction: "New." });
    assert.ok("modes" in edited);
    assert.deepEqual(edited.modes[4], { id: "mine", name: "Renamed", instruction: "New." });
    assert.equal(styles[4], mine);
  });

  test("delete never removes a built-in", () => {
    assert.deepEqual(deleteStyle(styles, "formal"), styles);
    assert.deepEqual(
      deleteStyle(styles, "mine").map((s) => s.id),
      ["casual", "formal", "email", "shorter"],
    );
  });
});
