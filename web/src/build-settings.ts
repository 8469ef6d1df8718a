// Settings fixed when the pages are built: where the services live and the
// values shared with the backend. An empty text means the build did not set it.

import shared from "../../config/shared.json";

export interface BuildSettings {
  /** The portal web service, e.g. "https://portal.example" (no trailing slash). */
  readonly portalUrl: string;
  /** The speech engine's WebSocket URL. */
  readonly engineUrl: string;
  /** The account service's URL and its publishable (public) key. */
  readonly accountUrl: string;
  readonly accountKey: string;
  /** The update manifest URL and the public key of its signatures. */
  readonly updateEndpoint: string;
  readonly updatePubkey: string;
  /** The tag of the backend's log lines and the source prefix of its reports. */
  readonly backendTag: string;
}

export const buildSettings: BuildSettings = Object.freeze({
  portalUrl: MIREVO_PORTAL_URL,
  engineUrl: MIREVO_ENGINE_URL,
  accountUrl: MIREVO_ACCOUNT_URL,
  accountKey: MIREVO_ACCOUNT_KEY,
  updateEndpoint: MIREVO_UPDATE_ENDPOINT,
  updatePubkey: MIREVO_UPDATE_PUBKEY,
  backendTag: shared.backendTag,
});
