// The page's ids as scripts/pageIds.mjs reads them from the markup: the ids
// that `byId` accepts, each typed by its tag.

import { strict as assert } from "node:assert";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { pageIdsModule } from "../../scripts/pageIds.mjs";
import { mainDom } from "./support/mainDocument";

/** The ids the generated module declares, with their tag. */
function declared(html: string): [string, string][] {
  return [...pageIdsModule(html).matchAll(/^ {2}"([^"]+)": HTMLElementTagNameMap\["([^"]+)"\];$/gm)].map((m) => [m[1] ?? "", m[2] ?? ""]);
}

describe("the page's ids", () => {
  test("every HTML element of the main window with an id, by its tag; the icon sprite's symbols are left out", () => {
    const doc = mainDom().window.document;
    const want = [...doc.querySelectorAll("[id]")]
      .filter((e) => e.namespaceURI === "http://www.w3.org/1999/xhtml")
      .map((e): [string, string] => [e.id, e.localName]);
    assert.deepEqual(declared(readFileSync(join(process.cwd(), "index.html"), "utf8")), want);
  });

  test("markup the reader must not be fooled by", () => {
    const cases: [what: string, html: string, want: [string, string][]][] = [
      ["a commented-out element", '<!-- <div id="gone"> --><p id="kept">', [["kept", "p"]]],
      ["a > inside a quoted attribute", '<input placeholder="a > b" id="field" type="text">', [["field", "input"]]],
      ["an id-like text in another attribute", '<div data-x=\'id="fake"\' id="real">', [["real", "div"]]],
      ["upper-case tags and single quotes", "<BUTTON id='go'>", [["go", "button"]]],
      ["inside an svg", '<svg><symbol id="i-x"></symbol></svg><span id="after">', [["after", "span"]]],
    ];
    for (const [what, html, want] of cases) assert.deepEqual(declared(html), want, what);
  });

  test("an id given twice, an id that is not a plain name, or no ids at all is refused", () => {
    for (const [html, message] of [
      ['<div id="a"></div><p id="a">', /id "a" is given twice/],
      ['<div id="a b">', /id "a b" is not a plain name/],
      ["<div></div>", /no ids found/],
    ] as const) {
      assert.throws(() => pageIdsModule(html), message);
    }
  });
});
