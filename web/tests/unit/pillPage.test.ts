// The pill page's logic on its real markup (pill.html in jsdom), with a fake
// host and a fake clock.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { JSDOM } from "jsdom";
import { barHeight, PillPage, visualState, type PillFlags, type PillHost, type VisualState } from "../../src/pill/pillPage";
import { FakeClock } from "./support/fakeClock";

const PILL_HTML = readFileSync(join(process.cwd(), "pill.html"), "utf8");

interface Options {
  ratio?: number;
  pointerInside?: () => boolean;
  /** Rendered sizes in CSS pixels of the menu and the card. */
  menuRect?: { width: number; height: number };
  noticeRect?: { width: number; height: number };
}

function setup(options: Options = {}) {
  const dom = new JSDOM(PILL_HTML);
  const doc = dom.window.document;
  const clock = new FakeClock(1_000_000);
  const invoked: [string, unknown][] = [];
  const emitted: [string, unknown][] = [];
  const handlers = new Map<string, (e: { event: string; payload: unknown }) => void>();
  const host = {
    invoke: (name: string, args?: unknown) => {
      invoked.push([name, args]);
      return Promise.resolve(null);
    },
    listen: (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
      handlers.set(event, handler);
      return Promise.resolve(() => undefined);
    },
    emit: (event: string, payload?: unknown) => {
      emitted.push([event, payload ?? null]);
      return Promise.resolve();
    },
  } as unknown as PillHost;
  const el = (id: string) => doc.getElementById(id) as HTMLElement;
  const rect = (size: { width: number; height: number }) => () => ({ ...size, x: 0, y: 0, top: 0, left: 0, right: 0, bottom: 0, toJSON: () => size }) as DOMRect;
  el("menu").getBoundingClientRect = rect(options.menuRect ?? { width: 150, height: 200 });
  el("notice").getBoundingClientRect = rect(options.noticeRect ?? { width: 240, height: 80 });
  const page = new PillPage({
    document: doc,
    host,
    clock,
    pixelRatio: () => options.ratio ?? 1,
    ...(options.pointerInside ? { pointerInside: options.pointerInside } : {}),
  });
  page.start();
  const fire = (event: string, payload: unknown = null) => {
    const handler = handlers.get(event);
    if (!handler) throw new Error(`the page does not listen to ${event}`);
    handler({ event, payload });
  };
  const mouse = (target: Element, type: string) => target.dispatchEvent(new dom.window.MouseEvent(type));
  const reported = () => invoked.filter(([name]) => name === "set_pill_visual_state").map(([, args]) => args as { state: string; menuHeight?: number; menuWidth?: number });
  const states = () => reported().map((a) => a.state);
  const barHeights = () => Array.from(el("wave").children, (bar) => Number((bar as HTMLElement).style.getPropertyValue("--h")));
  return { dom, doc, page, clock, invoked, emitted, fire, el, mouse, reported, states, barHeights };
}

describe("pill page: the visual state", () => {
  const base: PillFlags = { menuOpen: false, noticeShown: false, isListening: false, isStarting: false, isFinishing: false, liveText: "", caption: "", hovered: false };
  test("the first rule that holds wins", () => {
    const cases: [Partial<PillFlags>, VisualState][] = [
      [{}, "idle"],
      [{ hovered: true }, "hover"],
      [{ hovered: true, caption: "x" }, "label"],
      [{ caption: "x", isFinishing: true }, "finishing"],
      [{ caption: "x", isFinishing: true, liveText: "a" }, "streaming"],
      [{ isFinishing: true, liveText: "a", isStarting: true }, "starting"],
      [{ isStarting: true, isListening: true }, "listening"],
      [{ isListening: true, noticeShown: true }, "notice"],
      [{ noticeShown: true, menuOpen: true, hovered: true }, "menu"],
    ];
    for (const [flags, want] of cases) assert.equal(visualState({ ...base, ...flags }), want, JSON.stringify(flags));
  });

  test("the backend is told only when the visual state changes, and the bar and microphone follow it", async () => {
    const { fire, states, el, clock } = setup();
    const steps: [string, unknown, string[], string][] = [
      ["pill-state", "starting", ["starting"], "Stop dictation"],
      ["pill-level", 0.5, [], "Stop dictation"],
      ["pill-state", "listening", ["listening"], "Stop dictation"],
      ["pill-label", "Copied", [], "Stop dictation"], // listening wins over the caption
      ["pill-delta", "ignored while listening", [], "Stop dictation"],
      ["pill-state", "finishing", ["finishing"], "Start dictation"], // a new finishing starts with empty text
      ["pill-delta", "שלום", ["streaming"], "Start dictation"],
      ["pill-delta", "שלום וועלט", [], "Start dictation"],
      ["pill-state", "idle", ["label"], "Start dictation"], // the caption is still within its 3 s
      ["pill-state", "bogus", [], "Start dictation"],
    ];
    let seen = 0;
    for (const [event, payload, want, micTitle] of steps) {
      fire(event, payload);
      assert.deepEqual(states().slice(seen), want, `${event} ${String(payload)}`);
      seen = states().length;
      assert.equal(el("pill").dataset["state"], states().at(-1) ?? "idle");
      assert.equal(el("mic").title, micTitle);
    }
    await clock.advance(3_000);
    assert.deepEqual(states().slice(seen), ["idle"]);
  });

  test("the page reports no state at load", async () => {
    const { states, clock } = setup();
    await clock.advance(2_000);
    assert.deepEqual(states(), []);
  });
});

describe("pill page: captions and the stream line", () => {
  test("a caption followed within 3 s by another shows the second for a full 3 s", async () => {
    const { fire, clock, el, states } = setup();
    fire("pill-label", "first");
    await clock.advance(2_000);
    fire("pill-label", "second");
    assert.equal(el("stream").textContent, "second");
    await clock.advance(2_999);
    assert.equal(el("stream").textContent, "second");
    assert.deepEqual(states(), ["label"]);
    await clock.advance(1);
    assert.equal(el("stream").textContent, "");
    assert.deepEqual(states(), ["label", "idle"]);
  });

  test("an empty caption clears at once and the stream line falls back to the live text", () => {
    const { fire, el, states } = setup();
    fire("pill-state", "finishing");
    fire("pill-delta", "live words");
    fire("pill-label", "caption");
    assert.equal(el("stream").textContent, "caption");
    fire("pill-label", 42); // not a text: the empty caption
    assert.equal(el("stream").textContent, "live words");
    assert.deepEqual(states(), ["finishing", "streaming"]);
  });
});

describe("pill page: the level meter", () => {
  test("a bar is 3 + 8 × min(1, 2.6 × √level) physical pixels high", () => {
    const cases: [number, number][] = [
      [0, 3],
      [-0.5, 3],
      [0.01, 3 + 8 * 0.26],
      [0.1, 3 + 8 * 2.6 * Math.sqrt(0.1)],
      [0.148, 3 + 8 * Math.min(1, 2.6 * Math.sqrt(0.148))],
      [0.15, 11],
      [1, 11],
    ];
    for (const [level, want] of cases) assert.ok(Math.abs(barHeight(level) - want) < 1e-9, `${level}: ${barHeight(level)} vs ${want}`);
  });

  test("levels are ignored while starting; listening starts from 11 flat bars and levels enter at the right", () => {
    const { fire, barHeights, page } = setup();
    assert.deepEqual(barHeights(), [3, 3, 3]);
    fire("pill-state", "starting");
    fire("pill-level", 1);
    assert.deepEqual(barHeights(), new Array(11).fill(3));
    fire("pill-state", "listening");
    assert.deepEqual(barHeights(), new Array(11).fill(3));
    fire("pill-level", 1);
    fire("pill-level", "loud"); // not a number: 0
    fire("pill-level", 0.01);
    const heights = barHeights();
    assert.equal(heights.length, 11);
    assert.deepEqual(heights.slice(0, 8), new Array(8).fill(3));
    assert.deepEqual(heights.slice(8), [11, 3, barHeight(0.01)]);
    assert.deepEqual(page.levels.slice(8), [1, 0, 0.01]);
    fire("pill-state", "finishing");
    assert.deepEqual(barHeights(), [3, 3, 3]);
    fire("pill-level", 1);
    assert.deepEqual(barHeights(), [3, 3, 3]);
  });
});

describe("pill page: the notice card", () => {
  test("a new dictation closes a notice unless it is persistent; a notice shows over a dictation", () => {
    const cases: { persist: unknown; phase: string; closes: boolean }[] = [
      { persist: undefined, phase: "starting", closes: true },
      { persist: false, phase: "listening", closes: true },
      { persist: true, phase: "starting", closes: false },
      { persist: true, phase: "listening", closes: false },
      { persist: "yes", phase: "listening", closes: true },
      { persist: undefined, phase: "finishing", closes: false },
    ];
    for (const { persist, phase, closes } of cases) {
      const { fire, el, states } = setup();
      fire("pill-notice", { text: "The tap key is turned off.", persist });
      fire("pill-state", phase);
      const label = `persist ${String(persist)}, ${phase}`;
      assert.equal(el("notice").hidden, closes, label);
      assert.equal(el("pill").dataset["state"], closes ? phase : "notice", label);
      assert.deepEqual(states(), closes ? ["notice", phase] : ["notice"], label);
    }
  });

  test("the link: settings, a URL or none; texts go in as text", () => {
    const cases: { notice: unknown; link: boolean; emits: [string, unknown][]; opens: string[] }[] = [
      { notice: { text: "<b>off</b>", linkLabel: "Open Settings", action: "settings", url: "https://example.org/x" }, link: true, emits: [["pill-open-settings", null]], opens: [] },
      { notice: { text: "t", linkLabel: "Get tokens", url: "https://example.org/plan" }, link: true, emits: [], opens: ["https://example.org/plan"] },
      { notice: { text: "t", linkLabel: "Nowhere" }, link: false, emits: [], opens: [] },
      { notice: { text: "t", linkLabel: "", action: "settings" }, link: false, emits: [], opens: [] },
      { notice: { text: "t", linkLabel: "Bad", action: "run", url: 7 }, link: false, emits: [], opens: [] },
    ];
    for (const { notice, link, emits, opens } of cases) {
      const { fire, el, emitted, invoked } = setup();
      fire("pill-notice", notice);
      const label = JSON.stringify(notice);
      assert.equal(el("noticeLink").hidden, !link, label);
      assert.equal(el("noticeText").textContent, (notice as { text: string }).text, label);
      assert.equal(el("noticeText").children.length, 0, label);
      emitted.length = 0;
      // A hidden link cannot be clicked: the card is closed by its button then.
      el(link ? "noticeLink" : "noticeX").click();
      assert.deepEqual(emitted, emits, label);
      assert.deepEqual(invoked.filter(([n]) => n === "open_url").map(([, a]) => (a as { url: string }).url), opens, label);
      assert.equal(el("notice").hidden, true, label);
    }
  });

  test("a payload that is not a notice shows an empty card; the close button closes it and the persist mark", () => {
    const { fire, el, page, states } = setup();
    fire("pill-notice", "just text");
    assert.equal(el("notice").hidden, false);
    assert.equal(el("noticeText").textContent, "");
    fire("pill-notice", { text: "again", persist: true });
    assert.equal(page.noticePersist, true);
    el("noticeX").click();
    assert.equal(el("notice").hidden, true);
    assert.equal(page.noticePersist, false);
    assert.deepEqual(states(), ["notice", "idle"]);
  });

  test("the 6 s countdown pauses while the card is hovered and restarts with a new notice", async () => {
    const { fire, el, clock, mouse, states } = setup();
    fire("pill-notice", { text: "one" });
    await clock.advance(2_000);
    mouse(el("notice"), "mouseenter");
    assert.ok(el("noticeLoader").classList.contains("paused"));
    await clock.advance(60_000);
    assert.equal(el("notice").hidden, false);
    mouse(el("notice"), "mouseleave");
    await clock.advance(3_999);
    assert.equal(el("notice").hidden, false);
    await clock.advance(1);
    assert.equal(el("notice").hidden, true);
    assert.deepEqual(states(), ["notice", "idle"]);

    fire("pill-notice", { text: "two" });
    await clock.advance(5_000);
    fire("pill-notice", { text: "three" });
    await clock.advance(5_999);
    assert.equal(el("noticeText").textContent, "three");
    assert.equal(el("notice").hidden, false);
    await clock.advance(1);
    assert.equal(el("notice").hidden, true);
  });

  test("a notice reports the card's size in physical pixels, again only when a new text changes it", () => {
    const { fire, reported, el } = setup({ ratio: 1.5, noticeRect: { width: 160, height: 53.4 } });
    fire("pill-notice", { text: "short" });
    assert.deepEqual(reported(), [{ state: "notice", menuHeight: 81, menuWidth: 240 }]);
    fire("pill-notice", { text: "short too" });
    assert.equal(reported().length, 1);
    el("notice").getBoundingClientRect = () => ({ width: 173.34, height: 80 }) as DOMRect;
    fire("pill-notice", { text: "a much longer text that wraps" });
    assert.deepEqual(reported().at(-1), { state: "notice", menuHeight: 120, menuWidth: 260 });
  });
});

describe("pill page: the menu", () => {
  const roster = (ids: string[], currentMode = ids[0]) => ({ currentMode, modes: ids.map((id) => ({ id, label: `<i>${id}</i>`, short: id })) });

  test("opening reports its size, sets the open flag and asks for a fresh roster; a roster while open re-reports it", () => {
    const { fire, el, reported, invoked, emitted, doc } = setup({ ratio: 1.5, menuRect: { width: 120, height: 100 } });
    fire("pill-mode-roster", roster(["yiddish", "english"]));
    assert.deepEqual(reported(), [], "a roster while the menu is closed reports nothing");
    emitted.length = 0;
    el("gear").click();
    assert.deepEqual(reported(), [{ state: "menu", menuHeight: 150, menuWidth: 180 }]);
    assert.deepEqual(invoked.filter(([n]) => n === "set_pill_menu_open"), [["set_pill_menu_open", { open: true }]]);
    assert.deepEqual(emitted, [["pill-ready", null]]);

    el("menu").getBoundingClientRect = () => ({ width: 140.2, height: 160 }) as DOMRect;
    fire("pill-mode-roster", roster(["yiddish", "english", "custom_a"], "english"));
    assert.deepEqual(reported().at(-1), { state: "menu", menuHeight: 240, menuWidth: 211 });
    const rows = Array.from(doc.querySelectorAll<HTMLInputElement>("#modeList input[name=defaultMode]"));
    assert.deepEqual(rows.map((r) => [r.value, r.checked]), [["yiddish", false], ["english", true], ["custom_a", false]]);
    assert.equal(doc.querySelector("#modeList i"), null, "labels are text");
    assert.equal(doc.querySelector("#modeList span")?.textContent, "<i>yiddish</i>");

    fire("pill-mode-roster", { currentMode: "english", modes: "not a list" });
    assert.equal(doc.querySelectorAll("#modeList input").length, 3, "a roster without a list is ignored");
  });

  test("each way out closes the menu and does its own thing", () => {
    const ways: { name: string; act: (s: ReturnType<typeof setup>) => void; emits: [string, unknown][]; invokes: string[] }[] = [
      { name: "a mode", act: (s) => s.doc.querySelector<HTMLInputElement>("#modeList input[value=english]")!.click(), emits: [["pill-set-mode", "english"]], invokes: [] },
      { name: "Open settings", act: (s) => s.el("openSettings").click(), emits: [["pill-open-settings", null]], invokes: [] },
      { name: "clipboard", act: (s) => s.el("openClipboard").click(), emits: [], invokes: ["toggle_clipboard_panel"] },
      { name: "dismiss", act: (s) => s.fire("pill-menu-dismiss"), emits: [], invokes: [] },
      { name: "the gear again", act: (s) => s.el("gear").click(), emits: [], invokes: [] },
      { name: "Enter on the gear", act: (s) => s.el("gear").dispatchEvent(new s.dom.window.KeyboardEvent("keydown", { key: "Enter" })), emits: [], invokes: [] },
    ];
    for (const way of ways) {
      const s = setup();
      s.fire("pill-mode-roster", roster(["yiddish", "english"]));
      s.el("gear").dispatchEvent(new s.dom.window.KeyboardEvent("keydown", { key: " " }));
      assert.equal(s.el("menu").hidden, false, way.name);
      s.emitted.length = 0;
      s.invoked.length = 0;
      way.act(s);
      assert.equal(s.el("menu").hidden, true, way.name);
      assert.deepEqual(s.emitted, way.emits, way.name);
      assert.deepEqual(
        s.invoked.map(([n]) => n),
        ["set_pill_visual_state", "set_pill_menu_open", ...way.invokes],
        way.name,
      );
      assert.deepEqual(s.invoked[1], ["set_pill_menu_open", { open: false }], way.name);
    }
  });

  test("the placement event lays the menu out up or down", () => {
    const { fire, doc } = setup();
    for (const [payload, want] of [["up", "up"], ["down", "down"], ["sideways", "down"], ["up", "up"], [null, "down"]] as const) {
      fire("pill-menu-placement", payload);
      assert.equal(doc.body.dataset["menuPlacement"], want);
    }
  });
});

describe("pill page: clicks on the bar", () => {
  test("one click is one event: the microphone toggles once, the update dot only installs, the bar stops a dictation", () => {
    const cases: { phase: string; target: string; emits: string[] }[] = [
      { phase: "idle", target: "mic", emits: ["pill-dictate-toggle"] },
      { phase: "listening", target: "mic", emits: ["pill-dictate-toggle"] },
      { phase: "listening", target: "updateDot", emits: ["pill-install-update"] },
      { phase: "starting", target: "updateDot", emits: ["pill-install-update"] },
      { phase: "idle", target: "updateDot", emits: ["pill-install-update"] },
      { phase: "listening", target: "wave", emits: ["pill-dictate-toggle"] },
      { phase: "starting", target: "pill", emits: ["pill-dictate-toggle"] },
      { phase: "finishing", target: "pill", emits: [] },
      { phase: "idle", target: "wave", emits: [] },
    ];
    for (const { phase, target, emits } of cases) {
      const { fire, el, emitted, states } = setup();
      fire("pill-update", { available: true, version: "0.2.0" });
      fire("pill-state", phase);
      const before = states().length;
      emitted.length = 0;
      el(target).click();
      assert.deepEqual(emitted.map(([e]) => e), emits, `${target} while ${phase}`);
      assert.equal(states().length, before, "no click here changes the state");
    }
  });

  test("the update dot's mark and tooltip", () => {
    const { fire, el } = setup();
    const cases: [unknown, string, string][] = [
      [{ available: true, version: "0.2.0" }, "1", "Mirevo 0.2.0 is ready - click to update"],
      [{ available: false, version: "" }, "0", "Update available - click to update"],
      [{ available: "yes" }, "0", "Update available - click to update"],
      [{ available: true, version: "0.3.1" }, "1", "Mirevo 0.3.1 is ready - click to update"],
    ];
    for (const [payload, mark, tip] of cases) {
      fire("pill-update", payload);
      assert.equal(el("pill").dataset["update"], mark, JSON.stringify(payload));
      assert.equal(el("updateDot").title, tip, JSON.stringify(payload));
    }
  });

  test("the dots are the drag grip: entering them allows the backend's drag, leaving forbids it", () => {
    const { el, mouse, invoked } = setup();
    mouse(el("wave"), "mouseenter");
    mouse(el("wave"), "mouseleave");
    assert.deepEqual(invoked, [
      ["set_pill_no_drag", { noDrag: false }],
      ["set_pill_no_drag", { noDrag: true }],
    ]);
  });
});

describe("pill page: load and hover", () => {
  test("it announces itself at 0, 400 and 1,500 ms", async () => {
    const { emitted, clock } = setup();
    const at: [number, string[]][] = [];
    for (const step of [0, 399, 1, 1_099, 1, 10_000]) {
      await clock.advance(step);
      at.push([step, emitted.splice(0).map(([e]) => e)]);
    }
    const both = ["pill-ready", "pill-update-request"];
    assert.deepEqual(at, [[0, both], [399, []], [1, both], [1_099, []], [1, both], [10_000, []]]);
  });

  test("hover widens the idle pill; within 250 ms of a report the events wait, then the real pointer decides", async () => {
    let inside = false;
    const { dom, doc, clock, states, mouse } = setup({ pointerInside: () => inside });
    const root = doc.documentElement;
    void dom;
    mouse(root, "mouseenter");
    assert.deepEqual(states(), ["hover"]);
    // A quick pass right after the resize: both events fall in the guard.
    await clock.advance(100);
    mouse(root, "mouseleave");
    assert.deepEqual(states(), ["hover"]);
    inside = false;
    await clock.advance(150);
    assert.deepEqual(states(), ["hover", "idle"], "the pill does not stay wide");
    // The pointer enters inside the guard and stays.
    await clock.advance(50);
    inside = true;
    mouse(root, "mouseenter");
    await clock.advance(199);
    assert.deepEqual(states(), ["hover", "idle"]);
    await clock.advance(1);
    assert.deepEqual(states(), ["hover", "idle", "hover"]);
    await clock.advance(1_000);
    mouse(root, "mouseleave");
    assert.deepEqual(states(), ["hover", "idle", "hover", "idle"]);
  });
});
