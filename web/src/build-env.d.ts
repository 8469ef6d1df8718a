// Replaced by the build (scripts/build-config.mjs) with the values of the
// environment the pages were built in.
declare const NEXT_PUBLIC_PORTAL_URL: string;
declare const NEXT_PUBLIC_SWITCHBOARD_WS_URL: string;
declare const NEXT_PUBLIC_SUPABASE_URL: string;
declare const NEXT_PUBLIC_SUPABASE_ANON_KEY: string;
declare const MIREVO_UPDATE_ENDPOINT: string;
declare const MIREVO_UPDATE_PUBKEY: string;

declare module "*.css";
