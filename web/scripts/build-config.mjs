// The build settings: read from the environment when the pages are built and
// put into the code by esbuild's `define`. Nothing here has a built-in value.
// The backend reads the same names when it is configured
// (docs/page-protocol.md).

export const BUILD_SETTINGS = [
  "NEXT_PUBLIC_PORTAL_URL",
  "NEXT_PUBLIC_SWITCHBOARD_WS_URL",
  "NEXT_PUBLIC_SUPABASE_URL",
  "NEXT_PUBLIC_SUPABASE_ANON_KEY",
  "MIREVO_UPDATE_ENDPOINT",
  "MIREVO_UPDATE_PUBKEY",
];

export function buildDefines(env = process.env) {
  return Object.fromEntries(BUILD_SETTINGS.map((name) => [name, JSON.stringify(env[name] ?? "")]));
}
