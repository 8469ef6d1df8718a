import { strict as assert } from "node:assert";
import { describe, it } from "node:test";
import { TOKEN_STORAGE_KEY, takeWindowToken, type SessionStore } from "../../src/host/token";

function memoryStore(initial: Record<string, string> = {}): SessionStore & { data: Record<string, string> } {
  const data = { ...initial };
  return { data, getItem: (k) => data[k] ?? null, setItem: (k, v) => void (data[k] = v) };
}

function historySpy(): { state: unknown; urls: string[]; replaceState(d: unknown, u: string, url?: string | URL | null): void } {
  const urls: string[] = [];
  return { state: { kept: true }, urls, replaceState: (_d, _u, url) => urls.push(String(url)) };
}

describe("the window token", () => {
  const cases: { name: string; pathname: string; search: string; hash: string; token: string; url: string }[] = [
    { name: "alone in the fragment", pathname: "/index.html", search: "", hash: "#token=ab12", token: "ab12", url: "/index.html" },
    { name: "beside other fragment values", pathname: "/pill.html", search: "", hash: "#token=ab12&tab=x", token: "ab12", url: "/pill.html#tab=x" },
    { name: "with a query string", pathname: "/clipboard.html", search: "?a=1", hash: "#token=cd34", token: "cd34", url: "/clipboard.html?a=1" },
  ];
  for (const c of cases) {
    it(`is taken from the fragment and removed from the address bar: ${c.name}`, () => {
      const history = historySpy();
      const session = memoryStore();
      assert.equal(takeWindowToken(c, history, session), c.token);
      assert.deepEqual(history.urls, [c.url]);
      assert.equal(session.data[TOKEN_STORAGE_KEY], c.token);
    });
  }

  it("after a reload comes from the tab's session, and the address bar is left alone", () => {
    const history = historySpy();
    const session = memoryStore({ [TOKEN_STORAGE_KEY]: "ab12" });
    assert.equal(takeWindowToken({ pathname: "/index.html", search: "", hash: "" }, history, session), "ab12");
    assert.deepEqual(history.urls, []);
  });

  it("a new token in the fragment wins over the one kept from before", () => {
    const session = memoryStore({ [TOKEN_STORAGE_KEY]: "old" });
    assert.equal(takeWindowToken({ pathname: "/", search: "", hash: "#token=new" }, historySpy(), session), "new");
    assert.equal(session.data[TOKEN_STORAGE_KEY], "new");
  });

  it("is null for a page opened without one", () => {
    assert.equal(takeWindowToken({ pathname: "/", search: "", hash: "#tab=x" }, historySpy(), memoryStore()), null);
    assert.equal(takeWindowToken({ pathname: "/", search: "", hash: "" }, historySpy(), null), null);
  });

  it("still works when session storage refuses", () => {
    const broken: SessionStore = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("denied");
      },
    };
    assert.equal(takeWindowToken({ pathname: "/", search: "", hash: "#token=ab" }, historySpy(), broken), "ab");
    assert.equal(takeWindowToken({ pathname: "/", search: "", hash: "" }, historySpy(), broken), null);
  });
});
