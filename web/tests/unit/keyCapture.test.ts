// Key capture over jsdom key events: what each key combination family becomes
// as a binding, the clash hints, and both capture procedures.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { JSDOM } from "jsdom";
import {
  CAPTURE_TEXTS,
  GET_STARTED_MESSAGE_MS,
  GetStartedCapture,
  bindingFromKeyEvent,
  canonicalBinding,
  captureSettingsBinding,
  clashHint,
  modifiersOnlyBinding,
  setKeyEnabled,
  type CaptureFlag,
} from "../../src/main/settings/keyCapture";
import { FakeClock } from "./support/fakeClock";

type Mods = Partial<Record<"ctrlKey" | "altKey" | "shiftKey" | "metaKey", boolean>>;
const keyEvent = (code: string, mods: Mods = {}) => ({
  code,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe("bindingFromKeyEvent", () => {
  // Every family the capture writes is one the backend parses: modifiers,
  // A-Z, 0-9 and F1-F24; the rest gives null.
  const cases: [string, string, Mods, string | null][] = [
    ["modifier + letter", "KeyK", { ctrlKey: true, altKey: true }, "Ctrl+Alt+K"],
    ["all four modifiers in fixed order", "KeyQ", { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }, "Ctrl+Alt+Shift+Win+Q"],
    ["top-row digit", "Digit7", { ctrlKey: true, shiftKey: true }, "Ctrl+Shift+7"],
    ["Windows key + V", "KeyV", { metaKey: true }, "Win+V"],
    ["bare F-key", "F13", {}, "F13"],
    ["F24 with a modifier", "F24", { altKey: true }, "Alt+F24"],
    ["bare letter refused", "KeyK", {}, null],
    ["bare digit refused", "Digit3", {}, null],
    ["keypad digit unsupported", "Numpad7", { ctrlKey: true }, null],
    ["punctuation unsupported", "Semicolon", { ctrlKey: true }, null],
    ["Space unsupported", "Space", { ctrlKey: true, altKey: true }, null],
    ["arrow unsupported", "ArrowUp", { shiftKey: true }, null],
    ["no F25", "F25", {}, null],
  ];
  for (const [name, code, mods, want] of cases) {
    test(name, () => assert.equal(bindingFromKeyEvent(keyEvent(code, mods)), want));
  }

  test("modifiers alone need two", () => {
    const none = { ctrl: false, alt: false, shift: false, meta: false };
    assert.equal(modifiersOnlyBinding({ ...none, ctrl: true }), null);
    assert.equal(modifiersOnlyBinding({ ...none, meta: true, ctrl: true }), "Ctrl+Win");
    assert.equal(modifiersOnlyBinding({ ctrl: true, alt: true, shift: true, meta: false }), "Ctrl+Alt+Shift");
  });
});

describe("canonical bindings and clash hints", () => {
  test("canonical form puts modifiers first in fixed order, aliases folded, other keys in written order", () => {
    const cases: [string, string][] = [
      ["Control+Shift", "ctrl+shift"],
      ["shift+ctrl", "ctrl+shift"],
      [" Win + cmd+ALT + x + 1 ", "alt+win+win+x+1"],
      ["super+meta+F9", "win+win+f9"],
      ["Ctrl++V", "ctrl+v"],
    ];
    for (const [text, want] of cases) assert.equal(canonicalBinding(text), want, text);
  });

  test("hints", () => {
    const cases: [string, string | null][] = [
      ["Shift+Control", "Ctrl+Shift is Windows' switch-keyboard-layout key; while bound, Mirevo takes it and the layout switch stops"],
      ["Ctrl+Shift+V", 'Ctrl+Shift+V is "paste without formatting" in most apps'],
      ["Win+V", "Win+V opens the Windows clipboard history"],
      ["Alt+F4", "Alt+F4 closes the focused window"],
      ["Ctrl+S", "Ctrl+S is a standard shortcut in almost every app"],
      ["ctrl+z", "Ctrl+Z is a standard shortcut in almost every app"],
      ["Ctrl+B", null],
      ["Ctrl+5", null],
      ["Ctrl+Alt+Q", "Ctrl+Alt+letter can collide with AltGr typing on some keyboard layouts"],
      ["Alt+Ctrl+3", "Ctrl+Alt+letter can collide with AltGr typing on some keyboard layouts"],
      ["Ctrl+Alt+V", "Ctrl+Alt+V is Paste Special in Office"],
      ["Ctrl+Alt", null],
      ["F9", null],
    ];
    for (const [binding, want] of cases) assert.equal(clashHint(binding), want, binding);
  });

  test("one of hold and tap always stays on", () => {
    assert.deepEqual(setKeyEnabled({ hold: true, tap: true }, "hold", false), { hold: false, tap: true });
    assert.deepEqual(setKeyEnabled({ hold: false, tap: true }, "hold", true), { hold: true, tap: true });
    assert.equal(setKeyEnabled({ hold: false, tap: true }, "tap", false), null);
    assert.equal(setKeyEnabled({ hold: true, tap: false }, "hold", false), null);
  });
});

function rig() {
  const dom = new JSDOM(`<span id="label">Ctrl+Alt</span><span id="msg"></span><button id="other"></button>`);
  const win = dom.window;
  const doc = win.document;
  const label = doc.getElementById("label") as HTMLElement;
  const message = doc.getElementById("msg") as HTMLElement;
  const flag: CaptureFlag = { capturingKeys: false };
  const accepted: string[] = [];
  // A page handler behind the capture: it must never see the keys.
  const pageSaw: string[] = [];
  win.addEventListener("keydown", (e) => pageSaw.push(e.code));
  const down = (code: string, mods: Mods = {}) =>
    win.dispatchEvent(new win.KeyboardEvent("keydown", { code, key: code, cancelable: true, ...mods }));
  const up = (code: string, mods: Mods = {}) =>
    win.dispatchEvent(new win.KeyboardEvent("keyup", { code, key: code, cancelable: true, ...mods }));
  const press = (code: string, mods: Mods = {}) => down(code, mods);
  const click = () => win.dispatchEvent(new win.Event("pointerdown"));
  return { win, label, message, flag, accepted, pageSaw, down, up, press, click };
}

describe("captureBinding on the Settings page", () => {
  function settingsRig(shown = "Ctrl+Alt") {
    const r = rig();
    const start = () =>
      captureSettingsBinding(r.win, r.flag, {
        label: r.label,
        message: r.message,
        shown: () => shown,
        savedMessage: CAPTURE_TEXTS.holdSaved,
        accept: (b) => r.accepted.push(b),
      });
    return { ...r, start };
  }

  test("a combination is accepted, shown, and the flag and listeners are gone after", () => {
    const r = settingsRig();
    assert.equal(r.start(), true);
    assert.equal(r.flag.capturingKeys, true);
    assert.equal(r.label.textContent, "");
    assert.equal(r.message.textContent, CAPTURE_TEXTS.prompt);
    assert.equal(r.start(), false, "no second capture while one runs");
    r.down("ControlLeft", { ctrlKey: true });
    r.down("KeyB", { ctrlKey: true });
    assert.deepEqual(r.accepted, ["Ctrl+B"]);
    assert.equal(r.label.textContent, "Ctrl+B");
    assert.equal(r.message.textContent, "saved, Ctrl+B starts a dictation");
    assert.equal(r.flag.capturingKeys, false);
    r.down("KeyC", { ctrlKey: true });
    assert.deepEqual(r.accepted, ["Ctrl+B"]);
    assert.deepEqual(r.pageSaw, ["KeyC"], "the page sees keys only once the capture ended");
  });

  test("modifiers released give a modifiers-only binding; one modifier alone goes on", () => {
    const r = settingsRig();
    r.start();
    r.down("ControlLeft", { ctrlKey: true });
    r.up("ControlLeft");
    assert.deepEqual(r.accepted, []);
    assert.equal(r.flag.capturingKeys, true);
    r.down("ControlLeft", { ctrlKey: true });
    r.down("AltLeft", { ctrlKey: true, altKey: true });
    r.down("ShiftLeft", { ctrlKey: true, altKey: true, shiftKey: true });
    r.up("ShiftLeft", { ctrlKey: true, altKey: true });
    assert.deepEqual(r.accepted, ["Ctrl+Alt+Shift"]);
    assert.equal(r.flag.capturingKeys, false);
  });

  test("an unsupported key says so and the capture goes on; a clash adds the warning", () => {
    const r = settingsRig();
    r.start();
    r.down("Numpad7", { ctrlKey: true });
    assert.equal(r.message.textContent, CAPTURE_TEXTS.notSupported);
    r.down("KeyK");
    assert.equal(r.flag.capturingKeys, true);
    r.down("KeyV", { metaKey: true });
    assert.equal(
      r.message.textContent,
      "saved, Win+V starts a dictation. Heads up: Win+V opens the Windows clipboard history, and Mirevo will now take it everywhere.",
    );
  });

  for (const [name, cancel] of [
    ["Escape", (r: ReturnType<typeof rig>) => r.down("Escape")],
    ["a click anywhere", (r: ReturnType<typeof rig>) => r.click()],
  ] as const) {
    test(`${name} keeps the old binding`, () => {
      const r = settingsRig();
      r.start();
      cancel(r);
      assert.deepEqual(r.accepted, []);
      assert.equal(r.label.textContent, "Ctrl+Alt");
      assert.equal(r.message.textContent, "kept Ctrl+Alt");
      assert.equal(r.flag.capturingKeys, false);
    });
  }

  test("the tap saved message", () => {
    assert.equal(CAPTURE_TEXTS.tapSaved("F9"), "saved, tap F9 to start and stop");
  });
});

describe("captureBinding in Get started", () => {
  function gsRig(other = "Ctrl+Win") {
    const r = rig();
    const clock = new FakeClock();
    const capture = new GetStartedCapture(r.win, r.flag, clock);
    r.message.hidden = true;
    const start = () =>
      capture.start({
        label: r.label,
        message: r.message,
        shown: () => "Ctrl+Alt",
        other: () => other,
        accept: (b) => r.accepted.push(b),
      });
    return { ...r, clock, start };
  }

  test("the same keys as the other dictation key are refused and the capture goes on", () => {
    const r = gsRig("Win+Ctrl");
    r.start();
    assert.equal(r.message.hidden, false);
    assert.equal(r.message.textContent, CAPTURE_TEXTS.getStartedPrompt);
    r.down("ControlLeft", { ctrlKey: true });
    r.down("MetaLeft", { ctrlKey: true, metaKey: true });
    r.up("MetaLeft", { ctrlKey: true });
    assert.equal(r.message.textContent, CAPTURE_TEXTS.getStartedSame);
    assert.equal(r.flag.capturingKeys, true);
    r.down("KeyS", { ctrlKey: true });
    assert.deepEqual(r.accepted, ["Ctrl+S"]);
    assert.equal(r.message.textContent, "saved, Ctrl+S", "no clash warning here");
  });

  test("every end hides the message 2.5 s later; a new capture cancels that hide", async () => {
    const r = gsRig();
    r.start();
    r.down("Escape");
    assert.equal(r.message.textContent, "kept it");
    assert.equal(r.label.textContent, "Ctrl+Alt");
    await r.clock.advance(GET_STARTED_MESSAGE_MS - 100);
    r.start();
    await r.clock.advance(200);
    assert.equal(r.message.hidden, false, "the earlier hide was cancelled");
    r.down("F8");
    await r.clock.advance(GET_STARTED_MESSAGE_MS - 1);
    assert.equal(r.message.hidden, false);
    await r.clock.advance(1);
    assert.equal(r.message.hidden, true);
  });
});
