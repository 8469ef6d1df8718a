// The main window's real markup (index.html) in jsdom, without its scripts:
// the page modules are tested against the elements they will find.

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { JSDOM } from "jsdom";

export const MAIN_HTML = readFileSync(join(process.cwd(), "index.html"), "utf8");

export function mainDom(url = "http://localhost/index.html"): JSDOM {
  return new JSDOM(MAIN_HTML, { url });
}
