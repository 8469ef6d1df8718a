// Compiles the TypeScript tests with esbuild and runs them with Node's test
// runner:
//   node scripts/run-tests.mjs unit   tests/unit/**/*.test.ts (pure page modules)
//   node scripts/run-tests.mjs e2e    tests/e2e/**/*.test.ts (real backend + Chromium)
//   node scripts/run-tests.mjs bench  tests/e2e/bench.ts
//   node scripts/run-tests.mjs bench:audio  tests/bench/audio.bench.ts (cutter, resampler, WAV writer)
//   node scripts/run-tests.mjs bench:boot   tests/e2e/boot.bench.ts (process start to the main page's ready line)
//   node scripts/run-tests.mjs bench:dictation  tests/e2e/dictation.bench.ts (key release to the final's text in the focused program)
//   node scripts/run-tests.mjs bench:history  tests/e2e/history.bench.ts (History and Archive: draws, keystrokes, live rows)
//   node scripts/run-tests.mjs bench:wire   tests/e2e/wire.bench.ts (a call beside a bare echo, a reply after an event, a list)
//   node scripts/run-tests.mjs bench:clip-list  tests/e2e/clipList.bench.ts (the memory a list of the whole clipboard history takes)
// Extra arguments are passed to `node --test` (e.g. --test-name-pattern=...),
// except paths of test files (tests/e2e/capture.test.ts), which run only those.

import { build } from "esbuild";
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync, rmSync, statSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { buildDefines, shippedCodeOptions } from "./build-config.mjs";
import { writeContract } from "./contract.mjs";
import { writePageIds } from "./pageIds.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const [mode = "unit", ...given] = process.argv.slice(2);
const chosen = given.filter((a) => a.endsWith(".test.ts")).map((a) => join(root, a));
const rest = given.filter((a) => !a.endsWith(".test.ts"));

function findTests(dir, suffix) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return findTests(path, suffix);
    return name.endsWith(suffix) ? [path] : [];
  });
}

const benchmarks = {
  bench: "tests/e2e/bench.ts",
  "bench:audio": "tests/bench/audio.bench.ts",
  "bench:boot": "tests/e2e/boot.bench.ts",
  "bench:dictation": "tests/e2e/dictation.bench.ts",
  "bench:history": "tests/e2e/history.bench.ts",
  "bench:wire": "tests/e2e/wire.bench.ts",
  "bench:clip-list": "tests/e2e/clipList.bench.ts",
};

const sources =
  mode === "unit"
    ? findTests(join(root, "tests/unit"), ".test.ts")
    : mode === "e2e"
      ? findTests(join(root, "tests/e2e"), ".test.ts")
      : Object.hasOwn(benchmarks, mode)
        ? [join(root, benchmarks[mode])]
        : null;
if (sources && chosen.length > 0) {
  const missing = chosen.filter((c) => !sources.includes(c));
  if (missing.length > 0) {
    console.error(`not ${mode} tests: ${missing.join(", ")}`);
    process.exit(2);
  }
  sources.splice(0, sources.length, ...chosen);
}
if (!sources) {
  console.error(`unknown mode ${mode}: unit, e2e or bench`);
  process.exit(2);
}
if (sources.length === 0) {
  console.error(`no ${mode} tests found`);
  process.exit(1);
}

// The unit tests and the audio benchmark run page modules: they are compiled
// as the shipped build compiles them (minified, for the pages' browser and
// this Node). The end-to-end tests and the IPC benchmark drive Chromium and the
// backend from Node and run the shipped bundle itself, so they stay readable.
const NODE_TARGET = "node20";
const codeOptions =
  mode === "unit" || mode === "bench:audio"
    ? shippedCodeOptions({ node: NODE_TARGET })
    : { target: NODE_TARGET, define: buildDefines() };

writeContract();
writePageIds();
const outdir = join(root, ".test-build", mode.replace(":", "-"));
rmSync(outdir, { recursive: true, force: true });
const entryPoints = Object.fromEntries(sources.map((s) => [relative(join(root, "tests"), s).replace(/\.ts$/, ""), s]));
await build({
  absWorkingDir: root,
  entryPoints,
  outdir,
  outExtension: { ".js": ".mjs" },
  bundle: true,
  format: "esm",
  platform: "node",
  packages: "external",
  ...codeOptions,
  // Failures point at the TypeScript lines; no page code reads its stack
  // through the map (the pages ship without one, see the errors test).
  sourcemap: "inline",
  logLevel: "warning",
});

const compiled = Object.keys(entryPoints).map((name) => join(outdir, `${name}.mjs`));
const args =
  mode.startsWith("bench")
    ? ["--enable-source-maps", ...compiled, ...rest]
    : ["--enable-source-maps", "--test", ...(mode === "e2e" ? ["--test-concurrency=1"] : []), ...rest, ...compiled];
const run = spawnSync(process.execPath, args, { stdio: "inherit", cwd: root });
process.exit(run.status ?? 1);
