// The pieces the History and Archive lists share: the elements of a row, its
// meta line, and the Play and Copy actions. Server text goes in as text only.

import type { HistoryRow } from "../account/accountData";
import { formatDate } from "./listPages";
import type { WhenNear } from "./listWindow";
import type { HistoryRowRef, Report } from "../account/portal";
import { element, svgElement } from "../shared/dom";

/** Line drawings of the page's icon sprite (index.html), by symbol name. */
export type IconName = "copy" | "pen" | "archive" | "play" | "close" | "bin";

/** What the list pages need of the page around them. */
export interface ListPageEnv {
  document: Document;
  /** The activity log line (the main window's log box and debug.log). */
  log: (line: string) => void;
  report: Report;
  setTimeout: (run: () => void, ms: number) => unknown;
  /** The page's own clipboard access (not the backend's). */
  writeClipboard: (text: string) => Promise<void>;
  /** Starts an audio element playing; rejects when it cannot. */
  play: (audio: HTMLAudioElement) => Promise<void>;
  /** The locale of dates and times; the browser's when left out. */
  locale?: string;
  /** The clock of "Today" and "Yesterday". */
  now: () => number;
  /** Tells a long list that the user scrolled near its end; the browser's when left out. */
  whenNear?: WhenNear;
}

/** One muted line in place of rows (loading, empty, nothing matches, failures). */
export function mutedLine(doc: Document, text: string): HTMLElement {
  return element(doc, "div", { class: "meta list-note", text });
}

export function dayHeading(doc: Document, text: string): HTMLElement {
  return element(doc, "div", { class: "dayhead", text });
}

/** A row's Yiddish text, right to left; its class keeps the line breaks. */
export function yiddishText(doc: Document, text: string): HTMLElement {
  const node = element(doc, "div", { class: "htext", text });
  node.dir = "rtl";
  node.lang = "yi";
  return node;
}

/** A button with an icon before its word; `setWord` changes the word only. */
export function iconButton(doc: Document, icon: IconName, word: string): HTMLButtonElement {
  const button = element(doc, "button", { class: "ghost icon-btn" });
  button.type = "button";
  setIcon(button, icon);
  button.append(element(doc, "span", { class: "word", text: word }));
  return button;
}

export function setIcon(button: HTMLElement, icon: IconName): void {
  const doc = button.ownerDocument;
  const svg = svgElement(doc, "svg", { "aria-hidden": "true", class: "icon" }, [svgElement(doc, "use", { href: `#i-${icon}` })]);
  const old = button.querySelector("svg");
  if (old) old.replaceWith(svg);
  else button.prepend(svg);
}

export function setWord(button: HTMLElement, word: string): void {
  const span = button.querySelector(".word");
  if (span) span.textContent = word;
  else button.textContent = word;
}

function validDate(time: string): Date | null {
  const date = new Date(time);
  return Number.isNaN(date.getTime()) ? null : date;
}

/**
 * "<time> · <seconds>s · <mode>": History gives the time of day, the Archive
 * the date and time and, after them, the day it was archived.
 */
export function metaLine(row: HistoryRow, withDate: boolean, locale?: string): string {
  const created = validDate(row.created_at);
  const parts: string[] = [];
  if (created) parts.push(formatDate(created, withDate ? "dateAndTime" : "time", locale));
  if (typeof row.duration_ms === "number") parts.push(`${(row.duration_ms / 1000).toFixed(1)}s`);
  if (row.mode) parts.push(row.mode);
  let line = parts.join(" · ");
  const archived = withDate && row.archived_at ? validDate(row.archived_at) : null;
  if (archived) line += ` · archived ${formatDate(archived, "shortDate", locale)}`;
  return line;
}

/** What a History or Archive row and its actions use of the page. */
export interface RowEnv extends Pick<ListPageEnv, "document" | "writeClipboard" | "setTimeout" | "report" | "play" | "locale" | "log"> {
  historyAudioUrl: (row: HistoryRow) => Promise<string | null>;
  setHistoryArchived: (row: HistoryRowRef, archived: boolean) => Promise<string | null>;
}

export const copiedMs = 1_500;
export const audioRetryMs = 3_000;

/** "Copy": the row's text on the clipboard, "Copied" for a moment. */
export function copyButton(env: Pick<ListPageEnv, "document" | "writeClipboard" | "setTimeout" | "report">, text: () => string, source: string): HTMLButtonElement {
  const button = iconButton(env.document, "copy", "Copy");
  button.addEventListener("click", () => {
    env.writeClipboard(text()).then(
      () => {
        setWord(button, "Copied");
        env.setTimeout(() => setWord(button, "Copy"), copiedMs);
      },
      (error: unknown) => env.report(error, source),
    );
  });
  return button;
}

/**
 * "Play" for a row with audio on the server: a player opens after `anchor`
 * and the button closes it again.
 */
export function playButton(
  env: Pick<ListPageEnv, "document" | "setTimeout" | "play">,
  row: HistoryRow,
  audioUrl: (row: HistoryRow) => Promise<string | null>,
  anchor: HTMLElement,
): HTMLButtonElement | null {
  if (!row.audio_bucket || !row.audio_path) return null;
  const doc = env.document;
  const button = iconButton(doc, "play", "Play");
  let player: HTMLElement | null = null;
  const closePlayer = (): void => {
    player?.querySelector("audio")?.pause();
    player?.remove();
    player = null;
    setIcon(button, "play");
    setWord(button, "Play");
  };
  button.addEventListener("click", () => {
    if (player) {
      closePlayer();
      return;
    }
    button.disabled = true;
    setWord(button, "Loading…");
    void audioUrl(row).then((url) => {
      button.disabled = false;
      if (!url) {
        setWord(button, "Couldn’t load");
        env.setTimeout(() => {
          if (button.isConnected && !player) setWord(button, "Play");
        }, audioRetryMs);
        return;
      }
      const audio = element(doc, "audio");
      audio.controls = true;
      audio.src = url;
      player = element(doc, "div", { class: "hplayer" });
      player.append(audio);
      anchor.after(player);
      env.play(audio).catch(() => undefined);
      setIcon(button, "close");
      setWord(button, "Close");
    });
  });
  return button;
}

/** The lines of an edit box for `text`: between 2 and 8, about 60 characters a line. */
export function editRows(text: string): number {
  return Math.min(8, Math.max(2, Math.ceil(text.length / 60)));
}

/**
 * A write of one row behind `button`: the button waits disabled; an error
 * text re-enables it and goes to the log after "✗ <what>:", success runs `done`.
 */
export function runRowWrite(
  button: HTMLButtonElement,
  log: (line: string) => void,
  what: string,
  write: () => Promise<string | null>,
  done: () => void,
): void {
  button.disabled = true;
  void write().then((error) => {
    if (error !== null) {
      button.disabled = false;
      log(`✗ ${what}: ${error}`);
      return;
    }
    done();
  });
}
