import { strict as assert } from "node:assert";
import { describe, test } from "node:test";
import { JSDOM } from "jsdom";
import { greetingText, showGreeting } from "../../src/main/boot/greeting";
import { mainDom } from "./support/mainDocument";

const at = (hour: number, minute = 0) => new Date(2026, 11, 18, hour, minute);

describe("the Home greeting", () => {
  test("the salutation follows the local hour", () => {
    const cases: [hour: number, minute: number, want: string][] = [
      [0, 0, "Good morning"],
      [11, 59, "Good morning"],
      [12, 0, "Good afternoon"],
      [17, 59, "Good afternoon"],
      [18, 0, "Good evening"],
      [23, 59, "Good evening"],
    ];
    for (const [hour, minute, want] of cases) {
      assert.equal(greetingText("ada@example.org", "", at(hour, minute)), want, `${hour}:${minute}`);
    }
  });

  test("the name: the display name when there is one, an empty one gives none, else the e-mail's local part", () => {
    const cases: [email: string | null, displayName: string | null, want: string][] = [
      ["ada@example.org", "Ada Lovelace", "Good morning, Ada Lovelace"],
      ["ada@example.org", null, "Good morning, ada"],
      ["ada@example.org", "", "Good morning"],
      ["yankev.broun@example.org", "יעקב בראַון", "Good morning, יעקב בראַון"],
      ["no-at-sign", null, "Good morning, no-at-sign"],
      ["@example.org", null, "Good morning"],
      [null, null, "Good morning"],
    ];
    for (const [email, displayName, want] of cases) {
      assert.equal(greetingText(email, displayName, at(9)), want, JSON.stringify([email, displayName]));
    }
  });

  test("it writes the Home heading, and does nothing on a page without one", () => {
    const doc = mainDom().window.document;
    showGreeting(doc, "ada@example.org", null, at(20));
    assert.equal(doc.getElementById("greeting")?.textContent, "Good evening, ada");
    const bare = new JSDOM("<p>x</p>").window.document;
    assert.doesNotThrow(() => showGreeting(bare, "ada@example.org", null, at(20)));
    assert.equal(bare.body.textContent, "x");
  });
});
