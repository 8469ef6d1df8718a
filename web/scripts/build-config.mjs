// The build settings: read from the environment when the pages are built and
// put into the code by esbuild's `define`. Nothing here has a built-in value.

export const BUILD_SETTINGS = [
  "MIREVO_PORTAL_URL",
  "MIREVO_ENGINE_URL",
  "MIREVO_ACCOUNT_URL",
  "MIREVO_ACCOUNT_KEY",
  "MIREVO_UPDATE_ENDPOINT",
  "MIREVO_UPDATE_PUBKEY",
];

export function buildDefines(env = process.env) {
  return Object.fromEntries(BUILD_SETTINGS.map((name) => [name, JSON.stringify(env[name] ?? "")]));
}
