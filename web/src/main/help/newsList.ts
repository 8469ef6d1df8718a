// What's new's list: a ready update at the top (or under the announcement of
// its version) with "Install now" and "Not now", then each item with its
// title, tag or version, date, the "New" mark and a delete that asks for a
// second press; server text goes in as text.

import { byId, element } from "../shared/dom";
import { setIcon } from "../history/historyRow";
import { wireTwoPress } from "../history/listPages";
import type { Report } from "../account/portal";
import { appendText } from "./helpMarkup";
import { announcementBody, isNewsItemNew, newsLimits, sameVersion, timeOf, type NewsItem, type UpdateOffer } from "./newsRules";

/** Runs `run` and waits for what it answers, a thrown error as a rejection. */
function settled(run: () => unknown): Promise<unknown> {
  return Promise.resolve().then(run);
}

export interface ListDeps {
  document: Document;
  items: () => NewsItem[];
  lastSeen: () => string | null;
  /** The installed version, "" while unknown. */
  installed: () => string;
  readyUpdate: () => UpdateOffer | null;
  installUpdate: () => unknown;
  dismissUpdate: () => unknown;
  /** The second press of an item's delete. */
  remove: (item: NewsItem) => void;
  /** The offer was put away: the list and the badge are drawn again. */
  dismissed: () => void;
  report: Report;
  setTimeout: (run: () => void, ms: number) => unknown;
  locale?: string;
}

export class NewsList {
  private readonly deps: ListDeps;

  constructor(deps: ListDeps) {
    this.deps = deps;
  }

  draw(): void {
    const { deps } = this;
    const doc = deps.document;
    const list = byId(doc, "newsList");
    const offer = deps.readyUpdate();
    const shown = deps.items();
    const nodes: HTMLElement[] = [];
    if (offer && !shown.some((item) => sameVersion(item.version, offer.version))) nodes.push(this.updateItem(offer));
    const lastSeen = deps.lastSeen();
    for (const item of shown) nodes.push(this.itemNode(item, offer, lastSeen));
    const empty = byId(doc, "newsEmpty");
    if (empty) empty.hidden = shown.length > 0 || offer !== null;
    list?.replaceChildren(...nodes);
  }

  private updateButtons(): HTMLElement {
    const { deps } = this;
    const doc = deps.document;
    const actions = element(doc, "div", { class: "news-actions" });
    const install = element(doc, "button", { class: "primary", text: "Install now" });
    install.type = "button";
    install.addEventListener("click", () => {
      install.disabled = true;
      install.textContent = "Installing...";
      settled(deps.installUpdate).catch((error: unknown) => deps.report(error, "desktop.newsInstall"));
    });
    const later = element(doc, "button", { class: "ghost", text: "Not now" });
    later.type = "button";
    later.addEventListener("click", () => {
      void settled(deps.dismissUpdate)
        .catch((error: unknown) => deps.report(error, "desktop.newsDismissUpdate"))
        .then(() => deps.dismissed());
    });
    actions.append(install, later);
    return actions;
  }

  private ltrText(className: string, text: string): HTMLElement {
    const node = element(this.deps.document, "span", { class: className, text });
    node.dir = "ltr";
    return node;
  }

  private autoText(className: string, text: string): HTMLElement {
    const node = element(this.deps.document, "div", { class: className, text });
    node.dir = "auto";
    return node;
  }

  private updateItem(offer: UpdateOffer): HTMLElement {
    const doc = this.deps.document;
    const node = element(doc, "div", { class: "news-item news-update" });
    const head = element(doc, "div", { class: "news-head" });
    head.append(this.autoText("news-title", `Mirevo ${offer.version} is ready to install.`));
    node.append(head);
    const note = (offer.note ?? "").trim();
    if (note !== "") node.append(this.autoText("news-body", note));
    const installed = this.deps.installed();
    const on = installed.trim() === "" ? "this version" : installed;
    node.append(
      element(doc, "div", { class: "news-body", text: `You are on ${on}. Installing takes a few seconds and Mirevo restarts itself.` }),
      this.updateButtons(),
    );
    return node;
  }

  private deleteButton(item: NewsItem): HTMLButtonElement {
    const deps = this.deps;
    const button = element(deps.document, "button", { class: "news-del" });
    button.type = "button";
    button.setAttribute("aria-label", `Delete "${item.title}"`);
    const rest = (): void => {
      button.classList.remove("armed");
      button.title = "Delete this note";
      button.replaceChildren();
      setIcon(button, "bin");
    };
    rest();
    wireTwoPress(button, {
      setTimeout: deps.setTimeout,
      armMs: newsLimits.armMs,
      isArmed: () => button.classList.contains("armed"),
      setArmed: (on) => {
        if (!on) return rest();
        button.classList.add("armed");
        button.title = "Click again to delete this note for good";
        button.textContent = "Delete?";
      },
      confirm: () => deps.remove(item),
    });
    return button;
  }

  private itemNode(item: NewsItem, offer: UpdateOffer | null, lastSeen: string | null): HTMLElement {
    const doc = this.deps.document;
    const installed = this.deps.installed();
    const node = element(doc, "div", { class: item.kind === "notification" ? "news-item news-msg" : "news-item" });
    // The row takes the title's direction (the first strong letter under a
    // dir="auto" that the title, with no dir of its own, holds), so a Yiddish
    // title starts at the right, where its body does. The version and the
    // date keep their own order.
    const head = element(doc, "div", { class: "news-head" });
    head.dir = "auto";
    head.append(element(doc, "div", { class: "news-title", text: item.title }));
    if (item.kind === "notification") head.append(element(doc, "span", { class: "news-tag", text: "Message" }));
    const version = (item.version ?? "").trim();
    if (item.kind === "announcement" && version !== "") {
      head.append(this.ltrText("news-ver", sameVersion(version, installed) ? `${version} · installed` : version));
    }
    const at = timeOf(item.at);
    const date = at === null ? "" : new Date(at).toLocaleDateString(this.deps.locale, { month: "short", day: "numeric", year: "numeric" });
    head.append(this.ltrText("news-date", date));
    if (isNewsItemNew(item, lastSeen)) head.append(element(doc, "span", { class: "news-new", text: "New" }));
    head.append(this.deleteButton(item));
    node.append(head);
    const body = item.kind === "notification" ? item.body.trim() : announcementBody(item.body, item.version, installed);
    if (body !== "") {
      // Server text: through the one markup routine, escaped, so it shows as the text it is.
      const text = this.autoText("news-body", "");
      appendText(text, body);
      node.append(text);
    }
    if (offer && item.kind === "announcement" && sameVersion(item.version, offer.version)) node.append(this.updateButtons());
    return node;
  }
}
