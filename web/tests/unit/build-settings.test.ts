// Runs with the working folder web/ (npm test).
import { strict as assert } from "node:assert";
import { readFileSync } from "node:fs";
import { it } from "node:test";
import { BUILD_SETTINGS } from "../../scripts/build-config.mjs";
import { buildSettings } from "../../src/build-settings";

it("the build settings are the build environment's, unset as empty, beside the backend tag of config/shared.json", () => {
  const shared = JSON.parse(readFileSync(new URL("../config/shared.json", `file://${process.cwd()}/`), "utf8")) as {
    backendTag: string;
  };
  assert.equal(buildSettings.backendTag, shared.backendTag);
  const settings = buildSettings as unknown as Record<string, string>;
  for (const name of BUILD_SETTINGS as string[]) assert.equal(settings[name], process.env[name] ?? "", name);
});
