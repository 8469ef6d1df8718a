// The window token arrives in the URL fragment (`#token=<hex>`). It is taken
// out of the address bar at once; the tab's session storage keeps it so that a
// reload of the page can still connect.

export const TOKEN_STORAGE_KEY = "mirevo-window-token";

export interface LocationLike {
  readonly pathname: string;
  readonly search: string;
  readonly hash: string;
}

export interface HistoryLike {
  readonly state: unknown;
  replaceState(data: unknown, unused: string, url?: string | URL | null): void;
}

export interface SessionStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export function takeWindowToken(location: LocationLike, history: HistoryLike, session: SessionStore | null): string | null {
  const fragment = new URLSearchParams(location.hash.replace(/^#/, ""));
  const fromHash = fragment.get("token");
  if (fromHash) {
    fragment.delete("token");
    const rest = fragment.toString();
    history.replaceState(history.state, "", `${location.pathname}${location.search}${rest ? `#${rest}` : ""}`);
    try {
      session?.setItem(TOKEN_STORAGE_KEY, fromHash);
    } catch {
      // Without session storage a reload cannot reconnect; the page still works until then.
    }
    return fromHash;
  }
  try {
    return session?.getItem(TOKEN_STORAGE_KEY) || null;
  } catch {
    return null;
  }
}
