// The main window's typed lookup at work: `npm run typecheck` compiles this
// file (it never runs). Every line under @ts-expect-error must be a type
// error, or the check fails; the lines above them show the right calls compile.

import { byId, element, setChecked, setText } from "../../src/main/shared/dom";

export function rightCalls(doc: Document): void {
  byId(doc, "autostartChk")?.checked satisfies boolean | undefined;
  byId(doc, "retentionSelect")?.selectedIndex satisfies number | undefined;
  byId(doc, "scratchPad")?.rows satisfies number | undefined;
  byId(doc, "settingsSave")?.disabled satisfies boolean | undefined;
  setText(doc, "gateMsg", "");
  setChecked(doc, "gsBubble", true);
  element(doc, "input", { type: "checkbox", role: "switch", hidden: true }).checked satisfies boolean;
}

export function wrongCalls(doc: Document, someId: string): unknown[] {
  const read: unknown[] = [];
  // @ts-expect-error an id the page does not have
  byId(doc, "autostartCheck");
  // @ts-expect-error a string the compiler cannot hold to the page's ids
  byId(doc, someId);
  // @ts-expect-error the icon sprite's symbols are not looked up
  byId(doc, "i-home");
  // @ts-expect-error a paragraph has no value
  read.push(byId(doc, "gateMsg")?.value);
  // @ts-expect-error only a switch can be checked
  setChecked(doc, "gateMsg", true);
  // @ts-expect-error an attribute is text or a flag
  element(doc, "div", { tabindex: 0 });
  return read;
}
