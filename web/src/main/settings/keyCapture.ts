// Recording a new dictation key from the page's keyboard events, writing it as
// the binding text the backend parses (names joined by "+", modifiers first),
// and the hints shown when a binding collides with a common shortcut.
//
// Everything the capture can produce is a binding the backend accepts: two or
// more of Ctrl, Alt, Shift, Win, a letter, a digit or an F-key, or one F-key.
// The backend validates again at Save; only hold and tap being the same keys
// is refused there.

import type { Timers } from "../../timers";

/** The page-wide capture flag: while set, hold and tap presses are ignored and no second capture starts. */
export interface CaptureFlag {
  capturingKeys: boolean;
}

export interface ModifierState {
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  meta: boolean;
}

/** What a key event tells the capture. */
export interface KeyEventLike {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

export const CAPTURE_TEXTS = {
  prompt: "press the new key combo now. (Esc cancels)",
  notSupported: "not supported, try two modifiers (like Ctrl+Alt), modifier + letter, or an F-key",
  kept: (binding: string) => `kept ${binding}`,
  holdSaved: (binding: string) => `saved, ${binding} starts a dictation`,
  tapSaved: (binding: string) => `saved, tap ${binding} to start and stop`,
  headsUp: (saved: string, warning: string) =>
    `${saved}. Heads up: ${warning}, and Mirevo will now take it everywhere.`,
  getStartedPrompt: "press the new key combo now (Esc cancels)",
  getStartedKept: "kept it",
  getStartedSame: "hold and tap must be different keys, try another",
  getStartedSaved: (binding: string) => `saved, ${binding}`,
  oneMustStayOn: "one of hold or tap must stay on",
} as const;

/** A Get started key message stays this long after its capture ends. */
export const GET_STARTED_MESSAGE_MS = 2_500;

function modifierNames(state: ModifierState): string[] {
  const names: string[] = [];
  if (state.ctrl) names.push("Ctrl");
  if (state.alt) names.push("Alt");
  if (state.shift) names.push("Shift");
  if (state.meta) names.push("Win");
  return names;
}

function modifiersOf(event: KeyEventLike): ModifierState {
  return { ctrl: event.ctrlKey, alt: event.altKey, shift: event.shiftKey, meta: event.metaKey };
}

const functionKeyCode = /^F([1-9]|1[0-9]|2[0-4])$/;

// Punctuation, the keypad, arrows, Space, Enter and the like have no name the
// backend parses, so they give no main key.
function mainKey(code: string): { name: string; functionKey: boolean } | null {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter?.[1]) return { name: letter[1], functionKey: false };
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit?.[1]) return { name: digit[1], functionKey: false };
  if (functionKeyCode.test(code)) return { name: code, functionKey: true };
  return null;
}

export function bindingFromKeyEvent(event: KeyEventLike): string | null {
  const key = mainKey(event.code);
  if (key === null) return null;
  const modifiers = modifierNames(modifiersOf(event));
  if (modifiers.length === 0 && !key.functionKey) return null;
  return [...modifiers, key.name].join("+");
}

export function modifiersOnlyBinding(state: ModifierState): string | null {
  const names = modifierNames(state);
  return names.length >= 2 ? names.join("+") : null;
}

const canonicalModifier: Readonly<Record<string, string>> = Object.freeze({
  ctrl: "ctrl",
  control: "ctrl",
  alt: "alt",
  shift: "shift",
  win: "win",
  super: "win",
  cmd: "win",
  meta: "win",
});
const modifierRank: Readonly<Record<string, number>> = Object.freeze({ ctrl: 0, alt: 1, shift: 2, win: 3 });

export function canonicalBinding(text: string): string {
  const tokens = text
    .split("+")
    .map((t) => t.trim().toLowerCase())
    .filter((t) => t !== "");
  const modifiers: string[] = [];
  const others: string[] = [];
  for (const token of tokens) {
    const modifier = Object.hasOwn(canonicalModifier, token) ? canonicalModifier[token] : undefined;
    if (modifier !== undefined) modifiers.push(modifier);
    else others.push(token);
  }
  // Array sort is stable, so repeated modifiers keep their places.
  modifiers.sort((a, b) => (modifierRank[a] ?? 0) - (modifierRank[b] ?? 0));
  return [...modifiers, ...others].join("+");
}

export const clashHints: Readonly<Record<string, string>> = Object.freeze({
  "ctrl+shift": "Ctrl+Shift is Windows' switch-keyboard-layout key; while bound, Mirevo takes it and the layout switch stops",
  "ctrl+shift+v": 'Ctrl+Shift+V is "paste without formatting" in most apps',
  "ctrl+alt+v": "Ctrl+Alt+V is Paste Special in Office",
  "ctrl+shift+esc": "Ctrl+Shift+Esc opens Task Manager",
  "ctrl+shift+t": "Ctrl+Shift+T reopens a closed browser tab",
  "ctrl+shift+n": "Ctrl+Shift+N opens a private browser window",
  "win+v": "Win+V opens the Windows clipboard history",
  "win+h": "Win+H starts Windows voice typing",
  "alt+f4": "Alt+F4 closes the focused window",
  "alt+tab": "Alt+Tab switches windows",
});

const standardCtrlLetters = new Set(["a", "c", "f", "n", "p", "s", "t", "v", "w", "x", "y", "z"]);

export function clashHint(binding: string): string | null {
  const canonical = canonicalBinding(binding);
  if (Object.hasOwn(clashHints, canonical)) return clashHints[canonical] ?? null;
  const ctrlOne = /^ctrl\+([a-z0-9])$/.exec(canonical);
  if (ctrlOne?.[1] && standardCtrlLetters.has(ctrlOne[1])) {
    return `Ctrl+${ctrlOne[1].toUpperCase()} is a standard shortcut in almost every app`;
  }
  if (/^ctrl\+alt\+[a-z0-9]$/.test(canonical)) {
    return "Ctrl+Alt+letter can collide with AltGr typing on some keyboard layouts";
  }
  return null;
}

export interface KeysEnabled {
  hold: boolean;
  tap: boolean;
}

/** The pair with one key switched, or null when that would leave both off. */
export function setKeyEnabled(pair: KeysEnabled, which: "hold" | "tap", on: boolean): KeysEnabled | null {
  const next = { ...pair, [which]: on };
  return next.hold || next.tap ? next : null;
}

const modifierCode = /^(Control|Alt|Shift|Meta)/;

interface CaptureHandlers {
  /** A binding was read; false refuses it and the capture goes on. */
  offer(binding: string): boolean;
  cancel(): void;
  unsupported(): void;
}

/**
 * Listens ahead of every other handler of the page until a binding is
 * accepted or the capture is cancelled, then removes its listeners and clears
 * the flag. Answers false when a capture was already running.
 */
function runCapture(target: EventTarget, flag: CaptureFlag, handlers: CaptureHandlers): boolean {
  if (flag.capturingKeys) return false;
  flag.capturingKeys = true;
  let held: ModifierState = { ctrl: false, alt: false, shift: false, meta: false };

  const end = () => {
    target.removeEventListener("keydown", onKeyDown, true);
    target.removeEventListener("keyup", onKeyUp, true);
    target.removeEventListener("pointerdown", onPointerDown, true);
    flag.capturingKeys = false;
  };
  const offer = (binding: string) => {
    if (handlers.offer(binding)) end();
  };
  const onKeyDown = (e: Event) => {
    const event = e as KeyboardEvent;
    event.preventDefault();
    event.stopImmediatePropagation();
    if (event.code === "Escape" || event.key === "Escape") {
      end();
      handlers.cancel();
      return;
    }
    if (modifierCode.test(event.code)) {
      held = modifiersOf(event);
      return;
    }
    const binding = bindingFromKeyEvent(event);
    if (binding === null) handlers.unsupported();
    else offer(binding);
  };
  const onKeyUp = (e: Event) => {
    const event = e as KeyboardEvent;
    if (!modifierCode.test(event.code)) return;
    const binding = modifiersOnlyBinding(held);
    if (binding === null) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    offer(binding);
  };
  const onPointerDown = () => {
    end();
    handlers.cancel();
  };
  target.addEventListener("keydown", onKeyDown, true);
  target.addEventListener("keyup", onKeyUp, true);
  target.addEventListener("pointerdown", onPointerDown, true);
  return true;
}

function say(element: HTMLElement | null, text: string): void {
  if (element) element.textContent = text;
}

/** One key row of the Settings page, as the page hands it to the capture. */
export interface SettingsKeyRow {
  label: HTMLElement | null;
  message: HTMLElement | null;
  /** The binding as the row shows it: the binding in force (`bindingInForce`). */
  shown(): string;
  savedMessage(binding: string): string;
  /** Writes the binding into the draft and marks the settings unsaved. */
  accept(binding: string): void;
}

/** The Settings page's capture: the binding goes into the draft, with a warning when it clashes. */
export function captureSettingsBinding(target: EventTarget, flag: CaptureFlag, row: SettingsKeyRow): boolean {
  if (flag.capturingKeys) return false;
  const current = row.shown();
  say(row.label, "");
  say(row.message, CAPTURE_TEXTS.prompt);
  return runCapture(target, flag, {
    offer(binding) {
      row.accept(binding);
      say(row.label, binding);
      const saved = row.savedMessage(binding);
      const warning = clashHint(binding);
      say(row.message, warning === null ? saved : CAPTURE_TEXTS.headsUp(saved, warning));
      return true;
    },
    cancel() {
      say(row.label, current);
      say(row.message, CAPTURE_TEXTS.kept(current));
    },
    unsupported() {
      say(row.message, CAPTURE_TEXTS.notSupported);
    },
  });
}

/** One key row of the Get started window. */
export interface GetStartedKeyRow {
  label: HTMLElement | null;
  message: HTMLElement | null;
  shown(): string;
  /** The other dictation key's binding: the same keys are refused. */
  other(): string;
  accept(binding: string): void;
}

/** Runs the Get started form of the capture; each row keeps its own pending hide of the message. */
export class GetStartedCapture {
  private readonly hides = new Map<HTMLElement, unknown>();

  constructor(
    private readonly target: EventTarget,
    private readonly flag: CaptureFlag,
    private readonly timers: Timers,
  ) {}

  start(row: GetStartedKeyRow): boolean {
    if (this.flag.capturingKeys) return false;
    const message = row.message;
    const show = (text: string) => {
      if (!message) return;
      message.textContent = text;
      message.hidden = false;
      message.style.display = "";
    };
    if (message) {
      const pending = this.hides.get(message);
      if (pending !== undefined) this.timers.clearTimeout(pending);
      this.hides.delete(message);
    }
    const current = row.shown();
    say(row.label, "");
    show(CAPTURE_TEXTS.getStartedPrompt);
    const hideLater = () => {
      if (!message) return;
      this.hides.set(
        message,
        this.timers.setTimeout(() => {
          this.hides.delete(message);
          message.hidden = true;
        }, GET_STARTED_MESSAGE_MS),
      );
    };
    return runCapture(this.target, this.flag, {
      offer(binding) {
        if (canonicalBinding(binding) === canonicalBinding(row.other())) {
          show(CAPTURE_TEXTS.getStartedSame);
          return false;
        }
        row.accept(binding);
        say(row.label, binding);
        show(CAPTURE_TEXTS.getStartedSaved(binding));
        hideLater();
        return true;
      },
      cancel() {
        say(row.label, current);
        show(CAPTURE_TEXTS.getStartedKept);
        hideLater();
      },
      unsupported() {
        show(CAPTURE_TEXTS.notSupported);
      },
    });
  }
}
