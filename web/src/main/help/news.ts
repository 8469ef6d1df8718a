// What's new: the product's announcements (account service) and the user's
// notifications (portal) in one list, newest first, with what is new marked,
// a delete per entry, a ready update offered at the top, and one count on the
// navigation button and the taskbar icon.
//
// The page keeps the feed fresh (at each sign-in, every five minutes, on a
// notification's nudge and when it is opened) over its parts, each made here
// over the members of `NewsDeps` it uses:
//
//   newsFeed.ts   the announcements, notifications and unread count as last read
//   newsMarks.ts  the last-seen mark and the deleted ids kept on this computer
//   newsList.ts   the list with the update offer
//   newsBadge.ts  the count on the navigation button and the taskbar
//   newsRules.ts  what is listed, what is new, the count, the body as shown

import type { Report } from "../account/portal";
import { NewsBadge } from "./newsBadge";
import { NewsFeed, type FeedService } from "./newsFeed";
import { NewsList } from "./newsList";
import { NewsMarks } from "./newsMarks";
import { newsLimits, type NewsItem, type UpdateOffer } from "./newsRules";

/** The update flow's offer and its buttons; each call may answer at once or with a promise. */
export interface UpdateCalls {
  readyUpdate: () => UpdateOffer | null;
  installUpdate: () => unknown;
  dismissUpdate: () => unknown;
  checkForUpdateNow: () => unknown;
  onUpdateChange: (listener: () => void) => void;
}

export interface NewsDeps extends UpdateCalls, FeedService {
  document: Document;
  storage: Pick<Storage, "getItem" | "setItem">;
  appVersion: () => Promise<string>;
  setTaskbarBadge: (count: number) => Promise<unknown>;
  report: Report;
  setTimeout: (run: () => void, ms: number) => unknown;
  locale?: string;
}

export class News {
  private readonly deps: NewsDeps;
  private readonly marks: NewsMarks;
  private readonly feed: NewsFeed;
  private readonly list: NewsList;
  private readonly badge: NewsBadge;
  private started = false;

  constructor(deps: NewsDeps) {
    this.deps = deps;
    const marks = new NewsMarks({ storage: deps.storage });
    const feed = new NewsFeed({ service: deps, marks });
    const items = () => feed.items();
    const lastSeen = () => marks.lastSeen();
    this.marks = marks;
    this.feed = feed;
    this.list = new NewsList({
      document: deps.document,
      items,
      lastSeen,
      installed: () => feed.installed,
      readyUpdate: () => deps.readyUpdate(),
      installUpdate: () => deps.installUpdate(),
      dismissUpdate: () => deps.dismissUpdate(),
      remove: (item) => this.deleteItem(item),
      dismissed: () => {
        this.renderNewsList();
        this.renderNewsBadge();
      },
      report: (error, source, metadata) => deps.report(error, source, metadata),
      setTimeout: (run, ms) => deps.setTimeout(run, ms),
      ...(deps.locale !== undefined ? { locale: deps.locale } : {}),
    });
    this.badge = new NewsBadge({
      document: deps.document,
      items,
      lastSeen,
      unread: () => feed.unread,
      updatePending: () => deps.readyUpdate() !== null,
      setTaskbarBadge: (count) => deps.setTaskbarBadge(count),
    });
  }

  /** What the list shows, newest first. */
  items(): NewsItem[] {
    return this.feed.items();
  }

  renderNewsBadge(): void {
    this.badge.draw();
  }

  renderNewsList(): void {
    this.list.draw();
  }

  /** After each sign-in and at a restored start; the timer and the update subscription start once. */
  async initNews(): Promise<void> {
    const deps = this.deps;
    try {
      this.feed.installed = await deps.appVersion().catch(() => "");
      if (!this.started) {
        this.started = true;
        deps.onUpdateChange(() => this.renderBoth());
        this.scheduleRefresh();
      }
      await this.feed.refresh();
      this.renderBoth();
    } catch (error) {
      deps.report(error, "desktop.newsInit");
    }
  }

  /** The page is opened: an update check, the feed read again, what it shows marked read and seen. */
  async openNewsPage(): Promise<void> {
    const deps = this.deps;
    this.renderNewsList();
    await Promise.resolve()
      .then(() => deps.checkForUpdateNow())
      .catch((error: unknown) => deps.report(error, "desktop.newsRefresh"));
    try {
      await this.feed.refresh();
    } catch (error) {
      deps.report(error, "desktop.newsRefresh");
    }
    this.renderNewsList();
    const shown = this.feed.items();
    this.feed.markRead(shown);
    this.marks.seen(shown);
    this.renderNewsBadge();
  }

  /** A new notification was announced: the notifications are read again. */
  async nudgeNews(): Promise<void> {
    try {
      await this.feed.refreshNotifications();
    } catch (error) {
      this.deps.report(error, "desktop.newsNudge");
    }
    this.renderBoth();
  }

  /** Sign-out: the account's own messages and their unread count go, from the page and the taskbar's badge. */
  forgetAccountNews(): void {
    this.feed.forgetAccount();
    this.renderBoth();
  }

  private deleteItem(item: NewsItem): void {
    this.feed.remove(item);
    this.renderNewsList();
    this.renderNewsBadge();
  }

  private renderBoth(): void {
    this.renderNewsBadge();
    this.renderNewsList();
  }

  private scheduleRefresh(): void {
    this.deps.setTimeout(() => {
      void this.feed
        .refresh()
        .catch((error: unknown) => this.deps.report(error, "desktop.newsRefresh"))
        .then(() => {
          this.renderBoth();
          this.scheduleRefresh();
        });
    }, newsLimits.refreshMs);
  }
}
