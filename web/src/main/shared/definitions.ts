// The main page's fixed vocabularies and the settings object. Everything here
// is a constant or a pure function: every other module of the main page reads
// its modes, models, user texts and settings rules from this one place.

import { buildSettings } from "../../build-settings";

// ---------------------------------------------------------------------------
// Output modes

export type AsrLanguage = "yiddish" | "english";
export type GeminiMode = "yiddish" | "mixed" | "english";

export interface OutputMode {
  readonly id: string;
  readonly label: string;
  readonly description: string;
  readonly asrLanguage: AsrLanguage;
  readonly geminiMode: GeminiMode;
  readonly usesYiddishModel: boolean;
}

export const builtinModes: readonly OutputMode[] = Object.freeze([
  Object.freeze({
    id: "yiddish",
    label: "Yiddish \u2192 Yiddish",
    description: "Speak Yiddish, get Hebrew-script Yiddish exactly as spoken.",
    asrLanguage: "yiddish",
    geminiMode: "yiddish",
    usesYiddishModel: true,
  }),
  Object.freeze({
    id: "yiddish_mixed",
    label: "Yiddish + English",
    description:
      "Speak the natural mix. Yiddish comes out in Hebrew letters, English words in Latin letters.",
    asrLanguage: "yiddish",
    geminiMode: "mixed",
    usesYiddishModel: true,
  }),
  Object.freeze({
    id: "yiddish_to_english",
    label: "Yiddish \u2192 English",
    description: "Speak Yiddish, get English text, translated for you.",
    asrLanguage: "yiddish",
    geminiMode: "english",
    usesYiddishModel: true,
  }),
  Object.freeze({
    id: "english",
    label: "English",
    description: "Speak English, get English. Takes over automatically when English is detected.",
    asrLanguage: "english",
    geminiMode: "english",
    usesYiddishModel: false,
  }),
] satisfies OutputMode[]);

export const defaultModeId = "yiddish_mixed";

/** Ids of the modes the server defines beside the built-ins. */
export const customModePattern = /^custom_[a-z0-9_]{1,40}$/;

// Keyed lookups go through own properties only, so that "constructor" or
// "__proto__" never pass for a mode, model or code.
function ownLookup<T>(table: Readonly<Record<string, T>>, key: unknown): T | undefined {
  if (typeof key !== "string" || !Object.prototype.hasOwnProperty.call(table, key)) return undefined;
  return table[key];
}

const modesById: Readonly<Record<string, OutputMode>> = Object.freeze(
  Object.fromEntries(builtinModes.map((m) => [m.id, m])),
);

export function builtinMode(id: unknown): OutputMode | undefined {
  return ownLookup(modesById, id);
}

export function isBuiltinMode(id: unknown): boolean {
  return builtinMode(id) !== undefined;
}

/** A mode id the settings may hold: a built-in one or a well-formed custom one. */
export function isValidModeId(id: unknown): id is string {
  return typeof id === "string" && (isBuiltinMode(id) || customModePattern.test(id));
}

// ---------------------------------------------------------------------------
// Speech models

export interface SpeechModel {
  readonly id: string;
  readonly label: string;
  readonly yiddish: boolean;
  readonly purpose: string;
}

export const speechModels: readonly SpeechModel[] = Object.freeze([
  Object.freeze({ id: "Vuvizuv-Avir-1.0-er2", label: "Yiddish Full", yiddish: true, purpose: "" }),
  Object.freeze({ id: "Daruzar-Oradave-1.0-di2", label: "Yiddish Natural", yiddish: true, purpose: "" }),
  Object.freeze({ id: "yi-whisper-large-v3", label: "English (stock)", yiddish: false, purpose: "" }),
]);

export const defaultAsrModel = "Daruzar-Oradave-1.0-di2";
/** Sent for every mode that does not use the user's Yiddish model. */
export const stockModelId = "yi-whisper-large-v3";

const modelsById: Readonly<Record<string, SpeechModel>> = Object.freeze(
  Object.fromEntries(speechModels.map((m) => [m.id, m])),
);

export function speechModel(id: unknown): SpeechModel | undefined {
  return ownLookup(modelsById, id);
}

export function isYiddishModel(id: unknown): id is string {
  return speechModel(id)?.yiddish === true;
}

export function modelForMode(modeId: string, asrModel: string): string {
  const mode = builtinMode(modeId);
  return mode && !mode.usesYiddishModel ? stockModelId : asrModel;
}

// ---------------------------------------------------------------------------
// Engine errors, refusals and microphone failures

export const engineErrorCodes = [
  "ASR_TIMEOUT",
  "GPU_UNAVAILABLE",
  "AUTH_EXPIRED",
  "NOT_ENTITLED",
  "RATE_LIMITED",
  "LLM_FAILED",
  "LLM_OFF",
  "UNKNOWN",
] as const;
export type EngineErrorCode = (typeof engineErrorCodes)[number];

/** Also the text of the out-of-tokens block and notice. */
export const outOfTokensText = "Out of tokens. Top up to keep going.";

const engineErrorTexts: Readonly<Record<EngineErrorCode, string>> = Object.freeze({
  ASR_TIMEOUT: "That took too long to transcribe. Try a shorter recording.",
  GPU_UNAVAILABLE: "The speech engine is unavailable right now. Please try again in a moment.",
  AUTH_EXPIRED: "Your session expired. Please sign in again.",
  NOT_ENTITLED: outOfTokensText,
  RATE_LIMITED: "Too many requests right now, please wait a few seconds and try again.",
  LLM_FAILED: "The cleanup step failed, so the text may be rough.",
  LLM_OFF:
    "Translation is turned off right now. Try another mode, or ask your admin to turn the language model back on.",
  UNKNOWN: "Something went wrong. Please try again.",
});

/** The code an engine message starts with ("CODE: details"), or UNKNOWN. */
export function engineErrorCode(message: string): EngineErrorCode {
  const text = String(message);
  const colon = text.indexOf(":");
  const head = (colon < 0 ? text : text.slice(0, colon)).trim();
  return ownLookup(engineErrorTexts, head) !== undefined ? (head as EngineErrorCode) : "UNKNOWN";
}

export function engineErrorText(code: string): string {
  return ownLookup(engineErrorTexts, code) ?? engineErrorTexts.UNKNOWN;
}

export type RefusalReason = "signed_out" | "session_expired" | "engine_off" | "disconnected" | "engine_down";

export const engineDownText =
  "The engine is having a brief issue. We have been notified, please try again in a few minutes.";

const refusalTexts: Readonly<Record<RefusalReason, string>> = Object.freeze({
  signed_out: "You are signed out. Sign in to dictate.",
  session_expired: "Your session expired. Please sign in again.",
  engine_off: "The live engine is turned off.",
  disconnected: "Reconnecting\u2026",
  engine_down: engineDownText,
});

/** The text of a refused press; other reasons have none. */
export function refusalText(reason: string): string | undefined {
  return ownLookup(refusalTexts, reason);
}

export type MicErrorKind = "no_device" | "permission_blocked" | "device_gone" | "cant_open" | "loopback_only";

const micErrorTexts: Readonly<Record<MicErrorKind, string>> = Object.freeze({
  no_device: "No microphone found. Plug one in, or enable one in Windows sound settings, then try again.",
  permission_blocked: "Microphone access is blocked. Allow it, then try again.",
  device_gone: "The microphone you chose isn't connected. Pick another in Settings.",
  cant_open: "Your microphone couldn't open. Another app may be using it.",
  loopback_only:
    "No real microphone found. Only 'Stereo Mix' is available, and it records your computer's sound, not your voice. Plug in a mic.",
});

export function micErrorText(kind: MicErrorKind): string {
  return micErrorTexts[kind];
}

// ---------------------------------------------------------------------------
// Voice triggers and named styles

export interface VoiceTrigger {
  phrase: string;
  block: string;
}

export const triggerLimits = Object.freeze({ maxTriggers: 50, maxPhraseChars: 120, maxBlockChars: 2000 });

export interface AiMode {
  id: string;
  name: string;
  instruction: string;
  builtin?: true;
}

export const builtinStyles: readonly Readonly<AiMode>[] = Object.freeze([
  Object.freeze({
    id: "casual",
    name: "Casual",
    instruction: "Keep it relaxed and conversational, the way you would text a friend.",
    builtin: true as const,
  }),
  Object.freeze({
    id: "formal",
    name: "Formal",
    instruction: "Make it polished and professional, suitable for business.",
    builtin: true as const,
  }),
  Object.freeze({
    id: "email",
    name: "Business email",
    instruction: "Format as a clear business email with a greeting and sign-off where appropriate.",
    builtin: true as const,
  }),
  Object.freeze({
    id: "shorter",
    name: "Shorter",
    instruction: "Say the same thing in fewer words, without losing meaning.",
    builtin: true as const,
  }),
]);

const builtinStyleIds: ReadonlySet<string> = new Set(builtinStyles.map((s) => s.id));

export function isBuiltinStyle(style: unknown): boolean {
  return isObject(style) && style["builtin"] === true;
}

// ---------------------------------------------------------------------------
// Retention, autocorrect, usage meters

export const retentionChoices: readonly { readonly days: number; readonly label: string }[] = Object.freeze([
  Object.freeze({ days: 7, label: "7 days" }),
  Object.freeze({ days: 30, label: "30 days" }),
  Object.freeze({ days: 90, label: "90 days" }),
  Object.freeze({ days: 365, label: "1 year" }),
  Object.freeze({ days: 0, label: "Keep forever" }),
]);

export function isRetentionChoice(days: unknown): days is number {
  return typeof days === "number" && retentionChoices.some((c) => c.days === days);
}

export const autocorrectLevels = ["off", "grammar", "format", "rewrite"] as const;
export type AutocorrectLevel = (typeof autocorrectLevels)[number];

export const autocorrectLevelInfo: readonly {
  readonly level: Exclude<AutocorrectLevel, "off">;
  readonly label: string;
  readonly description: string;
}[] = Object.freeze([
  Object.freeze({ level: "grammar", label: "Grammar only", description: "Fix errors, leave the words as spoken." }),
  Object.freeze({
    level: "format",
    label: "Format",
    description: "Add punctuation, break into sentences and paragraphs where it helps.",
  }),
  Object.freeze({
    level: "rewrite",
    label: "Rewrite the style",
    description: "Change how it reads, or apply one of your custom styles.",
  }),
] as const);

function isAutocorrectLevel(value: unknown): value is AutocorrectLevel {
  return typeof value === "string" && (autocorrectLevels as readonly string[]).includes(value);
}

export function autocorrectOrDefault(level: string): string {
  return level !== "" && level !== "off" ? level : "format";
}

const meterLabels: Readonly<Record<string, string>> = Object.freeze({
  dictation: "Dictations",
  dictation_words: "Dictation words",
  token: "Tokens",
  transcription_seconds: "File transcription (seconds)",
  gpt_messages: "Yiddish AI messages",
});

export function meterLabel(name: string): string {
  return ownLookup(meterLabels, name) ?? name;
}

/** Offered when the user turns the paste-last key on without a binding. */
export const pasteLastDefaultBinding = "Ctrl+Win+V";

/** The two dictation keys: hold to talk, and tap (toggle) to start and stop. */
export type DictationKey = "hold" | "toggle";

/** Each dictation key's binding while none is set (config/shared.json, which the backend reads too). */
export const defaultBindings: Readonly<Record<DictationKey, string>> = buildSettings.defaultBindings;

/**
 * The binding in force for a dictation key: a blank one (empty or white space
 * only) means the key's default, as the backend takes it. Every binding the
 * pages show, check or send goes through here.
 */
export function bindingInForce(key: DictationKey, binding: string): string {
  return binding.trim() === "" ? defaultBindings[key] : binding;
}

// ---------------------------------------------------------------------------
// The settings object

export interface AppSettings {
  default_mode: string;
  asr_model: string;
  transliteration_pref: string;
  hotkey: string;
  hotkey_toggle: string;
  hotkey_paste_last: string;
  hold_enabled: boolean;
  tap_enabled: boolean;
  update_auto_install: boolean;
  start_with_windows: boolean;
  exclusive_dictation: boolean;
  hide_bubble: boolean;
  app_disabled: boolean;
  disabled_dictation_apps: string[];
  input_device_id: string;
  warm_mic: boolean;
  per_app_mode: Record<string, string>;
  save_history: boolean;
  save_recordings: boolean;
  retention_days: number;
  autocorrect: string;
  live_preview: boolean;
  ai_modes: AiMode[];
  active_ai_mode_id: string;
  triggers: VoiceTrigger[];
}

function builtinStyleCopies(): AiMode[] {
  return builtinStyles.map((s) => ({ ...s }));
}

function deepFreeze<T>(value: T): T {
  if (typeof value === "object" && value !== null) {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
}

// The same defaults as normalizeSettings gives, in this table's own order
// (disabled_dictation_apps right after exclusive_dictation).
export const settingsDefaults: Readonly<AppSettings> = deepFreeze({
  default_mode: defaultModeId,
  asr_model: defaultAsrModel,
  transliteration_pref: "hasidic",
  hotkey: defaultBindings.hold,
  hotkey_toggle: defaultBindings.toggle,
  hotkey_paste_last: "",
  hold_enabled: true,
  tap_enabled: true,
  update_auto_install: true,
  start_with_windows: true,
  exclusive_dictation: true,
  disabled_dictation_apps: [],
  hide_bubble: false,
  app_disabled: false,
  input_device_id: "",
  warm_mic: true,
  per_app_mode: {},
  save_history: true,
  save_recordings: true,
  retention_days: 0,
  autocorrect: "format",
  live_preview: false,
  ai_modes: builtinStyleCopies(),
  active_ai_mode_id: "",
  triggers: [],
});

type JsonObject = Record<string, unknown>;

function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function own(obj: JsonObject, key: string): unknown {
  return Object.prototype.hasOwnProperty.call(obj, key) ? obj[key] : undefined;
}

function isNonBlankText(value: unknown): value is string {
  return typeof value === "string" && value.trim() !== "";
}

function boolOr(value: unknown, fallback: boolean): boolean {
  return typeof value === "boolean" ? value : fallback;
}

export function normalizeSettings(value?: unknown): AppSettings {
  const stored: JsonObject = isObject(value) ? value : {};
  const d = settingsDefaults;
  const get = (key: keyof AppSettings): unknown => own(stored, key);

  const defaultMode = get("default_mode");
  const asrModel = get("asr_model");
  const translit = get("transliteration_pref");
  const pasteLast = get("hotkey_paste_last");
  const deviceId = get("input_device_id");
  const retention = get("retention_days");
  const autocorrect = get("autocorrect");
  const aiModes = normalizeAiModes(get("ai_modes"));

  const activeCandidate = get("active_ai_mode_id");
  let activeAiModeId =
    typeof activeCandidate === "string" && activeCandidate.length <= 64 ? activeCandidate : "";
  if (activeAiModeId !== "" && !aiModes.some((m) => m.id === activeAiModeId)) activeAiModeId = "";

  const hotkey = get("hotkey");
  const hotkeyToggle = get("hotkey_toggle");

  return {
    default_mode: isValidModeId(defaultMode) ? defaultMode : d.default_mode,
    asr_model: isYiddishModel(asrModel) ? asrModel : d.asr_model,
    transliteration_pref: translit === "hasidic" || translit === "academic" ? translit : d.transliteration_pref,
    hotkey: isNonBlankText(hotkey) ? hotkey : d.hotkey,
    hotkey_toggle: isNonBlankText(hotkeyToggle) ? hotkeyToggle : d.hotkey_toggle,
    hotkey_paste_last: typeof pasteLast === "string" ? pasteLast : d.hotkey_paste_last,
    hold_enabled: boolOr(get("hold_enabled"), d.hold_enabled),
    tap_enabled: boolOr(get("tap_enabled"), d.tap_enabled),
    update_auto_install: boolOr(get("update_auto_install"), d.update_auto_install),
    start_with_windows: boolOr(get("start_with_windows"), d.start_with_windows),
    exclusive_dictation: boolOr(get("exclusive_dictation"), d.exclusive_dictation),
    hide_bubble: boolOr(get("hide_bubble"), d.hide_bubble),
    app_disabled: boolOr(get("app_disabled"), d.app_disabled),
    disabled_dictation_apps: normalizeDisabledApps(get("disabled_dictation_apps")),
    input_device_id: typeof deviceId === "string" && deviceId.length <= 256 ? deviceId : d.input_device_id,
    warm_mic: boolOr(get("warm_mic"), d.warm_mic),
    per_app_mode: normalizePerAppMode(get("per_app_mode")),
    save_history: boolOr(get("save_history"), d.save_history),
    save_recordings: boolOr(get("save_recordings"), d.save_recordings),
    retention_days: isRetentionChoice(retention) ? retention : d.retention_days,
    autocorrect: isAutocorrectLevel(autocorrect) ? autocorrect : d.autocorrect,
    live_preview: boolOr(get("live_preview"), d.live_preview),
    ai_modes: aiModes,
    active_ai_mode_id: activeAiModeId,
    triggers: normalizeTriggers(get("triggers")),
  };
}

/**
 * Whether Mirevo may take the user's other dictation programs away now
 * (exclusive dictation, the programs switched off): only on a device whose
 * setup was applied, and never while Mirevo is paused, when they are the
 * user's to use. The boot, the sign-in and Get started all ask this.
 */
export function mayTakeDictationApps(settings: Pick<AppSettings, "app_disabled">, deviceSetupDone: boolean): boolean {
  return deviceSetupDone && !settings.app_disabled;
}

function normalizeDisabledApps(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value.filter((id): id is string => typeof id === "string" && id.length >= 1 && id.length <= 64);
}

export function normalizePerAppMode(value: unknown): Record<string, string> {
  if (!isObject(value)) return {};
  // fromEntries defines own properties, so a stored "__proto__" key stays a plain key.
  return Object.fromEntries(Object.entries(value).filter((entry): entry is [string, string] => isValidModeId(entry[1])));
}

export function normalizeAiModes(value: unknown): AiMode[] {
  const result = builtinStyleCopies();
  if (!Array.isArray(value)) return result;
  const seen = new Set(builtinStyleIds);
  for (const item of value) {
    if (!isObject(item)) continue;
    const id = own(item, "id");
    const name = own(item, "name");
    const instruction = own(item, "instruction");
    if (typeof id !== "string" || id === "" || seen.has(id)) continue;
    if (!isNonBlankText(name) || !isNonBlankText(instruction)) continue;
    seen.add(id);
    result.push({ id, name: name.trim(), instruction: instruction.trim() });
  }
  return result;
}

// One trailing run of sentence marks, gershayim, geresh, ellipsis or sof pasuq.
const trailingPunctuation = /[.,!?;:"'\u05F4\u05F3\u2026\u05C3]+$/;

export function normalizeTriggerPhrase(text: string): string {
  return text.trim().replace(trailingPunctuation, "").replace(/\s+/g, " ").toLowerCase().trim();
}

export function normalizeTriggers(value: unknown): VoiceTrigger[] {
  if (!Array.isArray(value)) return [];
  const kept: VoiceTrigger[] = [];
  const phrases = new Set<string>();
  for (const item of value) {
    if (kept.length >= triggerLimits.maxTriggers) break;
    if (!isObject(item)) continue;
    const phrase = own(item, "phrase");
    const block = own(item, "block");
    if (typeof phrase !== "string" || typeof block !== "string") continue;
    const trimmedPhrase = phrase.trim();
    const trimmedBlock = block.trim();
    const normalized = normalizeTriggerPhrase(phrase);
    if (trimmedBlock === "" || normalized === "") continue;
    if (trimmedPhrase.length > triggerLimits.maxPhraseChars) continue;
    if (trimmedBlock.length > triggerLimits.maxBlockChars) continue;
    if (phrases.has(normalized)) continue;
    phrases.add(normalized);
    kept.push({ phrase: trimmedPhrase, block: trimmedBlock });
  }
  return kept;
}

// ---------------------------------------------------------------------------
// Editing named styles

export type StyleEdit = { modes: AiMode[] } | { error: string };

const styleIncompleteText = "Give the style a name and say how it should write.";

export function addStyle(
  styles: readonly AiMode[],
  style: { id: string; name: string; instruction: string },
): StyleEdit {
  const name = style.name.trim();
  const instruction = style.instruction.trim();
  if (name === "" || instruction === "") return { error: styleIncompleteText };
  if (styles.some((s) => s.id === style.id)) return { error: "That style already exists." };
  return { modes: [...styles, { id: style.id, name, instruction }] };
}

export function editStyle(
  styles: readonly AiMode[],
  id: string,
  change: { name: string; instruction: string },
): StyleEdit {
  const index = styles.findIndex((s) => s.id === id);
  const current = styles[index];
  if (!current) return { error: "That style is gone." };
  if (isBuiltinStyle(current)) return { error: "Built-in styles can't be edited." };
  const name = change.name.trim();
  const instruction = change.instruction.trim();
  if (name === "" || instruction === "") return { error: styleIncompleteText };
  const modes = [...styles];
  modes[index] = { id, name, instruction };
  return { modes };
}

export function deleteStyle(styles: readonly AiMode[], id: string): AiMode[] {
  return styles.filter((s) => s.id !== id || isBuiltinStyle(s));
}
