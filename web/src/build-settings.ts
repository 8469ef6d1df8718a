// Settings fixed when the pages are built, under the names of the
// environment variables they come from, and the values shared with the
// backend. An empty text means the build did not set it; the values are as
// given (callers trim and drop trailing slashes where they need an origin).

import shared from "../../config/shared.json";

export interface BuildSettings {
  /** The portal web service's origin. */
  readonly NEXT_PUBLIC_PORTAL_URL: string;
  /** The speech-engine gateway's WebSocket origin. */
  readonly NEXT_PUBLIC_SWITCHBOARD_WS_URL: string;
  /** The account service's project URL and its publishable client key. */
  readonly NEXT_PUBLIC_SUPABASE_URL: string;
  readonly NEXT_PUBLIC_SUPABASE_ANON_KEY: string;
  /** The update manifest URL and the public key of its signatures (the backend uses them). */
  readonly MIREVO_UPDATE_ENDPOINT: string;
  readonly MIREVO_UPDATE_PUBKEY: string;
  /** The tag of the backend's log lines and the source prefix of its reports. */
  readonly backendTag: string;
  /** The dictation keys' bindings in force while none is set; the backend reads the same. */
  readonly defaultBindings: { readonly hold: string; readonly toggle: string };
}

export const buildSettings: BuildSettings = Object.freeze({
  NEXT_PUBLIC_PORTAL_URL,
  NEXT_PUBLIC_SWITCHBOARD_WS_URL,
  NEXT_PUBLIC_SUPABASE_URL,
  NEXT_PUBLIC_SUPABASE_ANON_KEY,
  MIREVO_UPDATE_ENDPOINT,
  MIREVO_UPDATE_PUBKEY,
  backendTag: shared.backendTag,
  defaultBindings: Object.freeze({ hold: shared.defaultBindings.hold, toggle: shared.defaultBindings.toggle }),
});
