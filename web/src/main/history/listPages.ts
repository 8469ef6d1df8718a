// Small helpers of the list pages (History, Archive, Dictionary): day
// headings in the user's own calendar, grouping by them, the dates of a row,
// the search's match, the lines shown in place of rows, a list's read, and
// the two-press buttons.

import { element } from "../shared/dom";

const dateFormats = {
  day: { weekday: "long", day: "numeric", month: "long" },
  dayAndYear: { weekday: "long", day: "numeric", month: "long", year: "numeric" },
  time: { hour: "numeric", minute: "2-digit" },
  dateAndTime: { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" },
  shortDate: { month: "short", day: "numeric" },
  full: { year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric", second: "numeric" },
} satisfies Record<string, Intl.DateTimeFormatOptions>;

export type DateFormat = keyof typeof dateFormats;

// Making a formatter costs a hundred times more than using one: each format
// is made once per locale and kept for the page's life.
const formatters = new Map<string, Intl.DateTimeFormat>();

/** `date` in one of the list pages' formats, in `locale` (the browser's when left out). */
export function formatDate(date: Date, format: DateFormat, locale?: string): string {
  const key = `${format} ${locale ?? ""}`;
  let formatter = formatters.get(key);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(locale, dateFormats[format]);
    formatters.set(key, formatter);
  }
  return formatter.format(date);
}

function startOfDay(date: Date): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

/** "Today", "Yesterday", or the written-out date (with the year only when it is not this year). */
export function dayLabel(time: string, now: Date, locale?: string): string {
  const date = new Date(time);
  if (Number.isNaN(date.getTime())) return "unknown";
  const today = startOfDay(now);
  const day = startOfDay(date);
  if (day === today) return "Today";
  // The calendar day before today, whatever the length of that day (a
  // daylight-saving change) and however soon after midnight it is now.
  const yesterday = startOfDay(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1));
  if (day === yesterday) return "Yesterday";
  return formatDate(date, date.getFullYear() !== now.getFullYear() ? "dayAndYear" : "day", locale);
}

/** Consecutive rows of the same calendar day, in the rows' own order, each group with its day label. */
export function groupByDay<T extends { created_at: string }>(
  rows: readonly T[],
  now: Date,
  locale?: string,
): { label: string; rows: T[] }[] {
  // The day of each row is a number; only the first row of a day is labelled.
  const groups: { day: number | null; label: string; rows: T[] }[] = [];
  for (const row of rows) {
    const date = new Date(row.created_at);
    const day = Number.isNaN(date.getTime()) ? null : startOfDay(date);
    const last = groups[groups.length - 1];
    if (last && last.day === day) last.rows.push(row);
    else groups.push({ day, label: dayLabel(row.created_at, now, locale), rows: [row] });
  }
  return groups;
}

/** The line of a search that found nothing. */
export function nothingMatches(filter: string): string {
  return `Nothing matches “${filter.trim()}”.`;
}

export function matchesFilter(text: string, filter: string): boolean {
  const wanted = filter.trim().toLowerCase();
  return wanted === "" || text.toLowerCase().includes(wanted);
}

/** What a two-press button needs: its clock and what each state looks like. */
export interface TwoPressOptions {
  setTimeout: (run: () => void, ms: number) => unknown;
  /** Whether the button is armed now (it may have been redrawn meanwhile). */
  isArmed: () => boolean;
  setArmed: (on: boolean) => void;
  /** The second press, while armed. */
  confirm: () => void;
  /** False keeps the first press from arming (nothing to act on). */
  canArm?: () => boolean;
  armMs?: number;
}

export const twoPressArmMs = 4_000;

/**
 * A button that acts only on a second press within a few seconds: the first
 * press arms it, and it disarms on its own unless it is gone from the page
 * or no longer armed by then.
 */
export function wireTwoPress(button: HTMLElement, options: TwoPressOptions): void {
  button.addEventListener("click", () => {
    if (options.isArmed()) {
      options.confirm();
      return;
    }
    if (options.canArm && !options.canArm()) return;
    options.setArmed(true);
    options.setTimeout(() => {
      if (button.isConnected && options.isArmed()) options.setArmed(false);
    }, options.armMs ?? twoPressArmMs);
  });
}

/** `wireTwoPress` for a button whose word alone tells its state. */
export function wireTwoPressWords(
  button: HTMLElement,
  words: { rest: string; armed: string },
  options: Pick<TwoPressOptions, "setTimeout" | "confirm" | "canArm">,
): void {
  wireTwoPress(button, {
    ...options,
    isArmed: () => button.textContent === words.armed,
    setArmed: (on) => {
      button.textContent = on ? words.armed : words.rest;
    },
  });
}

/** What a page holds of one of the account's lists. */
export interface ListState<T> {
  rows: T[];
  /** Whether a list was read for a signed-in user. */
  loaded: boolean;
  /** Whether the last read failed; the rows are then the ones read before. */
  failed: boolean;
}

export function emptyListState<T>(): ListState<T> {
  return { rows: [], loaded: false, failed: false };
}

/** What a list page says in place of rows or above them. */
export interface ListTexts {
  signedOut: string;
  empty: string;
  failed: string;
  failedKept: string;
}

/**
 * The muted lines above a list's rows: a failed read (over the rows kept, or
 * over nothing), then, when no row is shown, why: the search found nothing,
 * the list is empty, or nobody is signed in. `othersShown` (History's saved
 * recordings) leaves out the why.
 */
export function listNotes(
  list: Readonly<ListState<unknown>>,
  shown: number,
  filter: string,
  texts: ListTexts,
  othersShown = false,
): string[] {
  const { rows, loaded, failed } = list;
  const notes: string[] = [];
  if (failed) notes.push(rows.length > 0 ? texts.failedKept : texts.failed);
  if (shown > 0 || othersShown) return notes;
  if (rows.length > 0) notes.push(nothingMatches(filter));
  else if (!failed) notes.push(loaded ? texts.empty : texts.signedOut);
  return notes;
}

/**
 * Reads a list again: signed out empties it; a failed read (null) keeps the
 * rows shown and marks them as old; a thrown error is reported under `source`.
 */
export async function reloadList<T>(
  state: ListState<T>,
  steps: {
    signedIn: () => Promise<boolean>;
    read: () => Promise<T[] | null>;
    /** Shown before the first read of a signed-in user. */
    loading?: () => void;
    /** What the page keeps of a fresh list (History adds its local rows). */
    take?: (fetched: T[]) => T[];
    report: (error: unknown, source: string) => void;
    source: string;
  },
): Promise<void> {
  try {
    if (!(await steps.signedIn())) {
      Object.assign(state, emptyListState<T>());
      return;
    }
    if (!state.loaded) steps.loading?.();
    const fetched = await steps.read();
    state.failed = fetched === null;
    if (fetched !== null) {
      state.rows = steps.take ? steps.take(fetched) : fetched;
      state.loaded = true;
    }
  } catch (error) {
    state.failed = true;
    steps.report(error, steps.source);
  }
}

/** A new two-press button that reads `words.rest`. */
export function twoPressButton(
  doc: Document,
  className: string,
  words: { rest: string; armed: string },
  options: Pick<TwoPressOptions, "setTimeout" | "confirm" | "canArm">,
): HTMLButtonElement {
  const button = element(doc, "button", { type: "button", class: className, text: words.rest });
  wireTwoPressWords(button, words, options);
  return button;
}
