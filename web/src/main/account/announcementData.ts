// What's new's announcements in the account service: the published ones, and
// the user's dismissal of one.

import { hasText, must, rows, type AccountRequests } from "./accountRequests";

export interface Announcement {
  id: unknown;
  version: string | null;
  title: string;
  body: string | null;
  published_at: string;
}

export interface AnnouncementDataDeps {
  requests: Pick<AccountRequests, "read">;
}

export class AnnouncementData {
  private readonly deps: AnnouncementDataDeps;

  constructor(deps: AnnouncementDataDeps) {
    this.deps = deps;
  }

  listAnnouncements(limit = 50): Promise<Announcement[] | null> {
    return this.deps.requests.read<Announcement[] | null>("desktop.announcementsRead", [], null, async (c) => {
      const data = must(
        await c
          .from("announcements")
          .select("id, version, title, body, published_at")
          .not("published_at", "is", null)
          .order("published_at", { ascending: false })
          .limit(limit),
      );
      return rows<Announcement>(data).filter((a) => hasText(a.title));
    });
  }

  dismissAnnouncement(id: unknown): Promise<boolean> {
    return this.deps.requests.read(
      "desktop.announcementDismiss",
      false,
      false,
      async (c, uid) => {
        must(
          await c
            .from("announcement_dismissals")
            .upsert({ profile_id: uid, announcement_id: id }, { onConflict: "profile_id,announcement_id", ignoreDuplicates: true }),
        );
        return true;
      },
      { id: typeof id === "string" || typeof id === "number" ? id : null },
    );
  }
}
