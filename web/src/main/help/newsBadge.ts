// What's new's one count: on the navigation button ("9+" above nine, hidden
// at none) and, whole, on the taskbar icon.

import { byId } from "../shared/dom";
import { badgeText, newsBadgeCount, type NewsItem } from "./newsRules";

export interface BadgeDeps {
  document: Document;
  items: () => NewsItem[];
  lastSeen: () => string | null;
  unread: () => number;
  updatePending: () => boolean;
  setTaskbarBadge: (count: number) => Promise<unknown>;
}

export class NewsBadge {
  private readonly deps: BadgeDeps;

  constructor(deps: BadgeDeps) {
    this.deps = deps;
  }

  draw(): void {
    const deps = this.deps;
    const count = newsBadgeCount(deps.items(), deps.lastSeen(), deps.unread(), deps.updatePending());
    const badge = byId(deps.document, "newsBadge");
    if (badge) {
      badge.textContent = badgeText(count);
      badge.hidden = count === 0;
    }
    deps.setTaskbarBadge(count).catch(() => undefined);
  }
}
