import { strict as assert } from "node:assert";
import { describe, test } from "node:test";
import { currentPage, wireNavigation } from "../../src/main/shared/navigation";
import { mainDom } from "./support/mainDocument";

function wired(broken: { news?: () => unknown; insights?: () => unknown } = {}) {
  const doc = mainDom().window.document;
  const refreshed: string[] = [];
  const reports: [string, string, unknown][] = [];
  const refresher = (page: string) => () => {
    refreshed.push(page);
  };
  wireNavigation(
    doc,
    {
      home: refresher("home"),
      archive: refresher("archive"),
      transcriptions: refresher("transcriptions"),
      dictionary: refresher("dictionary"),
      news: broken.news ?? refresher("news"),
      insights: broken.insights ?? refresher("insights"),
    },
    (error, source, metadata) => reports.push([String(error), source, metadata]),
  );
  const click = (page: string) => doc.querySelector<HTMLElement>(`[data-nav="${page}"]`)?.click();
  const shown = () => [...doc.querySelectorAll<HTMLElement>("section[data-sec]")].filter((s) => !s.hidden).map((s) => s.dataset["sec"]);
  const current = () => [...doc.querySelectorAll<HTMLElement>("[aria-current]")].map((b) => `${b.dataset["nav"]}=${b.getAttribute("aria-current")}`);
  const save = () => doc.getElementById("settingsSave") as HTMLButtonElement;
  return { doc, refreshed, reports, click, shown, current, save };
}

describe("navigation", () => {
  test("the window opens on Home with the Save button hidden", () => {
    const w = wired();
    assert.deepEqual(w.shown(), ["home"]);
    assert.deepEqual(w.current(), ["home=page"]);
    assert.equal(currentPage(w.doc), "home");
    assert.equal(w.save().hidden, true);
    assert.deepEqual(w.refreshed, [], "nothing refreshes before a click");
  });

  test("each button shows its own section only, is the one current page, and runs its page's refresh when it has one", () => {
    const cases: [page: string, refresh: string[]][] = [
      ["archive", ["archive"]],
      ["transcriptions", ["transcriptions"]],
      ["translations", []],
      ["insights", ["insights"]],
      ["scratch", []],
      ["dictionary", ["dictionary"]],
      ["triggers", []],
      ["settings", []],
      ["account", []],
      ["news", ["news"]],
      ["help", []],
      ["diag", []],
      ["home", ["home"]],
    ];
    const w = wired();
    for (const [page, refresh] of cases) {
      w.refreshed.length = 0;
      w.click(page);
      assert.deepEqual(w.shown(), [page], page);
      assert.deepEqual(w.current(), [`${page}=page`], page);
      assert.equal(currentPage(w.doc), page);
      assert.deepEqual(w.refreshed, refresh, page);
    }
  });

  test("a refresh that throws or rejects is reported with its page, and the page shows all the same", async () => {
    const w = wired({
      news: () => {
        throw new Error("news broke");
      },
      insights: () => Promise.reject(new Error("insights broke")),
    });
    w.click("news");
    assert.deepEqual(w.shown(), ["news"]);
    w.click("insights");
    assert.deepEqual(w.shown(), ["insights"]);
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(w.reports, [
      ["Error: news broke", "desktop.pageRefresh", { page: "news" }],
      ["Error: insights broke", "desktop.pageRefresh", { page: "insights" }],
    ]);
  });

  test("the Save button shows on Settings only, even while settings are unsaved", () => {
    const w = wired();
    w.click("settings");
    assert.equal(w.save().hidden, false);
    w.save().classList.add("is-dirty");
    w.save().disabled = false;
    for (const page of ["home", "account", "diag"]) {
      w.click(page);
      assert.equal(w.save().hidden, true, page);
      w.click("settings");
      assert.equal(w.save().hidden, false, page);
    }
  });

  test("clicking the current page's button refreshes it again", () => {
    const w = wired();
    w.click("home");
    w.click("home");
    w.click("dictionary");
    w.click("dictionary");
    assert.deepEqual(w.refreshed, ["home", "home", "dictionary", "dictionary"]);
    assert.deepEqual(w.shown(), ["dictionary"]);
  });

  test("a page opened by another module clicking its button refreshes like a user's click", () => {
    const w = wired();
    // The way another part of the page opens a page: it clicks the button.
    w.doc.querySelector<HTMLElement>("[data-nav=news]")?.dispatchEvent(new w.doc.defaultView!.MouseEvent("click", { bubbles: true }));
    assert.deepEqual(w.refreshed, ["news"]);
    assert.deepEqual(w.shown(), ["news"]);
  });
});
