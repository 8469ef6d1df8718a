// The small rules between the engine's text and the keystrokes in the user's
// application: Latin runs inside Yiddish are wrapped in bidirectional isolates
// so a mixed line keeps its order in right-to-left fields; text typed while
// the user still speaks is taken only in order, only for its session and only
// while it stays in one script; the final is compared with what was typed so
// only the rest is typed; a dictation that is exactly a trigger phrase becomes
// its block; and the last typed dictation is kept for the paste-last key.

import { normalizeTriggerPhrase, type VoiceTrigger } from "../shared/definitions";

const hebrewScript = /[\u0590-\u05FF\uFB1D-\uFB4F]/;
const latinLetter = /[A-Za-z]/;

// Begins with a letter or digit, goes on over the run's punctuation and ends
// with a letter, a digit or ")"; a single letter or digit is a run.
const latinRun = /[A-Za-z0-9](?:[A-Za-z0-9 '\u2019.,:;\-_/@#&()!?%$]*[A-Za-z0-9)])?/g;

export function isMixedScript(text: string): boolean {
  return hebrewScript.test(text) && latinLetter.test(text);
}

function wrapLatinRuns(text: string): string {
  return text.replace(latinRun, (run) => `\u2066${run}\u2069`);
}

export function isolateLatinRuns(text: string): string {
  return isMixedScript(text) ? wrapLatinRuns(text) : text;
}

/**
 * The typed form of `rest`, the part of `final` left to type after the
 * streamed text: its Latin runs isolated whenever the whole final is mixed,
 * as the final typed at once would have them. The rest alone is often in one
 * script (a Latin name after streamed Yiddish), which `isolateLatinRuns`
 * would leave bare, out of order in a right-to-left field.
 */
export function isolateRemainder(final: string, rest: string): string {
  return isMixedScript(final) ? wrapLatinRuns(rest) : rest;
}

export interface StreamedPiece {
  sessionId: string;
  seq: number;
}

/** A live-text update is shown only for the session waiting for its final, in order. */
export function acceptDelta(streamingSessionId: string | null, lastSeq: number, delta: StreamedPiece): boolean {
  return streamingSessionId !== null && delta.sessionId === streamingSessionId && delta.seq > lastSeq;
}

/** A streamed piece is typed only for its session, in order, and only when it is in one script. */
export function acceptAppend(
  appendSessionId: string | null,
  lastSeq: number,
  piece: StreamedPiece & { text: string },
): boolean {
  if (appendSessionId === null || piece.sessionId !== appendSessionId || !(piece.seq > lastSeq)) return false;
  return !isMixedScript(piece.text);
}

/**
 * What is left to type of the final once `streamed` was typed: all of it when
 * nothing was streamed, the empty text when it adds nothing, the rest when it
 * goes on from the streamed text, and null when it diverged from it.
 */
export function streamedRemainder(streamed: string, final: string): string | null {
  if (streamed === "") return final;
  if (final === streamed) return "";
  if (final.startsWith(streamed)) return final.slice(streamed.length);
  return null;
}

/** The first trigger whose phrase is the whole dictation, once both are normalised. */
export function matchTrigger(text: string, triggers: readonly VoiceTrigger[]): VoiceTrigger | null {
  const said = normalizeTriggerPhrase(text);
  if (said === "") return null;
  return triggers.find((t) => normalizeTriggerPhrase(t.phrase) === said) ?? null;
}

export type TriggerCheck = { error: string } | { warning: string } | Record<string, never>;

export function checkNewTrigger(phrase: string, block: string, triggers: readonly VoiceTrigger[]): TriggerCheck {
  const normalized = normalizeTriggerPhrase(phrase);
  if (normalized === "") return { error: "Say what the trigger phrase is first." };
  if (block.trim() === "") return { error: "Add the text it should type for you." };
  if (triggers.some((t) => normalizeTriggerPhrase(t.phrase) === normalized)) {
    return { error: "That phrase is already a trigger, remove the old one first." };
  }
  if (normalized.split(" ").length < 2) {
    return {
      warning:
        "One-word phrases are easy to say by accident. It only fires when the word is the whole dictation, but two words are safer.",
    };
  }
  return {};
}

// ---------------------------------------------------------------------------
// The device's voice triggers

export const deviceTriggersKey = "lm-voice-triggers";

type KeyValueStore = Pick<Storage, "getItem" | "setItem">;

function isTrigger(value: unknown): value is VoiceTrigger {
  if (typeof value !== "object" || value === null) return false;
  const item = value as Record<string, unknown>;
  return typeof item["phrase"] === "string" && typeof item["block"] === "string";
}

/** The triggers of this computer, kept in page memory after the first load. */
export class DeviceTriggers {
  private list: VoiceTrigger[] = [];
  private readonly storage: () => KeyValueStore;

  constructor(storage: () => KeyValueStore = () => window.localStorage) {
    this.storage = storage;
  }

  /** A corrupt or foreign stored value loads as the triggers it holds, or none. */
  load(): VoiceTrigger[] {
    let loaded: VoiceTrigger[] = [];
    try {
      const parsed: unknown = JSON.parse(this.storage().getItem(deviceTriggersKey) ?? "[]");
      if (Array.isArray(parsed)) {
        loaded = parsed.filter(isTrigger).map((t) => ({ phrase: t.phrase, block: t.block }));
      }
    } catch {
      loaded = [];
    }
    this.list = loaded;
    return [...loaded];
  }

  /** A failed write leaves the change in memory until the page reloads. */
  save(list: readonly VoiceTrigger[]): void {
    this.list = list.map((t) => ({ phrase: t.phrase, block: t.block }));
    try {
      this.storage().setItem(deviceTriggersKey, JSON.stringify(this.list));
    } catch {
      // Storage unavailable.
    }
  }

  current(): readonly VoiceTrigger[] {
    return this.list;
  }
}

// ---------------------------------------------------------------------------
// Paste-last

/** The typed form of the last delivered dictation or test paste, in page memory only. */
export class PasteLast {
  private text = "";
  private readonly inject: (text: string) => Promise<unknown>;

  constructor(inject: (text: string) => Promise<unknown>) {
    this.inject = inject;
  }

  keep(text: string): void {
    if (text.trim() !== "") this.text = text;
  }

  clear(): void {
    this.text = "";
  }

  kept(): string {
    return this.text;
  }

  /** Types the kept text again; false when nothing was kept. A failure goes to the caller. */
  async paste(): Promise<boolean> {
    if (this.text === "") return false;
    await this.inject(this.text);
    return true;
  }
}
