// Runs with the working folder web/ (npm test). Every command and event the
// pages name, and every event the backend sends, is one of the contract's.
import { strict as assert } from "node:assert";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";

interface Contract {
  commands: { name: string }[];
  events: { name: string; senders: string[] }[];
}

const contract = JSON.parse(readFileSync(join(process.cwd(), "../config/contract.json"), "utf8")) as Contract;
const commands = new Set(contract.commands.map((c) => c.name));
const events = new Map(contract.events.map((e) => [e.name, e.senders]));

function sources(dir: string, suffix: string): { path: string; text: string }[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return name === "generated" ? [] : sources(path, suffix);
    return name.endsWith(suffix) ? [{ path, text: readFileSync(path, "utf8") }] : [];
  });
}

/** Each name passed as a text literal to a call that `pattern` finds, with where it stands. */
function named(files: { path: string; text: string }[], pattern: RegExp): { name: string; at: string }[] {
  return files.flatMap(({ path, text }) =>
    [...text.matchAll(pattern)].map((m) => ({ name: m[1] ?? "", at: `${path}:${text.slice(0, m.index).split("\n").length}` })),
  );
}

describe("the contract covers", () => {
  const pages = sources(join(process.cwd(), "src"), ".ts");
  const backend = sources(join(process.cwd(), "../src/app"), ".cpp");

  // `invoke<...>(` or `.invoke(`; host framework commands (`plugin:…`) are not the product's.
  const invoked = named(pages, /\binvoke\s*(?:<[^>]*>)?\(\s*"([^"]+)"/g).filter((c) => !c.name.startsWith("plugin:"));
  const listened = named(pages, /\b(?:listen|once)\s*(?:<[^>]*>)?\(\s*"([^"]+)"/g);
  const emitted = [...named(pages, /\bemit\s*\(\s*"([^"]+)"/g), ...named(pages, /\bemitTo\s*\(\s*[^,()]+,\s*"([^"]+)"/g)];

  it("every command the pages invoke", () => {
    assert.ok(invoked.length > 0, "no invoke call found: the scan no longer sees the pages' calls");
    assert.deepEqual(invoked.filter((c) => !commands.has(c.name)), []);
  });

  it("every event the pages listen to", () => {
    assert.ok(listened.length > 0, "no listen call found: the scan no longer sees the pages' listeners");
    assert.deepEqual(listened.filter((e) => !events.has(e.name)), []);
  });

  it("every event the pages send, as one a page window may send", () => {
    assert.ok(emitted.length > 0, "no emit call found: the scan no longer sees the pages' events");
    const pageSent = (name: string) => events.get(name)?.some((sender) => sender !== "backend") ?? false;
    assert.deepEqual(emitted.filter((e) => !pageSent(e.name)), []);
  });

  it("every event the backend sends, through the generated names only", () => {
    // `emit(events, event::kX, …)` is checked by the compiler; a bare name would not be.
    assert.ok(backend.some((f) => f.text.includes("event::k")), "no generated event name found in src/app");
    const bare = named(backend, /\.emit(?:_to)?\s*\(\s*(?:[^,()]+,\s*)?"([^"]+)"/g);
    assert.deepEqual(bare, []);
  });
});
