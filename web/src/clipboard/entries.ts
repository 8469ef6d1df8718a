// The clipboard panel's two lists drawn as one kind of card: the backend's
// clipboard history and the main page's recent dictations.

import type { ClipItem, DictationItem } from "../generated/contract";

export type Tab = "clip" | "dict";

interface EntryBase {
  /** Unique across both lists: "c" + id for the history, "d" + id for dictations. */
  key: string;
  text: string;
  /** Milliseconds since the epoch; 0 when unknown. */
  time: number;
  pinned: boolean;
}
export type Entry = (EntryBase & { source: "clip"; id: number }) | (EntryBase & { source: "dict"; id: string });

export const TAB_KEY = "lm-clip-tab";
export const PINNED_DICTATIONS_KEY = "lm-clip-pinned-dictations";

export function clipEntry(item: ClipItem): Entry {
  return { key: `c${item.id}`, source: "clip", id: item.id, text: item.text, time: item.created_ms, pinned: item.pinned };
}

export function dictationEntry(item: DictationItem, pinnedIds: ReadonlySet<string>): Entry {
  const time = Date.parse(item.created_at);
  const id = String(item.id);
  return { key: `d${id}`, source: "dict", id: item.id, text: item.text, time: Number.isFinite(time) ? time : 0, pinned: pinnedIds.has(id) };
}

/**
 * A card shows at most four lines of its text, and the browser lays out the
 * whole of it however little shows: a history of long copies took it tens of
 * seconds per redraw. This many UTF-16 units fill four lines of the card at
 * any width it has, even of narrow letters with their vowel points.
 */
export const CARD_TEXT_UNITS = 1000;

/** The part of an entry's text its card draws; a surrogate pair is never cut. */
export function cardText(text: string): string {
  if (text.length <= CARD_TEXT_UNITS) return text;
  const last = text.charCodeAt(CARD_TEXT_UNITS - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? CARD_TEXT_UNITS - 1 : CARD_TEXT_UNITS);
}

/** Pinned first, then newest first; `Array.prototype.sort` is stable, so ties keep their list order. */
export function sortEntries(entries: Entry[]): Entry[] {
  return [...entries].sort((a, b) => Number(b.pinned) - Number(a.pinned) || b.time - a.time);
}

/**
 * The main page's payload is another page's word: anything but a list empties
 * the tab, and an element that is not a dictation record is left out rather
 * than drawn as "undefined".
 */
export function readDictations(payload: unknown): DictationItem[] {
  if (!Array.isArray(payload)) return [];
  return payload.flatMap((raw: unknown): DictationItem[] => {
    if (typeof raw !== "object" || raw === null) return [];
    const item = raw as Record<string, unknown>;
    if (typeof item["text"] !== "string" || (typeof item["id"] !== "string" && typeof item["id"] !== "number")) return [];
    return [
      {
        // Kept as received: the main page finds its entry by the same value.
        id: item["id"] as string,
        text: item["text"],
        created_at: typeof item["created_at"] === "string" ? item["created_at"] : "",
        mode: typeof item["mode"] === "string" ? item["mode"] : "",
      },
    ];
  });
}

export function readTab(storage: Storage | null): Tab {
  try {
    return storage?.getItem(TAB_KEY) === "dict" ? "dict" : "clip";
  } catch {
    return "clip";
  }
}

export function readPinnedDictations(storage: Storage | null): Set<string> {
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(PINNED_DICTATIONS_KEY) ?? "[]");
    if (!Array.isArray(parsed)) return new Set();
    return new Set(parsed.filter((id): id is string => typeof id === "string"));
  } catch {
    return new Set();
  }
}

/** A failing write leaves the old value: the pin shows until the next draw, and nothing else depends on it. */
export function writeStored(storage: Storage | null, key: string, value: string): void {
  try {
    storage?.setItem(key, value);
  } catch {
    // storage full or refused: ignored
  }
}

/** Clock time for an entry of today, the short date otherwise, nothing without a time. */
export function timeLabel(time: number, now: number): string {
  if (!Number.isFinite(time) || time === 0) return "";
  const at = new Date(time);
  if (Number.isNaN(at.getTime())) return "";
  const today = new Date(now);
  const sameDay =
    at.getFullYear() === today.getFullYear() && at.getMonth() === today.getMonth() && at.getDate() === today.getDate();
  return sameDay
    ? at.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" })
    : at.toLocaleDateString(undefined, { month: "short", day: "numeric" });
}
