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

/** The browser the pages are built for: the Chromium of the web view. */
export const BROWSER_TARGET = ["chrome120"];

/**
 * The esbuild options that decide how the page code behaves once built: the
 * shipped build uses them, and the tests that run page modules compile with
 * them too, so that they run code shaped like what ships (minified names,
 * the same syntax lowering, the same defines). `node` adds Node's own version
 * to the target, for code that runs in Node's test runner; its built-in
 * modules keep their "node:" names, which a browser target would strip.
 */
export function shippedCodeOptions({ env = process.env, node } = {}) {
  return {
    target: node ? [...BROWSER_TARGET, node] : [...BROWSER_TARGET],
    ...(node ? { supported: { "node-colon-prefix-import": true, "node-colon-prefix-require": true } } : {}),
    define: buildDefines(env),
    minify: true,
    legalComments: "none",
  };
}
