// What's new: the product's announcements (account service) and the user's
// notifications (portal) in one list, newest first, with what is new marked,
// a delete per entry, a ready update offered at the top, and one count on the
// navigation button and the taskbar icon.

import type { Announcement } from "../account/accountData";
import { appendText } from "./helpMarkup";
import { byId, element } from "../shared/dom";
import { setIcon } from "../history/historyRow";
import { wireTwoPress } from "../history/listPages";
import type { PortalNotification, Report } from "../account/portal";

export interface NewsItem {
  kind: "announcement" | "notification";
  id: unknown;
  title: string;
  body: string;
  /** `published_at` of an announcement, `created_at` of a notification. */
  at: string;
  version: string | null;
  track_reads: boolean;
  read_at: string | null;
}

export interface UpdateOffer {
  version: string;
  note?: string | null;
}

export const newsKeys = Object.freeze({ lastSeen: "lm-news-last-seen", deleted: "lm-news-deleted" });
export const newsLimits = Object.freeze({ deletedIds: 300, refreshMs: 300_000, announcements: 50, armMs: 4_000 });

function timeOf(text: string | null | undefined): number | null {
  if (typeof text !== "string" || text === "") return null;
  const t = Date.parse(text);
  return Number.isNaN(t) ? null : t;
}

/** -1, 0 or 1: dot-separated parts from the left, each the number its leading digits give (none: 0). */
export function compareVersions(a: string, b: string): -1 | 0 | 1 {
  const parts = (v: string) => v.split(".").map((p) => Number.parseInt(/^\d+/.exec(p)?.[0] ?? "0", 10));
  const [x, y] = [parts(a), parts(b)];
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d > 0 ? 1 : -1;
  }
  return 0;
}

function sameVersion(a: string | null | undefined, b: string | null | undefined): boolean {
  const [x, y] = [(a ?? "").trim(), (b ?? "").trim()];
  return x !== "" && x === y;
}

/**
 * The announcements worth listing: those without a version, and the notes of
 * the installed version and of newer ones. Everything while the installed
 * version is unknown.
 */
export function versionFilter<T extends { version: string | null }>(announcements: readonly T[], installed: string): T[] {
  if (installed.trim() === "") return [...announcements];
  return announcements.filter((a) => {
    const version = (a.version ?? "").trim();
    return version === "" || compareVersions(version, installed.trim()) >= 0;
  });
}

/** Both lists as one, newest first; a time that does not parse sorts last. */
export function mergeNewsItems(announcements: readonly Announcement[], notifications: readonly PortalNotification[]): NewsItem[] {
  const items: NewsItem[] = [
    ...announcements.map((a): NewsItem => ({
      kind: "announcement",
      id: a.id,
      title: a.title,
      body: a.body ?? "",
      at: a.published_at,
      version: a.version,
      track_reads: false,
      read_at: null,
    })),
    ...notifications.map((n): NewsItem => ({
      kind: "notification",
      id: n.id,
      title: n.title,
      body: n.body,
      at: n.created_at,
      version: null,
      track_reads: n.track_reads,
      read_at: n.read_at,
    })),
  ];
  const rank = (item: NewsItem) => timeOf(item.at) ?? Number.NEGATIVE_INFINITY;
  return items.sort((a, b) => rank(b) - rank(a));
}

function laterThanSeen(item: NewsItem, lastSeen: string | null): boolean {
  const at = timeOf(item.at);
  if (at === null) return false;
  const seen = timeOf(lastSeen);
  return seen === null || at > seen;
}

const tracked = (item: NewsItem): boolean => item.kind === "notification" && item.track_reads;

export function isNewsItemNew(item: NewsItem, lastSeen: string | null): boolean {
  return tracked(item) ? item.read_at === null : laterThanSeen(item, lastSeen);
}

/** The untracked items after the last-seen mark, the server's unread count, and one for a ready update. */
export function newsBadgeCount(items: readonly NewsItem[], lastSeen: string | null, unread: number, updatePending: boolean): number {
  const fresh = items.filter((item) => !tracked(item) && laterThanSeen(item, lastSeen)).length;
  return fresh + Math.max(0, unread) + (updatePending ? 1 : 0);
}

export function badgeText(count: number): string {
  return count > 9 ? "9+" : String(count);
}

/** The deleted ids with `id` last, the newest `newsLimits.deletedIds` only. */
export function rememberDeleted(ids: readonly string[], id: string): string[] {
  return [...ids.filter((x) => x !== id), id].slice(-newsLimits.deletedIds);
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

const buildStamp = /(^|[ \t])Built \d{4}-\d{2}-\d{2}(?:[ T]\d{1,2}:\d{2}(?::\d{2})?)?\.?(?=\s|$)/gm;

/**
 * An announcement's body as shown: without build stamps and stray blanks;
 * for the installed version, "… is available." reads "… is installed.".
 */
export function announcementBody(body: string, version: string | null, installed: string): string {
  let text = body
    .replace(buildStamp, "$1")
    .replace(/[ \t]{2,}/g, " ")
    .replace(/[ \t]+(?=\r?\n)/g, "")
    .trim();
  const own = (version ?? "").trim();
  if (sameVersion(own, installed)) {
    const available = new RegExp(`\\bMirevo\\s+${escapeRegExp(own)}\\s+is\\s+available\\.`, "i");
    text = text.replace(available, `Mirevo ${own} is installed.`);
  }
  return text;
}

function idKey(id: unknown): string {
  return typeof id === "string" ? id : JSON.stringify(id) ?? "";
}

/** Runs `run` and waits for what it answers, a thrown error as a rejection. */
function settled(run: () => unknown): Promise<unknown> {
  return Promise.resolve().then(run);
}

/** The update flow's offer and its buttons; each call may answer at once or with a promise. */
export interface UpdateCalls {
  readyUpdate: () => UpdateOffer | null;
  installUpdate: () => unknown;
  dismissUpdate: () => unknown;
  checkForUpdateNow: () => unknown;
  onUpdateChange: (listener: () => void) => void;
}

export interface NewsDeps extends UpdateCalls {
  document: Document;
  storage: Pick<Storage, "getItem" | "setItem">;
  /** Null when the announcements could not be read. */
  listAnnouncements: (limit: number) => Promise<Announcement[] | null>;
  dismissAnnouncement: (id: unknown) => Promise<unknown>;
  /** Null when the read failed: the page keeps what it has. */
  listNotifications: () => Promise<PortalNotification[] | null>;
  unreadNotificationCount: () => Promise<number | null>;
  markNotificationsRead: (ids: readonly unknown[]) => Promise<void>;
  dismissNotification: (id: unknown) => Promise<void>;
  appVersion: () => Promise<string>;
  setTaskbarBadge: (count: number) => Promise<unknown>;
  report: Report;
  setTimeout: (run: () => void, ms: number) => unknown;
  now: () => number;
  locale?: string;
}

export function createNews(deps: NewsDeps) {
  const doc = deps.document;
  let announcements: Announcement[] = [];
  let notifications: PortalNotification[] = [];
  let unread = 0;
  let installed = "";
  let started = false;

  function readStored(key: string): string | null {
    try {
      return deps.storage.getItem(key);
    } catch {
      return null;
    }
  }

  function store(key: string, value: string): void {
    try {
      deps.storage.setItem(key, value);
    } catch {
      // A full storage: the mark does not stick, which only shows items as new again.
    }
  }

  function deletedIds(): string[] {
    try {
      const list: unknown = JSON.parse(readStored(newsKeys.deleted) ?? "[]");
      return Array.isArray(list) ? list.filter((x): x is string => typeof x === "string") : [];
    } catch {
      return [];
    }
  }

  function items(): NewsItem[] {
    const deleted = new Set(deletedIds());
    return mergeNewsItems(announcements, notifications).filter((item) => !deleted.has(idKey(item.id)));
  }

  function renderNewsBadge(): void {
    const count = newsBadgeCount(items(), readStored(newsKeys.lastSeen), unread, deps.readyUpdate() !== null);
    const badge = byId(doc, "newsBadge");
    if (badge) {
      badge.textContent = badgeText(count);
      badge.hidden = count === 0;
    }
    deps.setTaskbarBadge(count).catch(() => undefined);
  }

  function updateButtons(): HTMLElement {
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
        .then(() => {
          renderNewsList();
          renderNewsBadge();
        });
    });
    actions.append(install, later);
    return actions;
  }

  function ltrText(className: string, text: string): HTMLElement {
    const node = element(doc, "span", { class: className, text });
    node.dir = "ltr";
    return node;
  }

  function autoText(className: string, text: string): HTMLElement {
    const node = element(doc, "div", { class: className, text });
    node.dir = "auto";
    return node;
  }

  function updateItem(offer: UpdateOffer): HTMLElement {
    const node = element(doc, "div", { class: "news-item news-update" });
    const head = element(doc, "div", { class: "news-head" });
    head.append(autoText("news-title", `Mirevo ${offer.version} is ready to install.`));
    node.append(head);
    const note = (offer.note ?? "").trim();
    if (note !== "") node.append(autoText("news-body", note));
    const on = installed.trim() === "" ? "this version" : installed;
    node.append(
      element(doc, "div", { class: "news-body", text: `You are on ${on}. Installing takes a few seconds and Mirevo restarts itself.` }),
      updateButtons(),
    );
    return node;
  }

  function deleteButton(item: NewsItem): HTMLButtonElement {
    const button = element(doc, "button", { class: "news-del" });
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
      confirm: () => deleteItem(item),
    });
    return button;
  }

  function deleteItem(item: NewsItem): void {
    const key = idKey(item.id);
    store(newsKeys.deleted, JSON.stringify(rememberDeleted(deletedIds(), key)));
    if (item.kind === "notification") {
      void deps.dismissNotification(item.id);
      notifications = notifications.filter((n) => idKey(n.id) !== key);
    } else {
      void deps.dismissAnnouncement(item.id);
      announcements = announcements.filter((a) => idKey(a.id) !== key);
    }
    renderNewsList();
    renderNewsBadge();
  }

  function itemNode(item: NewsItem, offer: UpdateOffer | null, lastSeen: string | null): HTMLElement {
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
      head.append(ltrText("news-ver", sameVersion(version, installed) ? `${version} · installed` : version));
    }
    const at = timeOf(item.at);
    const date = at === null ? "" : new Date(at).toLocaleDateString(deps.locale, { month: "short", day: "numeric", year: "numeric" });
    head.append(ltrText("news-date", date));
    if (isNewsItemNew(item, lastSeen)) head.append(element(doc, "span", { class: "news-new", text: "New" }));
    head.append(deleteButton(item));
    node.append(head);
    const body = item.kind === "notification" ? item.body.trim() : announcementBody(item.body, item.version, installed);
    if (body !== "") {
      // Server text: through the one markup routine, escaped, so it shows as the text it is.
      const text = autoText("news-body", "");
      appendText(text, body);
      node.append(text);
    }
    if (offer && item.kind === "announcement" && sameVersion(item.version, offer.version)) node.append(updateButtons());
    return node;
  }

  function renderNewsList(): void {
    const list = byId(doc, "newsList");
    const offer = deps.readyUpdate();
    const shown = items();
    const nodes: HTMLElement[] = [];
    if (offer && !shown.some((item) => sameVersion(item.version, offer.version))) nodes.push(updateItem(offer));
    const lastSeen = readStored(newsKeys.lastSeen);
    for (const item of shown) nodes.push(itemNode(item, offer, lastSeen));
    const empty = byId(doc, "newsEmpty");
    if (empty) empty.hidden = shown.length > 0 || offer !== null;
    list?.replaceChildren(...nodes);
  }

  async function refreshNews(): Promise<void> {
    const [fetched, notes, count] = await Promise.all([
      deps.listAnnouncements(newsLimits.announcements),
      deps.listNotifications(),
      deps.unreadNotificationCount(),
    ]);
    if (fetched !== null) {
      const deleted = new Set(deletedIds());
      announcements = versionFilter(fetched, installed).filter((a) => !deleted.has(idKey(a.id)));
    }
    takeNotifications(notes, count);
  }

  function takeNotifications(notes: PortalNotification[] | null, count: number | null): void {
    if (notes !== null) notifications = notes;
    if (count !== null) unread = count;
  }

  function renderBoth(): void {
    renderNewsBadge();
    renderNewsList();
  }

  async function openNewsPage(): Promise<void> {
    renderNewsList();
    await settled(deps.checkForUpdateNow).catch((error: unknown) => deps.report(error, "desktop.newsRefresh"));
    try {
      await refreshNews();
    } catch (error) {
      deps.report(error, "desktop.newsRefresh");
    }
    renderNewsList();
    const shown = items();
    const unreadIds = shown.filter((item) => tracked(item) && item.read_at === null).map((item) => item.id);
    if (unreadIds.length > 0) {
      void deps.markNotificationsRead(unreadIds);
      const readAt = new Date(deps.now()).toISOString();
      const marked = new Set(unreadIds.map(idKey));
      notifications = notifications.map((n) => (marked.has(idKey(n.id)) ? { ...n, read_at: readAt } : n));
      unread = Math.max(0, unread - unreadIds.length);
    }
    const seen = timeOf(readStored(newsKeys.lastSeen));
    const newest = shown.map((item) => timeOf(item.at)).find((t) => t !== null) ?? null;
    const latest = Math.max(seen ?? Number.NEGATIVE_INFINITY, newest ?? Number.NEGATIVE_INFINITY);
    if (Number.isFinite(latest)) store(newsKeys.lastSeen, new Date(latest).toISOString());
    renderNewsBadge();
  }

  async function nudgeNews(): Promise<void> {
    try {
      const [notes, count] = await Promise.all([deps.listNotifications(), deps.unreadNotificationCount()]);
      takeNotifications(notes, count);
    } catch (error) {
      deps.report(error, "desktop.newsNudge");
    }
    renderBoth();
  }

  function scheduleRefresh(): void {
    deps.setTimeout(() => {
      void refreshNews()
        .catch((error: unknown) => deps.report(error, "desktop.newsRefresh"))
        .then(() => {
          renderBoth();
          scheduleRefresh();
        });
    }, newsLimits.refreshMs);
  }

  /** After each sign-in and at a restored start; the timer and the update subscription start once. */
  async function initNews(): Promise<void> {
    try {
      installed = await deps.appVersion().catch(() => "");
      if (!started) {
        started = true;
        deps.onUpdateChange(renderBoth);
        scheduleRefresh();
      }
      await refreshNews();
      renderBoth();
    } catch (error) {
      deps.report(error, "desktop.newsInit");
    }
  }

  /** Sign-out: the account's own messages and their unread count go, from the page and the taskbar's badge. */
  function forgetAccountNews(): void {
    notifications = [];
    unread = 0;
    renderBoth();
  }

  return { initNews, openNewsPage, nudgeNews, renderNewsBadge, renderNewsList, items, forgetAccountNews };
}
