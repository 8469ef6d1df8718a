// The clipboard panel on the page's own markup (clipboard.html in jsdom), with
// a fake backend that keeps a history like the real one and a fake clock.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, test } from "node:test";
import { JSDOM } from "jsdom";
import { CARD_TEXT_UNITS } from "../../src/clipboard/entries";
import { COPIED_MS, ClipboardPanel, FAILURE_MESSAGE_MS, MESSAGE_MS, TEXTS, type PanelHost } from "../../src/clipboard/panel";
import type { ClipItem, DictationItem } from "../../src/generated/contract";
import { FakeClock, settle } from "./support/fakeClock";

const PAGE = readFileSync("clipboard.html", "utf8");
// Noon, so that "an hour ago" and "an hour from now" are on the same calendar day.
const NOW = new Date(2026, 2, 14, 12, 0, 0).getTime();
const HOUR = 3_600_000;

type Handler = (e: { event: string; payload: unknown }) => void;

/** The backend's clipboard history and the panel's two commands, as the real ones behave. */
class FakeBackend {
  items: ClipItem[] = [];
  enabled = true;
  /** What `clipboard_paste` answers: true typed, false only copied, "reject" the copy failed. */
  paste: boolean | "reject" = true;
  readonly failing = new Set<string>();
  readonly calls: [string, unknown][] = [];
  readonly emitted: [string, unknown][] = [];
  readonly listeners = new Map<string, Handler>();
  hides = 0;

  readonly host: PanelHost = {
    invoke: ((name: string, args: Record<string, unknown> = {}) => this.invoke(name, args)) as PanelHost["invoke"],
    listen: ((event: string, handler: Handler) => {
      this.listeners.set(event, handler);
      return Promise.resolve(() => this.listeners.delete(event));
    }) as PanelHost["listen"],
    emit: ((event: string, payload: unknown) => {
      this.emitted.push([event, payload]);
      return Promise.reject(new Error("no main page")); // the panel must not care
    }) as PanelHost["emit"],
    hide: () => {
      this.hides++;
      return Promise.reject(new Error("not granted")); // ignored too
    },
  };

  private invoke(name: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push([name, args]);
    // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- the backend rejects with a text
    if (this.failing.has(name)) return Promise.reject(`${name} failed`);
    const find = () => this.items.find((item) => item.id === args["id"]);
    switch (name) {
      case "clipboard_history_list":
        return Promise.resolve(this.items.map((item) => ({ ...item })));
      case "clipboard_history_enabled":
        return Promise.resolve(this.enabled);
      case "clipboard_history_set_enabled":
        this.enabled = args["on"] === true;
        break;
      case "clipboard_history_pin":
        if (find()) find()!.pinned = args["pinned"] === true;
        break;
      case "clipboard_history_edit":
        if (find()) find()!.text = String(args["text"]);
        break;
      case "clipboard_history_delete":
        this.items = this.items.filter((item) => item.id !== args["id"]);
        break;
      case "clipboard_history_clear":
        this.items = this.items.filter((item) => item.pinned);
        return Promise.resolve(this.items.length);
      case "clipboard_paste":
        // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- as above
        if (this.paste === "reject") return Promise.reject("set_text: held by another party");
        return Promise.resolve(this.paste);
    }
    return Promise.resolve(null);
  }

  named(name: string): unknown[] {
    return this.calls.filter(([n]) => n === name).map(([, args]) => args);
  }

  async fire(event: string, payload: unknown = null): Promise<void> {
    const handler = this.listeners.get(event);
    assert.ok(handler, `the panel listens to ${event}`);
    handler({ event, payload });
    await settle();
  }
}

const clip = (id: number, text: string, created_ms: number, pinned = false): ClipItem => ({ id, text, created_ms, pinned });
const dict = (id: string, text: string, created_at: string): DictationItem => ({ id, text, created_at, mode: "yi" });

interface Setup {
  items?: ClipItem[];
  storage?: Record<string, string>;
  dictations?: unknown;
  enabled?: boolean;
  failing?: string[];
}

async function open(setup: Setup = {}) {
  const dom = new JSDOM(PAGE, { url: "http://127.0.0.1:43117/clipboard.html" });
  const win = dom.window;
  for (const [key, value] of Object.entries(setup.storage ?? {})) win.localStorage.setItem(key, value);
  const backend = new FakeBackend();
  backend.items = setup.items ?? [];
  backend.enabled = setup.enabled ?? true;
  for (const name of setup.failing ?? []) backend.failing.add(name);
  const clock = new FakeClock(NOW);
  const panel = new ClipboardPanel({ document: win.document, host: backend.host, storage: win.localStorage, timers: clock });
  await panel.start();
  if (setup.dictations !== undefined) await backend.fire("clipboard-dictations", setup.dictations);
  await settle();

  const doc = win.document;
  const $ = <T extends Element = HTMLElement>(selector: string): T => {
    const found = doc.querySelector<T>(selector);
    assert.ok(found, `no ${selector}`);
    return found;
  };
  const card = (key: string) => $(`.card[data-key="${key}"]`);
  const ui = {
    keys: () => [...doc.querySelectorAll<HTMLElement>("#clipList .card")].map((c) => c.dataset["key"]),
    texts: () => [...doc.querySelectorAll("#clipList .card .text")].map((t) => t.textContent),
    card,
    click: async (selector: string | HTMLElement) => {
      (typeof selector === "string" ? $(selector) : selector).click();
      await settle();
    },
    tab: (which: "dict" | "clip") => ui.click(which === "dict" ? "#tabDict" : "#tabClip"),
    menu: async (key: string, action: "pin" | "edit" | "delete") => {
      await ui.click(card(key).querySelector<HTMLElement>(".more")!);
      assert.equal($("#clipMenu").hidden, false);
      await ui.click(`#clipMenu [data-action="${action}"]`);
    },
    escape: async () => {
      doc.activeElement?.dispatchEvent(new win.KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      await settle();
    },
    editBox: () => doc.querySelector<HTMLTextAreaElement>(".card.editing textarea"),
    message: () => {
      const m = doc.getElementById("clipMessage");
      return m?.classList.contains("show") ? m.textContent : null;
    },
    selectedTab: () => $("[role=tab][aria-selected=true]").dataset["tab"],
  };
  return { dom, win, doc, backend, clock, $, ui };
}

describe("clipboard panel: the lists", () => {
  test("cards come pinned first, then newest first, ties in list order, on both tabs; times show today's clock or another day's date", async () => {
    const yesterday = NOW - 30 * HOUR;
    const { ui } = await open({
      items: [clip(1, "old", NOW - 2 * HOUR), clip(2, "pinned old", yesterday, true), clip(3, "new", NOW - HOUR), clip(4, "tie a", NOW - 2 * HOUR), clip(5, "pinned new", NOW, true)],
      storage: { "lm-clip-pinned-dictations": JSON.stringify(["d-old", 42, null]) },
      dictations: [
        dict("d-bad", "no time", "not a date"),
        dict("d-new", "new", new Date(NOW - HOUR).toISOString()),
        dict("d-old", "old but pinned", new Date(yesterday).toISOString()),
        dict("d-mid", "mid", new Date(NOW - 2 * HOUR).toISOString()),
      ],
    });
    assert.deepEqual(ui.keys(), ["c5", "c2", "c3", "c1", "c4"]);
    const clockTime = (t: number) => new Date(t).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
    const date = (t: number) => new Date(t).toLocaleDateString(undefined, { month: "short", day: "numeric" });
    assert.equal(ui.card("c3").querySelector(".time")!.textContent, clockTime(NOW - HOUR));
    assert.equal(ui.card("c2").querySelector(".time")!.textContent, date(yesterday));
    assert.equal(ui.card("c2").querySelector(".pin-mark")!.textContent, "📌");
    assert.equal(ui.card("c3").querySelector(".pin-mark"), null);

    await ui.tab("dict");
    assert.deepEqual(ui.keys(), ["dd-old", "dd-new", "dd-mid", "dd-bad"], "an unparsable time sorts last among the unpinned");
    assert.equal(ui.card("dd-bad").querySelector(".time")!.textContent, "");
  });

  test("entry texts are text, never markup, and each card says what a click does", async () => {
    const { ui, doc } = await open({ items: [clip(1, '<img src=x onerror="alert(1)"> שלום', NOW)] });
    assert.deepEqual(ui.texts(), ['<img src=x onerror="alert(1)"> שלום']);
    assert.equal(doc.querySelector("#clipList img"), null);
    assert.equal(ui.card("c1").querySelector(".text")!.getAttribute("dir"), "auto");
    assert.equal(ui.card("c1").title, TEXTS.cardTitle);
    const [copy, more] = [...ui.card("c1").querySelectorAll("button")];
    assert.deepEqual([copy?.title, copy?.getAttribute("aria-label"), more?.title, more?.getAttribute("aria-label")], ["Copy", "Copy to clipboard", "More", "More actions"]);
  });

  test("a long text's card draws only as much as can show, never half a surrogate pair; paste, copy and edit take the whole", async () => {
    const long = "שלום ".repeat(20_000);
    const astral = `${"x".repeat(CARD_TEXT_UNITS - 1)}😀 and more`;
    const { ui, backend } = await open({ items: [clip(1, long, NOW), clip(2, astral, NOW - 1)] });
    assert.deepEqual(ui.texts(), [long.slice(0, CARD_TEXT_UNITS), "x".repeat(CARD_TEXT_UNITS - 1)]);
    await ui.click(ui.card("c1"));
    await ui.click(ui.card("c1").querySelector<HTMLElement>(".copy")!);
    assert.deepEqual([...backend.named("clipboard_paste"), ...backend.named("clipboard_copy")], [{ text: long }, { text: long }]);
    await ui.menu("c2", "edit");
    assert.equal(ui.editBox()?.value, astral);
  });

  test("an empty list says so on each tab; a dictations payload that is not a list empties the tab", async () => {
    const { ui, doc, backend } = await open();
    assert.equal(doc.querySelector("#clipList .empty")?.textContent, "Nothing copied yet. Things you copy will show up here.");
    await ui.tab("dict");
    assert.equal(doc.querySelector("#clipList .empty")?.textContent, "No dictations yet. Your recent dictations will show up here.");
    await backend.fire("clipboard-dictations", [dict("1", "one", "")]);
    assert.deepEqual(ui.keys(), ["d1"]);
    await backend.fire("clipboard-dictations", { not: "a list" });
    assert.deepEqual(ui.keys(), []);
  });

  test("the tab shown last comes back; anything else stored counts as the Clipboard tab; the footer is the Clipboard tab's", async () => {
    for (const [stored, tab] of [
      [undefined, "clip"],
      ["dict", "dict"],
      ["clip", "clip"],
      ["Dictations", "clip"],
    ] as const) {
      const { ui, $ } = await open(stored ? { storage: { "lm-clip-tab": stored } } : {});
      assert.equal(ui.selectedTab(), tab, String(stored));
      assert.equal($("#clipFooter").hidden, tab !== "clip", String(stored));
    }
  });

  test("switching tabs stores the tab and asks the main page for its dictations when they are shown", async () => {
    const { ui, win, backend, $ } = await open();
    const requests = () => backend.emitted.filter(([e]) => e === "clipboard-request-dictations");
    assert.deepEqual(requests(), [["clipboard-request-dictations", {}]], "asked once at load");
    await ui.tab("dict");
    assert.equal(win.localStorage.getItem("lm-clip-tab"), "dict");
    assert.equal($("#tabDict").getAttribute("aria-selected"), "true");
    assert.equal($("#tabClip").getAttribute("aria-selected"), "false");
    assert.equal(requests().length, 2);
    await ui.tab("clip");
    assert.equal(win.localStorage.getItem("lm-clip-tab"), "clip");
    assert.equal(requests().length, 2);
  });

  test("a list that fails keeps the cards drawn and says why; with none drawn yet the reason stands in the list's place", async () => {
    const { ui, backend, clock } = await open({ items: [clip(1, "pinned", NOW - HOUR, true), clip(2, "copied", NOW)] });
    assert.deepEqual(ui.keys(), ["c1", "c2"]);
    backend.failing.add("clipboard_history_list");
    backend.items.push(clip(3, "not seen", NOW + 1));
    for (const event of ["clipboard-changed", "clipboard-opened"]) {
      await backend.fire(event);
      assert.deepEqual(ui.keys(), ["c1", "c2"], event);
      assert.equal(ui.message(), "Could not load the clipboard history: clipboard_history_list failed", event);
    }
    // The user's own act reloads too: the card it removed goes only with a list that arrives.
    await ui.menu("c2", "delete");
    assert.deepEqual(ui.keys(), ["c1", "c2"]);
    await clock.advance(FAILURE_MESSAGE_MS);
    assert.equal(ui.message(), null);

    backend.failing.delete("clipboard_history_list");
    await backend.fire("clipboard-changed");
    assert.deepEqual(ui.keys(), ["c1", "c3"]);

    // A panel that never had a list does not claim that nothing was copied.
    const never = await open({ items: [clip(1, "kept", NOW)], failing: ["clipboard_history_list"] });
    const empty = () => never.doc.querySelector("#clipList .empty")?.textContent;
    assert.equal(empty(), "Could not load the clipboard history: clipboard_history_list failed");
    await never.ui.tab("dict");
    assert.equal(empty(), "No dictations yet. Your recent dictations will show up here.");
    await never.ui.tab("clip");
    never.backend.failing.delete("clipboard_history_list");
    await never.backend.fire("clipboard-changed");
    assert.deepEqual(never.ui.keys(), ["c1"]);
    never.backend.items = [];
    await never.backend.fire("clipboard-changed");
    assert.equal(empty(), "Nothing copied yet. Things you copy will show up here.");
  });

  test("clipboard-changed reloads the list", async () => {
    const { ui, backend } = await open({ items: [clip(1, "one", NOW)] });
    backend.items.push(clip(2, "two", NOW + 1));
    await backend.fire("clipboard-changed");
    assert.deepEqual(ui.keys(), ["c2", "c1"]);
  });
});

describe("clipboard panel: paste and copy", () => {
  test("a click pastes the card's text; the user hears of a copy only when the text was copied", async () => {
    for (const { answer, copyFails, message, copies } of [
      { answer: true, copyFails: false, message: null, copies: 0 },
      { answer: false, copyFails: false, message: "Copied. Press Ctrl+V to paste.", copies: 0 },
      { answer: "reject", copyFails: false, message: "Copied. Press Ctrl+V to paste.", copies: 1 },
      { answer: "reject", copyFails: true, message: "Could not copy.", copies: 1 },
    ] as const) {
      const { ui, backend } = await open({ items: [clip(1, "שלום עולם", NOW)], failing: copyFails ? ["clipboard_copy"] : [] });
      backend.paste = answer;
      await ui.click(ui.card("c1"));
      const label = `${String(answer)}, copy fails: ${copyFails}`;
      assert.deepEqual(backend.named("clipboard_paste"), [{ text: "שלום עולם" }], label);
      assert.equal(backend.named("clipboard_copy").length, copies, label);
      assert.equal(ui.message(), message, label);
    }
  });

  test("the copy button copies without pasting and turns green for a moment; a failed copy says so", async () => {
    const { ui, backend, clock } = await open({ items: [clip(1, "text", NOW)] });
    const copy = () => ui.card("c1").querySelector<HTMLElement>(".copy")!;
    await ui.click(copy());
    assert.deepEqual(backend.named("clipboard_copy"), [{ text: "text" }]);
    assert.deepEqual(backend.named("clipboard_paste"), [], "the card's own click does not run");
    assert.equal(copy().title, "Copied");
    assert.ok(copy().classList.contains("copied"));
    await clock.advance(COPIED_MS - 1);
    assert.equal(copy().title, "Copied");
    await clock.advance(1);
    assert.equal(copy().title, "Copy");
    assert.ok(!copy().classList.contains("copied"));
    assert.equal(ui.message(), null);

    backend.failing.add("clipboard_copy");
    await ui.click(copy());
    assert.equal(ui.message(), "Could not copy.");
    assert.equal(copy().title, "Copy");
  });

  test("the short message stays its time, and a new one replaces the text and restarts it", async () => {
    const { ui, backend, clock, doc } = await open({ items: [clip(1, "text", NOW)], failing: ["clipboard_copy"] });
    backend.paste = false;
    await ui.click(ui.card("c1"));
    await clock.advance(MESSAGE_MS - 500);
    await ui.click(ui.card("c1").querySelector<HTMLElement>(".copy")!);
    assert.equal(ui.message(), "Could not copy.");
    await clock.advance(MESSAGE_MS - 1);
    assert.equal(ui.message(), "Could not copy.");
    await clock.advance(1);
    assert.equal(ui.message(), null);
    assert.equal(doc.querySelectorAll(".message").length, 1, "one element, reused");
  });
});

describe("clipboard panel: the three-dots menu", () => {
  test("pin and unpin a clipboard entry through the backend; pin a dictation on this device only", async () => {
    const { ui, backend, win, $ } = await open({
      items: [clip(1, "one", NOW - HOUR), clip(2, "two", NOW)],
      dictations: [dict("a", "first", new Date(NOW).toISOString()), dict("b", "second", new Date(NOW - HOUR).toISOString())],
    });
    await ui.click(ui.card("c1").querySelector<HTMLElement>(".more")!);
    assert.equal($("#menuPin .label").textContent, "Pin");
    await ui.click('#clipMenu [data-action="pin"]');
    assert.deepEqual(backend.named("clipboard_history_pin"), [{ id: 1, pinned: true }]);
    assert.deepEqual(ui.keys(), ["c1", "c2"], "reloaded: the pinned entry comes first");
    await ui.click(ui.card("c1").querySelector<HTMLElement>(".more")!);
    assert.equal($("#menuPin .label").textContent, "Unpin");
    await ui.click('#clipMenu [data-action="pin"]');
    assert.deepEqual(backend.named("clipboard_history_pin")[1], { id: 1, pinned: false });

    await ui.tab("dict");
    await ui.menu("db", "pin");
    assert.deepEqual(ui.keys(), ["db", "da"]);
    assert.equal(win.localStorage.getItem("lm-clip-pinned-dictations"), '["b"]');
    await ui.menu("db", "pin");
    assert.equal(win.localStorage.getItem("lm-clip-pinned-dictations"), "[]");
    assert.deepEqual(backend.named("clipboard_history_pin").length, 2, "a dictation's pin never reaches the backend");
  });

  test("delete removes without asking: a clipboard entry in the backend, a dictation through the main page (ids compared as text)", async () => {
    const { ui, backend } = await open({
      items: [clip(1, "one", NOW), clip(2, "two", NOW - 1)],
      dictations: [{ id: 7, text: "numbered id", created_at: "", mode: "" }, dict("8", "other", "")],
    });
    await ui.menu("c1", "delete");
    assert.deepEqual(backend.named("clipboard_history_delete"), [{ id: 1 }]);
    assert.deepEqual(ui.keys(), ["c2"]);
    await ui.tab("dict");
    await ui.menu("d7", "delete");
    assert.deepEqual(backend.emitted.at(-1), ["clipboard-delete-dictation", { id: 7 }], "the id as received");
    assert.deepEqual(ui.keys(), ["d8"]);
  });

  test("opens under its dots, right edges aligned, kept inside the window; near the bottom it opens upward", async () => {
    const { ui, win, $ } = await open({ items: [clip(1, "one", NOW)] });
    Object.defineProperty(win, "innerWidth", { value: 300 });
    Object.defineProperty(win, "innerHeight", { value: 430 });
    const more = ui.card("c1").querySelector<HTMLElement>(".more")!;
    const place = async (rect: { left: number; right: number; top: number; bottom: number }) => {
      more.getBoundingClientRect = () => ({ ...rect, x: rect.left, y: rect.top, width: rect.right - rect.left, height: rect.bottom - rect.top, toJSON: () => rect });
      await ui.click(more);
      return [$("#clipMenu").style.left, $("#clipMenu").style.top];
    };
    // Not laid out in jsdom: the menu counts as 130 x 120.
    assert.deepEqual(await place({ left: 260, right: 282, top: 50, bottom: 72 }), ["152px", "76px"]);
    assert.deepEqual(await place({ left: 20, right: 42, top: 50, bottom: 72 }), ["6px", "76px"]);
    assert.deepEqual(await place({ left: 260, right: 282, top: 290, bottom: 312 }), ["152px", "166px"]);
    assert.deepEqual(await place({ left: 260, right: 282, top: 280, bottom: 300 }), ["152px", "304px"], "exactly 6 px clear of the bottom still opens downward");
  });

  test("a click outside the menu or a scroll of the list closes it before the click does its own work", async () => {
    const { ui, backend, $ } = await open({ items: [clip(1, "one", NOW), clip(2, "two", NOW - 1)] });
    await ui.click(ui.card("c1").querySelector<HTMLElement>(".more")!);
    await ui.click("#tabClip");
    assert.equal($("#clipMenu").hidden, true);
    await ui.click(ui.card("c1").querySelector<HTMLElement>(".more")!);
    await ui.click(ui.card("c2").querySelector<HTMLElement>(".more")!);
    assert.equal($("#clipMenu").hidden, false, "the other card's dots open it again");
    await ui.click('#clipMenu [data-action="delete"]');
    assert.deepEqual(backend.named("clipboard_history_delete"), [{ id: 2 }], "on the entry it was last opened on");
    await ui.click(ui.card("c1").querySelector<HTMLElement>(".more")!);
    $("#clipList").dispatchEvent(new (ui.card("c1").ownerDocument.defaultView!.Event)("scroll"));
    assert.equal($("#clipMenu").hidden, true);
  });

  test("a list that lands while the menu is open keeps it on its entry, beside that card wherever it moved, with the focus in it", async () => {
    const { ui, backend, win, doc, $ } = await open({ items: [clip(1, "one", NOW), clip(2, "two", NOW - 1)] });
    // Each card 60 px below the one before it, its dots on the right.
    win.HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
      const card = this.closest(".card");
      const top = card ? [...doc.querySelectorAll("#clipList .card")].indexOf(card) * 60 : 0;
      return { left: 260, right: 282, top, bottom: top + 22, x: 260, y: top, width: 22, height: 22, toJSON: () => ({}) };
    };
    await ui.click(ui.card("c1").querySelector<HTMLElement>(".more")!);
    assert.equal($("#clipMenu").style.top, "26px");
    assert.equal(doc.activeElement, $("#menuPin"));

    backend.items.push(clip(3, "copied meanwhile", NOW + 1));
    await backend.fire("clipboard-changed");
    assert.deepEqual(ui.keys(), ["c3", "c1", "c2"]);
    assert.equal($("#clipMenu").hidden, false);
    assert.equal($("#clipMenu").style.top, "86px", "under the dots of its card, now the second");
    assert.equal(doc.activeElement, $("#menuPin"), "the keyboard user stays in the menu");
    await ui.click('#clipMenu [data-action="delete"]');
    assert.deepEqual(backend.named("clipboard_history_delete"), [{ id: 1 }]);
    assert.deepEqual(ui.keys(), ["c3", "c2"]);
  });

  test("the kept menu acts on its entry as the landed list has it; it closes when that entry is gone", async () => {
    const { ui, backend, $ } = await open({
      items: [clip(1, "one", NOW), clip(2, "two", NOW - 1)],
      dictations: [dict("a", "said", new Date(NOW).toISOString())],
    });
    // Pinned meanwhile (another panel, the tray): the menu offers Unpin and unpins.
    await ui.click(ui.card("c2").querySelector<HTMLElement>(".more")!);
    assert.equal($("#menuPin").textContent, "Pin");
    backend.items[1]!.pinned = true;
    await backend.fire("clipboard-changed");
    assert.equal($("#clipMenu").hidden, false);
    assert.equal($("#menuPin").textContent, "Unpin");
    await ui.click("#menuPin");
    assert.deepEqual(backend.named("clipboard_history_pin"), [{ id: 2, pinned: false }]);

    await ui.click(ui.card("c1").querySelector<HTMLElement>(".more")!);
    backend.items = backend.items.filter((item) => item.id !== 1);
    await backend.fire("clipboard-changed");
    assert.equal($("#clipMenu").hidden, true, "the entry it belonged to is gone");
    assert.deepEqual(ui.keys(), ["c2"]);

    // The main page's dictations landing while a dictation's menu is open.
    await ui.tab("dict");
    await ui.click(ui.card("da").querySelector<HTMLElement>(".more")!);
    await backend.fire("clipboard-dictations", [dict("b", "said later", new Date(NOW + 1).toISOString()), dict("a", "said", new Date(NOW).toISOString())]);
    assert.deepEqual(ui.keys(), ["db", "da"]);
    await ui.click('#clipMenu [data-action="delete"]');
    assert.deepEqual(backend.emitted.at(-1), ["clipboard-delete-dictation", { id: "a" }]);
    assert.deepEqual(ui.keys(), ["db"]);
  });
});

describe("clipboard panel: editing in place", () => {
  const setup = () =>
    open({ items: [clip(1, "  hello  ", NOW)], dictations: [dict("x", "dictated", new Date(NOW).toISOString())] });

  test("Edit opens the box with the text selected and focused; Save sends the trimmed text", async () => {
    const { ui, backend, doc } = await setup();
    await ui.menu("c1", "edit");
    const box = ui.editBox()!;
    assert.equal(box.value, "  hello  ");
    assert.equal(doc.activeElement, box);
    assert.deepEqual([box.selectionStart, box.selectionEnd], [0, 9]);
    assert.equal(box.getAttribute("dir"), "auto");
    box.value = "  goodbye \n";
    await ui.click(".card.editing .save");
    assert.deepEqual(backend.named("clipboard_history_edit"), [{ id: 1, text: "goodbye" }]);
    assert.deepEqual(ui.texts(), ["goodbye"]);
    assert.equal(ui.editBox(), null);

    await ui.tab("dict");
    await ui.menu("dx", "edit");
    ui.editBox()!.value = "corrected";
    await ui.click(".card.editing .save");
    assert.deepEqual(backend.emitted.at(-1), ["clipboard-edit-dictation", { id: "x", text: "corrected" }]);
    assert.deepEqual(ui.texts(), ["corrected"], "replaced at once, without waiting for the main page");
  });

  test("an edit the backend refuses says why and the entry keeps its text", async () => {
    const { ui, backend, clock } = await open({ items: [clip(1, "hello", NOW)] });
    backend.failing.add("clipboard_history_edit");
    await ui.menu("c1", "edit");
    ui.editBox()!.value = "far too long";
    await ui.click(".card.editing .save");
    assert.deepEqual(backend.named("clipboard_history_edit"), [{ id: 1, text: "far too long" }]);
    assert.equal(ui.message(), "Not saved: clipboard_history_edit failed");
    assert.deepEqual(ui.texts(), ["hello"]);
    await clock.advance(MESSAGE_MS);
    assert.equal(ui.message(), "Not saved: clipboard_history_edit failed", "a reason stays longer than a short message");
    await clock.advance(FAILURE_MESSAGE_MS - MESSAGE_MS);
    assert.equal(ui.message(), null);
  });

  test("blanks, an unchanged text and Cancel send nothing", async () => {
    for (const { value, button } of [
      { value: " \n\t ", button: ".save" },
      { value: "hello", button: ".save" },
      { value: "changed", button: ".cancel" },
    ]) {
      const { ui, backend } = await open({ items: [clip(1, "hello", NOW)] });
      await ui.menu("c1", "edit");
      ui.editBox()!.value = value;
      await ui.click(`.card.editing ${button}`);
      assert.deepEqual(backend.named("clipboard_history_edit"), [], JSON.stringify(value));
      assert.deepEqual(ui.texts(), ["hello"]);
    }
  });

  test("Escape in the edit box cancels the edit and keeps the panel; the next Escape hides it, as the close button does", async () => {
    const { ui, backend } = await setup();
    await ui.menu("c1", "edit");
    await ui.escape();
    assert.equal(ui.editBox(), null);
    assert.equal(backend.hides, 0);
    await ui.escape();
    assert.equal(backend.hides, 1);
    await ui.click("#closeButton");
    assert.equal(backend.hides, 2);
  });

  test("a backend change while editing keeps what the user typed; reopening the panel ends the edit and loads everything afresh", async () => {
    const { ui, backend, $ } = await setup();
    await ui.menu("c1", "edit");
    ui.editBox()!.value = "half typed";
    backend.items.push(clip(2, "copied meanwhile", NOW + 1));
    await backend.fire("clipboard-changed");
    assert.equal(ui.editBox()?.value, "half typed");
    assert.deepEqual(ui.keys(), ["c2", "c1"]);
    await ui.menu("c2", "edit");
    assert.equal(ui.editBox()?.value, "copied meanwhile", "another entry's edit starts from its own text");

    await ui.click(ui.card("c1").querySelector<HTMLElement>(".more")!);
    backend.calls.length = 0;
    backend.emitted.length = 0;
    backend.items.push(clip(3, "newest", NOW + 2));
    await backend.fire("clipboard-opened");
    assert.equal(ui.editBox(), null);
    assert.equal($("#clipMenu").hidden, true);
    assert.deepEqual(ui.keys(), ["c3", "c2", "c1"]);
    assert.deepEqual(backend.calls.map(([n]) => n).sort(), ["clipboard_history_enabled", "clipboard_history_list"]);
    assert.deepEqual(backend.emitted, [["clipboard-request-dictations", {}]]);
  });
});

describe("clipboard panel: from the keyboard alone", () => {
  const press = async (target: Element, key: string) => {
    const win = target.ownerDocument.defaultView!;
    target.dispatchEvent(new win.KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
    await settle();
  };

  test("a card takes the focus, and Enter or Space on it pastes; keys on its buttons do not", async () => {
    for (const key of ["Enter", " "]) {
      const { ui, backend } = await open({ items: [clip(1, "שלום", NOW)] });
      assert.equal(ui.card("c1").tabIndex, 0);
      await press(ui.card("c1"), key);
      assert.deepEqual(backend.named("clipboard_paste"), [{ text: "שלום" }], JSON.stringify(key));
      await press(ui.card("c1").querySelector(".copy")!, key);
      await press(ui.card("c1").querySelector(".more")!, "a");
      assert.equal(backend.named("clipboard_paste").length, 1, JSON.stringify(key));
    }
  });

  test("the menu takes the focus when it opens, and its act hands it back to the card's place", async () => {
    const { ui, backend, doc, $ } = await open({ items: [clip(1, "one", NOW), clip(2, "two", NOW - 1), clip(3, "three", NOW - 2)] });
    const more = (key: string) => ui.card(key).querySelector<HTMLElement>(".more")!;
    more("c2").focus();
    await ui.click(more("c2"));
    assert.equal(doc.activeElement, $("#menuPin"), "Tab from the dots would otherwise walk the whole list first");
    await ui.click("#menuPin");
    assert.deepEqual(backend.named("clipboard_history_pin"), [{ id: 2, pinned: true }]);
    assert.deepEqual(ui.keys(), ["c2", "c1", "c3"]);
    assert.equal(doc.activeElement, more("c2"), "the same entry, moved by the reload");

    await ui.click(more("c2"));
    $("#menuDelete").focus(); // Tab, Tab
    await ui.click("#menuDelete");
    assert.deepEqual(ui.keys(), ["c1", "c3"]);
    assert.equal(doc.activeElement, ui.card("c1"), "a deleted entry leaves the focus on the card now in its place");
  });

  test("copies arriving while the user moves through the list keep the focus where it was", async () => {
    const { ui, backend, doc } = await open({ items: [clip(1, "one", NOW - 2), clip(2, "two", NOW - 1)] });
    ui.card("c1").querySelector<HTMLElement>(".copy")!.focus();
    for (let id = 3; id < 6; id++) {
      backend.items.push(clip(id, `copy ${id}`, NOW + id));
      await backend.fire("clipboard-changed");
    }
    assert.equal(doc.activeElement, ui.card("c1").querySelector(".copy"));
    doc.getElementById("clearAll")!.focus();
    await backend.fire("clipboard-changed");
    assert.equal(doc.activeElement, doc.getElementById("clearAll"), "focus outside the list is left alone");
  });
});

describe("clipboard panel: the footer", () => {
  test("the capture switch shows the backend's state (a failed read counts as on) and sets it", async () => {
    for (const { enabled, failing, checked } of [
      { enabled: true, failing: [], checked: true },
      { enabled: false, failing: [], checked: false },
      { enabled: false, failing: ["clipboard_history_enabled"], checked: true },
    ]) {
      const { $ } = await open({ enabled, failing });
      assert.equal($<HTMLInputElement>("#captureSwitch").checked, checked, JSON.stringify({ enabled, failing }));
    }
    const { $, backend } = await open();
    const box = $<HTMLInputElement>("#captureSwitch");
    box.click();
    await settle();
    assert.deepEqual(backend.named("clipboard_history_set_enabled"), [{ on: false }]);
    assert.equal(box.closest("label")?.title, "When off, Mirevo stops recording what you copy");
  });

  test("Clear all leaves the pinned entries, without asking", async () => {
    const { ui, backend } = await open({ items: [clip(1, "a", NOW), clip(2, "kept", NOW - 1, true), clip(3, "b", NOW - 2)] });
    await ui.click("#clearAll");
    assert.equal(backend.named("clipboard_history_clear").length, 1);
    assert.deepEqual(ui.keys(), ["c2"]);
  });
});
