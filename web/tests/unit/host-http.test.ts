import { strict as assert } from "node:assert";
import { describe, it } from "node:test";
import { toHostResponse } from "../../src/host/http";

describe("the backend's HTTP answer as a response", () => {
  it("keeps status, headers (any case) and body", async () => {
    const response = toHostResponse({ status: 201, headers: { "Content-Type": "application/json", "x-n": "1" }, body: '{"modes":[]}' });
    assert.equal(response.status, 201);
    assert.equal(response.ok, true);
    assert.equal(response.headers.get("content-type"), "application/json");
    assert.deepEqual(await response.json(), { modes: [] });
    assert.equal(await response.text(), '{"modes":[]}');
  });

  it("reads headers given as pairs, and leaves out one the browser cannot hold", () => {
    const response = toHostResponse({ status: 200, headers: [["a", "1"], ["a", "2"], ["bad name", "x"]], body: "" });
    assert.equal(response.headers.get("a"), "1, 2");
    assert.deepEqual([...response.headers.keys()], ["a"]);
  });

  const notOk: [string, unknown][] = [
    ["an error status", { status: 404, headers: {}, body: "missing" }],
    ["a redirect", { status: 302, headers: {}, body: "" }],
    ["an answer without a status", { body: "x" }],
    ["no answer at all", null],
  ];
  for (const [name, answer] of notOk) {
    it(`is not ok for ${name}`, () => assert.equal(toHostResponse(answer).ok, false));
  }

  it("json() of a body that is not JSON rejects instead of throwing", async () => {
    const pending = toHostResponse({ status: 200, headers: {}, body: "<html>" }).json();
    await assert.rejects(pending, SyntaxError);
  });
});
