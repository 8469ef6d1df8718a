import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { loadLiveEngineConfig, saveLiveEngineConfig } from "../../src/main/dictation/liveEngineConfig";

describe("live-engine setting", () => {
  function memory(entries: Record<string, string> = {}) {
    const data = new Map(Object.entries(entries));
    return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v) };
  }
  const buildUrl = " wss://switchboard.build/ ";

  test("stored values, defaults and the developer card", () => {
    const cases: [Record<string, string>, string, { enabled: boolean; url: string }][] = [
      [{}, buildUrl, { enabled: true, url: "wss://switchboard.build/" }],
      [{}, "  ", { enabled: true, url: "ws://127.0.0.1:5209" }],
      [{ "lm-live-engine": '{"enabled":false}' }, buildUrl, { enabled: true, url: "wss://switchboard.build/" }],
      [
        { "lm-live-engine": '{"enabled":false}', "lm-dev-engine-config": "1" },
        buildUrl,
        { enabled: false, url: "wss://switchboard.build/" },
      ],
      [{ "lm-live-engine": '{"enabled":false}', "lm-dev-engine-config": "true" }, buildUrl, { enabled: true, url: "wss://switchboard.build/" }],
      [{ "lm-live-engine": '{"url":"   "}' }, buildUrl, { enabled: true, url: "wss://switchboard.build/" }],
      [{ "lm-live-engine": '{"enabled":"no","url":" wss://mine.test "}' }, buildUrl, { enabled: true, url: "wss://mine.test" }],
      [{ "lm-live-engine": "7" }, buildUrl, { enabled: true, url: "wss://switchboard.build/" }],
    ];
    for (const [stored, url, expected] of cases) {
      const reports: string[] = [];
      const config = loadLiveEngineConfig({ storage: memory(stored), buildUrl: url, report: (_e, s) => reports.push(s) });
      assert.deepEqual(config, expected, JSON.stringify(stored));
      assert.deepEqual(reports, []);
    }
  });

  test("a stored text that is not JSON is reported and gives the defaults", () => {
    const reports: string[] = [];
    const config = loadLiveEngineConfig({
      storage: memory({ "lm-live-engine": "{oops" }),
      buildUrl,
      report: (_e, source) => reports.push(source),
    });
    assert.deepEqual(config, { enabled: true, url: "wss://switchboard.build/" });
    assert.deepEqual(reports, ["desktop.liveConfigParse"]);
  });

  test("saving writes the two fields", () => {
    const storage = memory();
    saveLiveEngineConfig({ enabled: false, url: "wss://x.test" }, storage);
    assert.equal(storage.getItem("lm-live-engine"), '{"enabled":false,"url":"wss://x.test"}');
  });
});
