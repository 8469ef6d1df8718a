// Replaced by the build (scripts/build-config.mjs) with the values of the
// environment the pages were built in.
declare const MIREVO_PORTAL_URL: string;
declare const MIREVO_ENGINE_URL: string;
declare const MIREVO_ACCOUNT_URL: string;
declare const MIREVO_ACCOUNT_KEY: string;
declare const MIREVO_UPDATE_ENDPOINT: string;
declare const MIREVO_UPDATE_PUBKEY: string;

declare module "*.css";
