import { strict as assert } from "node:assert";
import { describe, test } from "node:test";
import { applyThemeParameter, wirePasswordReveal } from "../../src/main/shared/earlyPage";
import { mainDom } from "./support/mainDocument";

describe("the main page's early script", () => {
  test("the address parameter theme forces dark or light; any other value leaves the system's choice", () => {
    const cases: [search: string, start: string | undefined, want: string | undefined][] = [
      ["?theme=dark", undefined, "dark"],
      ["?theme=light", undefined, "light"],
      ["?x=1&theme=dark", undefined, "dark"],
      ["?theme=Dark", undefined, undefined],
      ["?theme=", undefined, undefined],
      ["?theme=blue", "light", "light"],
      ["", undefined, undefined],
    ];
    for (const [search, start, want] of cases) {
      const root = mainDom().window.document.documentElement;
      if (start !== undefined) root.dataset["theme"] = start;
      applyThemeParameter(root, search);
      assert.equal(root.dataset["theme"], want, search);
    }
  });

  test("the reveal button shows and hides the password, its pressed state, label and title following", () => {
    const doc = mainDom().window.document;
    wirePasswordReveal(doc);
    const field = doc.getElementById("gatePassword") as HTMLInputElement;
    const button = doc.getElementById("gatePasswordReveal") as HTMLButtonElement;
    const seen = () => [field.type, button.getAttribute("aria-pressed"), button.getAttribute("aria-label"), button.title];
    assert.deepEqual(seen(), ["password", "false", "Show password", "Show password"]);
    // A click on the icon inside the button counts as a click on the button.
    button.querySelector("svg")?.dispatchEvent(new doc.defaultView!.MouseEvent("click", { bubbles: true }));
    assert.deepEqual(seen(), ["text", "true", "Hide password", "Hide password"]);
    button.click();
    assert.deepEqual(seen(), ["password", "false", "Show password", "Show password"]);
    doc.getElementById("gateSubmit")?.click();
    assert.equal(field.type, "password", "other clicks leave it alone");
  });
});
