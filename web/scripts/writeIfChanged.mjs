// The generators' way of writing their output: a file already holding the
// text is left untouched, so that its time stays and nothing downstream sees
// a change that did not happen.

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";

/** Writes `text` to `path` (creating its folder) unless it holds it already; answers `path`. */
export function writeIfChanged(path, text) {
  let old = null;
  try {
    old = readFileSync(path, "utf8");
  } catch {
    // Not written yet.
  }
  if (old !== text) {
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, text);
  }
  return path;
}
