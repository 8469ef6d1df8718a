// What's new's feed as last read: the product's announcements for the
// installed version and newer (account service), the user's notifications
// and their unread count (portal). A read that fails keeps what the feed has;
// a deleted item goes from the feed and from its service.

import type { Announcement } from "../account/accountData";
import type { PortalNotification } from "../account/portal";
import type { NewsMarks } from "./newsMarks";
import { idKey, mergeNewsItems, newsLimits, tracked, versionFilter, type NewsItem } from "./newsRules";

/** The services the feed reads and tells, and the clock of its read marks. */
export interface FeedService {
  /** Null when the announcements could not be read. */
  listAnnouncements: (limit: number) => Promise<Announcement[] | null>;
  dismissAnnouncement: (id: unknown) => Promise<unknown>;
  /** Null when the read failed: the page keeps what it has. */
  listNotifications: () => Promise<PortalNotification[] | null>;
  unreadNotificationCount: () => Promise<number | null>;
  markNotificationsRead: (ids: readonly unknown[]) => Promise<void>;
  dismissNotification: (id: unknown) => Promise<void>;
  now: () => number;
}

export interface FeedDeps {
  service: FeedService;
  marks: Pick<NewsMarks, "deletedIds" | "rememberDeleted">;
}

export class NewsFeed {
  /** The installed version, "" while unknown. */
  installed = "";
  private readonly deps: FeedDeps;
  private announcements: Announcement[] = [];
  private notifications: PortalNotification[] = [];
  private unreadCount = 0;

  constructor(deps: FeedDeps) {
    this.deps = deps;
  }

  /** The server's count of unread notifications. */
  get unread(): number {
    return this.unreadCount;
  }

  /** Both lists as one, newest first, without the deleted items. */
  items(): NewsItem[] {
    const deleted = new Set(this.deps.marks.deletedIds());
    return mergeNewsItems(this.announcements, this.notifications).filter((item) => !deleted.has(idKey(item.id)));
  }

  /** Reads the announcements, the notifications and the unread count again. */
  async refresh(): Promise<void> {
    const { service, marks } = this.deps;
    const [fetched, notes, count] = await Promise.all([
      service.listAnnouncements(newsLimits.announcements),
      service.listNotifications(),
      service.unreadNotificationCount(),
    ]);
    if (fetched !== null) {
      const deleted = new Set(marks.deletedIds());
      this.announcements = versionFilter(fetched, this.installed).filter((a) => !deleted.has(idKey(a.id)));
    }
    this.takeNotifications(notes, count);
  }

  /** Reads the notifications and the unread count again. */
  async refreshNotifications(): Promise<void> {
    const service = this.deps.service;
    const [notes, count] = await Promise.all([service.listNotifications(), service.unreadNotificationCount()]);
    this.takeNotifications(notes, count);
  }

  /** The tracked notifications among `shown` not read yet are marked read, here and on the portal. */
  markRead(shown: readonly NewsItem[]): void {
    const unreadIds = shown.filter((item) => tracked(item) && item.read_at === null).map((item) => item.id);
    if (unreadIds.length === 0) return;
    const service = this.deps.service;
    void service.markNotificationsRead(unreadIds);
    const readAt = new Date(service.now()).toISOString();
    const marked = new Set(unreadIds.map(idKey));
    this.notifications = this.notifications.map((n) => (marked.has(idKey(n.id)) ? { ...n, read_at: readAt } : n));
    this.unreadCount = Math.max(0, this.unreadCount - unreadIds.length);
  }

  /** The item is kept as deleted, its service told, and it leaves the feed. */
  remove(item: NewsItem): void {
    const { service, marks } = this.deps;
    const key = idKey(item.id);
    marks.rememberDeleted(key);
    if (item.kind === "notification") {
      void service.dismissNotification(item.id);
      this.notifications = this.notifications.filter((n) => idKey(n.id) !== key);
    } else {
      void service.dismissAnnouncement(item.id);
      this.announcements = this.announcements.filter((a) => idKey(a.id) !== key);
    }
  }

  /** Sign-out: the account's own messages and their unread count go. */
  forgetAccount(): void {
    this.notifications = [];
    this.unreadCount = 0;
  }

  private takeNotifications(notes: PortalNotification[] | null, count: number | null): void {
    if (notes !== null) this.notifications = notes;
    if (count !== null) this.unreadCount = count;
  }
}
