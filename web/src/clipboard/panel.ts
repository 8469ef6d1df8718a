// The clipboard panel: the history of copied texts and the recent dictations
// as cards that paste, copy, pin, edit and delete. Everything it touches
// comes in through `PanelDeps`, so the tests run it on a DOM of their own with
// a fake backend and fake timers; `pages/clipboard.ts` hands it the real ones.

import { element } from "../dom";
import type { ClipItem, DictationItem, PageHost } from "../host/event";
import type { Timers } from "../timers";
import {
  PINNED_DICTATIONS_KEY,
  TAB_KEY,
  cardText,
  clipEntry,
  dictationEntry,
  readDictations,
  readPinnedDictations,
  readTab,
  sortEntries,
  timeLabel,
  writeStored,
  type Entry,
  type Tab,
} from "./entries";
import { icon } from "./icons";

export interface PanelHost extends PageHost<"clipboard"> {
  /** Hides the panel's own window. */
  hide(): Promise<void>;
}

export interface PanelDeps {
  document: Document;
  host: PanelHost;
  /** Local storage; null when the browser refuses it. */
  storage: Storage | null;
  timers: Timers;
}

export const TEXTS = {
  emptyClip: "Nothing copied yet. Things you copy will show up here.",
  emptyDict: "No dictations yet. Your recent dictations will show up here.",
  cardTitle: "Click to paste at your cursor",
  copyTitle: "Copy",
  copyLabel: "Copy to clipboard",
  copiedTitle: "Copied",
  moreTitle: "More",
  moreLabel: "More actions",
  pin: "Pin",
  unpin: "Unpin",
  cancel: "Cancel",
  save: "Save",
  copied: "Copied. Press Ctrl+V to paste.",
  couldNotCopy: "Could not copy.",
  listFailed: "Could not load the clipboard history",
  notSaved: "Not saved",
} as const;

export const COPIED_MS = 1200;
export const MESSAGE_MS = 2200;
/** A failure's reason is longer to read. */
export const FAILURE_MESSAGE_MS = 6000;
/** The menu's size before the browser has laid it out once. */
const MENU_WIDTH = 130;
const MENU_HEIGHT = 120;
const MENU_EDGE = 6;
const MENU_GAP = 4;

/** The failures the panel absorbs without a word: the next list load shows the backend's state. */
async function quietly(work: () => Promise<unknown>): Promise<void> {
  try {
    await work();
  } catch {
    // absorbed: the next list load shows the backend's state
  }
}

/** A host call's rejection (its text) or a thrown error, as words for the user. */
function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The element an event came from; not by `instanceof`, which would tie the panel to one window's classes. */
function elementOf(target: EventTarget | null): Element | null {
  return target !== null && "closest" in target ? (target as Element) : null;
}

/** Where the keyboard focus was in the list, so that a redraw gives it back. */
interface FocusSpot {
  key: string;
  /** The card's button that held it, or null for the card itself. */
  button: string | null;
  index: number;
}

interface Draft {
  key: string;
  value: string;
  start: number;
  end: number;
}

export class ClipboardPanel {
  private tab: Tab;
  private clipItems: ClipItem[] = [];
  private dictations: DictationItem[] = [];
  private editingKey = "";
  /** What the user typed in the edit box, kept across redraws caused by the backend. */
  private draft: Draft | null = null;
  private menuTarget: Entry | null = null;
  /** The card a menu item chosen from the keyboard hands the focus back to. */
  private menuReturn: FocusSpot | null = null;
  /** Only the newest list load is drawn: an older answer that arrives late is stale. */
  private listLoads = 0;
  /** Why the last list load failed, until one succeeds; shown in place of the empty list's words. */
  private listFailure: string | null = null;
  private message: HTMLElement | null = null;
  private messageTimer: unknown = null;
  private readonly copiedTimers = new WeakMap<HTMLElement, unknown>();

  private readonly doc: Document;
  private readonly list: HTMLElement;
  private readonly footer: HTMLElement;
  private readonly tabs: HTMLElement[];
  private readonly captureSwitch: HTMLInputElement;
  private readonly menu: HTMLElement;
  private readonly menuPinLabel: HTMLElement;

  constructor(private readonly deps: PanelDeps) {
    this.doc = deps.document;
    this.tab = readTab(deps.storage);
    this.list = this.byId("clipList");
    this.footer = this.byId("clipFooter");
    this.tabs = [this.byId("tabDict"), this.byId("tabClip")];
    this.captureSwitch = this.byId("captureSwitch") as HTMLInputElement;
    this.menu = this.byId("clipMenu");
    const pinLabel = this.byId("menuPin").querySelector<HTMLElement>(".label");
    if (!pinLabel) throw new Error("the clipboard page lacks the Pin label");
    this.menuPinLabel = pinLabel;
    for (const slot of this.doc.querySelectorAll<HTMLElement>("[data-icon]")) {
      slot.replaceChildren(icon(this.doc, slot.dataset["icon"] ?? ""));
    }
    this.wire();
  }

  /** Listens to the backend and the main page, then loads: the page's whole start. */
  async start(): Promise<void> {
    const { host } = this.deps;
    await Promise.all([
      host.listen("clipboard-changed", () => void this.reloadList()),
      host.listen("clipboard-opened", () => void this.opened()),
      host.listen("clipboard-dictations", (e) => {
        this.dictations = readDictations(e.payload);
        if (this.tab === "dict") this.draw();
      }),
    ]);
    this.draw();
    await Promise.all([this.reloadList(), this.readCaptureSwitch(), this.requestDictations()]);
  }

  private byId(id: string): HTMLElement {
    const found = this.doc.getElementById(id);
    if (!found) throw new Error(`the clipboard page lacks #${id}`);
    return found;
  }

  private wire(): void {
    const { host } = this.deps;
    this.byId("closeButton").addEventListener("click", () => this.hide());
    for (const tab of this.tabs) {
      tab.addEventListener("click", () => this.switchTab(tab.dataset["tab"] === "dict" ? "dict" : "clip"));
    }
    this.captureSwitch.addEventListener("change", () => {
      const on = this.captureSwitch.checked;
      void quietly(() => host.invoke("clipboard_history_set_enabled", { on }));
    });
    this.byId("clearAll").addEventListener("click", () => void this.clearAll());
    // Seen before the click's own handling, so a click on another card's dots
    // closes this menu and then opens that one.
    this.doc.addEventListener(
      "click",
      (e) => {
        if (!this.menu.hidden && !this.menu.contains(elementOf(e.target))) this.closeMenu();
      },
      true,
    );
    this.list.addEventListener("scroll", () => this.closeMenu());
    this.menu.addEventListener("click", (e) => {
      const item = elementOf(e.target)?.closest<HTMLElement>("[data-action]") ?? null;
      const entry = this.menuTarget;
      if (!item || !entry) return;
      const spot = this.menu.contains(this.doc.activeElement) ? this.menuReturn : null;
      this.closeMenu();
      this.menuReturn = spot;
      void this.act(item.dataset["action"] ?? "", entry);
    });
    this.doc.addEventListener("keydown", (e) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      if (this.editingKey) {
        this.endEdit();
        this.draw();
      } else {
        this.hide();
      }
    });
  }

  private hide(): void {
    void quietly(() => this.deps.host.hide());
  }

  private async opened(): Promise<void> {
    this.endEdit();
    this.closeMenu();
    const loads = Promise.all([this.reloadList(), this.readCaptureSwitch(), this.requestDictations()]);
    this.draw();
    await loads;
  }

  private switchTab(tab: Tab): void {
    this.tab = tab;
    writeStored(this.deps.storage, TAB_KEY, tab);
    this.endEdit();
    this.draw();
    if (tab === "dict") void this.requestDictations();
  }

  /** A failed load keeps the cards already drawn and says why: an answer that did not arrive is not an empty history. */
  private async reloadList(): Promise<void> {
    const load = ++this.listLoads;
    let items: ClipItem[];
    try {
      const answer: unknown = await this.deps.host.invoke("clipboard_history_list");
      if (!Array.isArray(answer)) throw new Error("the answer is not a list");
      items = answer as ClipItem[];
    } catch (error) {
      if (load !== this.listLoads) return;
      const failure = `${TEXTS.listFailed}: ${errorText(error)}`;
      this.listFailure = failure;
      this.showMessage(failure, FAILURE_MESSAGE_MS);
      if (this.tab === "clip" && this.clipItems.length === 0) this.draw();
      return;
    }
    if (load !== this.listLoads) return;
    this.clipItems = items;
    this.listFailure = null;
    if (this.tab === "clip") this.draw();
  }

  private async readCaptureSwitch(): Promise<void> {
    let on = true;
    try {
      on = (await this.deps.host.invoke("clipboard_history_enabled")) !== false;
    } catch {
      on = true;
    }
    this.captureSwitch.checked = on;
  }

  private requestDictations(): Promise<void> {
    return quietly(() => this.deps.host.emit("clipboard-request-dictations", {}));
  }

  private async clearAll(): Promise<void> {
    await quietly(() => this.deps.host.invoke("clipboard_history_clear"));
    await this.reloadList();
  }

  private entries(): Entry[] {
    if (this.tab === "clip") return this.clipItems.map(clipEntry);
    const pinned = readPinnedDictations(this.deps.storage);
    return this.dictations.map((item) => dictationEntry(item, pinned));
  }

  // --- drawing -----------------------------------------------------------------

  private draw(): void {
    this.keepDraft();
    const entries = sortEntries(this.entries());
    // A list that lands while the user has a menu open (a new copy, the
    // history read again) leaves the menu open on its entry; it closes only
    // when that entry is gone. The user's own acts close it before they draw.
    const menuEntry = this.menu.hidden ? undefined : entries.find((entry) => entry.key === this.menuTarget?.key);
    const returning = this.menuReturn;
    const spot = menuEntry && this.menu.contains(this.doc.activeElement) ? null : this.focusSpot();
    if (menuEntry) this.menuReturn = returning;
    else this.closeMenu();
    this.footer.hidden = this.tab !== "clip";
    for (const tab of this.tabs) tab.setAttribute("aria-selected", String(tab.dataset["tab"] === this.tab));
    if (this.editingKey && !entries.some((entry) => entry.key === this.editingKey)) this.endEdit();
    if (entries.length === 0) {
      const empty = this.tab === "clip" ? (this.listFailure ?? TEXTS.emptyClip) : TEXTS.emptyDict;
      this.list.replaceChildren(element(this.doc, "p", { class: "empty", text: empty }));
      return;
    }
    this.list.replaceChildren(...entries.map((entry) => this.card(entry)));
    if (menuEntry) this.followMenu(menuEntry);
    if (spot) this.restoreFocus(spot);
    const box = this.list.querySelector<HTMLTextAreaElement>(".editor textarea");
    if (box) {
      box.focus();
      if (this.draft) box.setSelectionRange(this.draft.start, this.draft.end);
      else box.select();
    }
  }

  /** A redraw replaces every card: without this the keyboard user's place falls back to the page's start. */
  private focusSpot(): FocusSpot | null {
    const returning = this.menuReturn;
    this.menuReturn = null;
    const active = this.doc.activeElement;
    const card = active && this.list.contains(active) ? active.closest<HTMLElement>(".card") : null;
    // A hidden menu item may still hold the focus until the browser's next frame.
    if (!card || !active) return active === null || active === this.doc.body || this.menu.contains(active) ? returning : null;
    const cards = [...this.list.querySelectorAll(".card")];
    const button = active.matches(".copy, .more") ? (active.matches(".copy") ? ".copy" : ".more") : null;
    return { key: card.dataset["key"] ?? "", button, index: cards.indexOf(card) };
  }

  /** The same card when it is still there, else the one now in its place; the list stays where it was scrolled. */
  private restoreFocus(spot: FocusSpot): void {
    const cards = [...this.list.querySelectorAll<HTMLElement>(".card")];
    const card = cards.find((c) => c.dataset["key"] === spot.key) ?? cards[Math.min(spot.index, cards.length - 1)];
    if (!card) return;
    const same = card.dataset["key"] === spot.key;
    const target = same && spot.button ? card.querySelector<HTMLElement>(spot.button) : null;
    (target ?? card).focus({ preventScroll: true });
  }

  private card(entry: Entry): HTMLElement {
    const doc = this.doc;
    const editing = entry.key === this.editingKey;
    const card = element(doc, "div", {
      class: ["card", entry.pinned ? "pinned" : "", editing ? "editing" : ""].filter((name) => name !== "").join(" "),
      role: "listitem",
      "data-key": entry.key,
      title: editing ? undefined : TEXTS.cardTitle,
      // The paste is the card's own act, so the keyboard reaches it as it reaches a button.
      tabindex: editing ? undefined : "0",
    });

    if (editing) {
      card.append(this.editor(entry));
    } else {
      card.addEventListener("keydown", (e) => {
        if (e.target !== card || (e.key !== "Enter" && e.key !== " ")) return;
        e.preventDefault();
        void this.paste(entry);
      });
      card.append(element(doc, "div", { class: "text", dir: "auto", text: cardText(entry.text) }), this.actions(entry));
      card.addEventListener("click", () => void this.paste(entry));
    }

    const time = element(doc, "span", { class: "time", text: timeLabel(entry.time, this.deps.timers.now()) });
    const pin = entry.pinned ? [element(doc, "span", { class: "pin-mark", text: "📌" })] : [];
    card.append(element(doc, "div", { class: "meta" }, [...pin, time]));
    return card;
  }

  private actions(entry: Entry): HTMLElement {
    const doc = this.doc;
    const button = (className: string, title: string, label: string, iconName: string, run: (b: HTMLButtonElement) => void) => {
      const b = element(doc, "button", { type: "button", class: `icon-button ${className}`, title, "aria-label": label }, [icon(doc, iconName)]);
      b.addEventListener("click", (e) => {
        e.stopPropagation();
        run(b);
      });
      return b;
    };
    return element(doc, "div", { class: "actions" }, [
      button("copy", TEXTS.copyTitle, TEXTS.copyLabel, "copy", (b) => void this.copy(entry, b)),
      button("more", TEXTS.moreTitle, TEXTS.moreLabel, "dots", (b) => this.openMenu(entry, b)),
    ]);
  }

  private editor(entry: Entry): HTMLElement {
    const doc = this.doc;
    const box = element(doc, "textarea", { dir: "auto" });
    box.value = this.draft?.key === entry.key ? this.draft.value : entry.text;
    const cancel = element(doc, "button", { type: "button", class: "text-button cancel", text: TEXTS.cancel });
    cancel.addEventListener("click", () => {
      this.endEdit();
      this.draw();
    });
    const save = element(doc, "button", { type: "button", class: "text-button save", text: TEXTS.save });
    save.addEventListener("click", () => void this.save(entry, box.value));
    return element(doc, "div", { class: "editor" }, [box, element(doc, "div", { class: "edit-buttons" }, [cancel, save])]);
  }

  private keepDraft(): void {
    const box = this.list.querySelector<HTMLTextAreaElement>(".editor textarea");
    // Only the box of the entry still being edited: a new edit starts from the entry's text.
    const editing = box?.closest<HTMLElement>(".card")?.dataset["key"] === this.editingKey;
    this.draft =
      this.editingKey && box && editing
        ? { key: this.editingKey, value: box.value, start: box.selectionStart, end: box.selectionEnd }
        : null;
  }

  private endEdit(): void {
    this.editingKey = "";
    this.draft = null;
  }

  // --- what the cards do ---------------------------------------------------------

  private async paste(entry: Entry): Promise<void> {
    const { host } = this.deps;
    let pasted: boolean;
    try {
      pasted = await host.invoke("clipboard_paste", { text: entry.text });
    } catch {
      // The backend could not even leave it on the clipboard: try once more
      // as a plain copy, and say only what is true.
      try {
        await host.invoke("clipboard_copy", { text: entry.text });
      } catch {
        this.showMessage(TEXTS.couldNotCopy);
        return;
      }
      pasted = false;
    }
    if (!pasted) this.showMessage(TEXTS.copied);
  }

  private async copy(entry: Entry, button: HTMLElement): Promise<void> {
    const { host, timers } = this.deps;
    try {
      await host.invoke("clipboard_copy", { text: entry.text });
    } catch {
      this.showMessage(TEXTS.couldNotCopy);
      return;
    }
    button.classList.add("copied");
    button.title = TEXTS.copiedTitle;
    timers.clearTimeout(this.copiedTimers.get(button));
    this.copiedTimers.set(
      button,
      timers.setTimeout(() => {
        button.classList.remove("copied");
        button.title = TEXTS.copyTitle;
      }, COPIED_MS),
    );
  }

  private showMessage(text: string, showMs = MESSAGE_MS): void {
    const { timers } = this.deps;
    if (!this.message) {
      this.message = element(this.doc, "div", { class: "message", id: "clipMessage", role: "status" });
      this.doc.body.append(this.message);
    }
    const message = this.message;
    message.textContent = text;
    message.classList.add("show");
    timers.clearTimeout(this.messageTimer);
    this.messageTimer = timers.setTimeout(() => message.classList.remove("show"), showMs);
  }

  private openMenu(entry: Entry, button: HTMLElement): void {
    this.menuReturn = this.focusSpot();
    this.menu.hidden = false;
    this.aimMenu(entry, button);
    // The menu sits after every card in the page: without this, Tab from the
    // dots would walk through the whole list before it reached the menu.
    this.menu.querySelector<HTMLElement>("[data-action]")?.focus();
  }

  /** The open menu after a redraw: on its entry as the list now has it, beside that card's dots wherever the card went. */
  private followMenu(entry: Entry): void {
    const card = [...this.list.querySelectorAll<HTMLElement>(".card")].find((c) => c.dataset["key"] === entry.key);
    const button = card?.querySelector<HTMLElement>(".more");
    if (button) this.aimMenu(entry, button);
    else this.closeMenu();
  }

  /** Points the menu at `entry` and puts it under the dots `button`, inside the window. */
  private aimMenu(entry: Entry, button: HTMLElement): void {
    this.menuTarget = entry;
    this.menuPinLabel.textContent = entry.pinned ? TEXTS.unpin : TEXTS.pin;
    const view = this.doc.defaultView;
    const width = this.menu.offsetWidth || MENU_WIDTH;
    const height = this.menu.offsetHeight || MENU_HEIGHT;
    const at = button.getBoundingClientRect();
    const windowWidth = view?.innerWidth ?? 0;
    const windowHeight = view?.innerHeight ?? 0;
    const left = Math.max(MENU_EDGE, Math.min(at.right - width, windowWidth - width - MENU_EDGE));
    let top = at.bottom + MENU_GAP;
    if (top + height > windowHeight - MENU_EDGE) top = at.top - height - MENU_GAP;
    this.menu.style.left = `${left}px`;
    this.menu.style.top = `${top}px`;
  }

  private closeMenu(): void {
    this.menu.hidden = true;
    this.menuTarget = null;
    this.menuReturn = null;
  }

  private async act(action: string, entry: Entry): Promise<void> {
    const { host, storage } = this.deps;
    if (action === "edit") {
      this.endEdit();
      this.editingKey = entry.key;
      this.draw();
      return;
    }
    if (entry.source === "clip") {
      if (action === "pin") await quietly(() => host.invoke("clipboard_history_pin", { id: entry.id, pinned: !entry.pinned }));
      else if (action === "delete") await quietly(() => host.invoke("clipboard_history_delete", { id: entry.id }));
      else return;
      await this.reloadList();
      return;
    }
    const id = String(entry.id);
    if (action === "pin") {
      const pinned = readPinnedDictations(storage);
      if (pinned.has(id)) pinned.delete(id);
      else pinned.add(id);
      writeStored(storage, PINNED_DICTATIONS_KEY, JSON.stringify([...pinned]));
    } else if (action === "delete") {
      void quietly(() => host.emit("clipboard-delete-dictation", { id: entry.id }));
      this.dictations = this.dictations.filter((item) => String(item.id) !== id);
    }
    this.draw();
  }

  private async save(entry: Entry, value: string): Promise<void> {
    const text = value.trim();
    this.endEdit();
    this.draw();
    if (!text || text === entry.text) return;
    const { host } = this.deps;
    if (entry.source === "clip") {
      try {
        await host.invoke("clipboard_history_edit", { id: entry.id, text });
      } catch (error) {
        // A text the history cannot keep is refused with the reason.
        this.showMessage(`${TEXTS.notSaved}: ${errorText(error)}`, FAILURE_MESSAGE_MS);
      }
      await this.reloadList();
      return;
    }
    void quietly(() => host.emit("clipboard-edit-dictation", { id: entry.id, text }));
    const id = String(entry.id);
    this.dictations = this.dictations.map((item) => (String(item.id) === id ? { ...item, text } : item));
    this.draw();
  }
}
