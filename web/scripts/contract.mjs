// Writes src/generated/contract.ts from config/contract.json: the types of
// every command's arguments and result and of every event's payload and
// senders, which the page host library (src/host/core.ts, src/host/event.ts)
// types its functions with. `npm run build`, `npm run typecheck` and the test
// runner run it first; run it alone with `node scripts/contract.mjs`.
// The backend's command table comes from the same file (cmake/contract/).

import { readFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { writeIfChanged } from "./writeIfChanged.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
export const CONTRACT_PATH = join(root, "..", "config", "contract.json");
const OUTPUT_PATH = join(root, "src", "generated", "contract.ts");

const SCALARS = {
  string: "string",
  bool: "boolean",
  u32: "number",
  u64: "number",
  i32: "number",
  i64: "number",
  number: "number",
  null: "null",
  json: "unknown",
};
const PAGE_WINDOWS = ["main", "pill", "clipboard"];
const SENDERS = ["backend", ...PAGE_WINDOWS];
const MODES = ["sync", "deferred", "async"];

class ContractError extends Error {}

function fail(where, text) {
  throw new ContractError(`config/contract.json: ${where}: ${text}`);
}

function checkKeys(value, where, allowed, required = allowed) {
  if (typeof value !== "object" || value === null || Array.isArray(value)) fail(where, "expected an object");
  for (const key of Object.keys(value)) if (!allowed.includes(key)) fail(where, `unknown key \`${key}\``);
  for (const key of required) if (!(key in value)) fail(where, `missing key \`${key}\``);
}

function checkList(value, where) {
  if (!Array.isArray(value)) fail(where, "expected a list");
  return value;
}

/** Each entry's name, checked against `pattern` and for repeats. */
function names(entries, where, pattern, casing) {
  const seen = new Set();
  for (const entry of entries) {
    if (typeof entry.name !== "string" || !pattern.test(entry.name)) fail(`${where} \`${entry.name}\``, `names are ${casing}`);
    if (seen.has(entry.name)) fail(`${where} \`${entry.name}\``, "listed twice");
    seen.add(entry.name);
  }
  return seen;
}

/** The TypeScript type of a type expression; `types` are the declared names. */
function tsType(type, types, where) {
  if (typeof type === "string") {
    if (type in SCALARS) return SCALARS[type];
    if (types.has(type)) return type;
    fail(where, `unknown type \`${type}\``);
  }
  if (typeof type !== "object" || type === null || Array.isArray(type) || Object.keys(type).length !== 1) {
    fail(where, "a type is a name or an object with one of optional, list, record, enum");
  }
  const [kind, inner] = Object.entries(type)[0];
  switch (kind) {
    case "optional":
      return `${tsType(inner, types, where)} | null`;
    case "list": {
      const element = tsType(inner, types, where);
      return element.includes(" ") ? `(${element})[]` : `${element}[]`;
    }
    case "record":
      return recordType(checkList(inner, where), types, where);
    case "enum": {
      const values = checkList(inner, where);
      if (values.length === 0 || new Set(values).size !== values.length || values.some((v) => typeof v !== "string" || v === "")) {
        fail(where, "enum values are distinct, non-empty texts");
      }
      return values.map((v) => JSON.stringify(v)).join(" | ");
    }
    default:
      return fail(where, `unknown type kind \`${kind}\``);
  }
}

/**
 * An object type on one line, or on a line a field after `indent`; an optional field may also be left out.
 * @param {string | null} [indent]
 */
function recordType(fields, types, where, indent = null) {
  if (fields.length === 0) return "Record<string, never>";
  const seen = new Set();
  const lines = fields.map((field) => {
    checkKeys(field, `${where} field`, ["name", "type"]);
    if (seen.has(field.name)) fail(where, `field \`${field.name}\` twice`);
    seen.add(field.name);
    const optional = typeof field.type === "object" && field.type !== null && "optional" in field.type;
    const key = /^[A-Za-z_][A-Za-z0-9_]*$/.test(field.name) ? field.name : JSON.stringify(field.name);
    return `${key}${optional ? "?" : ""}: ${tsType(field.type, types, `${where} field \`${field.name}\``)}`;
  });
  if (indent === null) return `{ ${lines.join("; ")} }`;
  return `{\n${lines.map((line) => `${indent}${line};`).join("\n")}\n}`;
}

/** The TypeScript module of the contract; throws a ContractError naming what is wrong. */
export function contractModule(contract) {
  checkKeys(contract, "the contract", ["$comment", "types", "commands", "events"], ["types", "commands", "events"]);
  const declared = checkList(contract.types, "types");
  const commands = checkList(contract.commands, "commands");
  const events = checkList(contract.events, "events");
  for (const entry of declared) checkKeys(entry, "type", ["name", "type", "cpp"], ["name", "type"]);
  for (const entry of commands) checkKeys(entry, "command", ["name", "mode", "args", "result"]);
  for (const entry of events) checkKeys(entry, "event", ["name", "payload", "senders"]);
  const types = names(declared, "type", /^[A-Z][A-Za-z0-9]*$/, "PascalCase");
  names(commands, "command", /^[a-z][a-z0-9]*(_[a-z0-9]+)*$/, "snake_case");
  names(events, "event", /^[a-z][a-z0-9]*(-[a-z0-9]+)*$/, "kebab-case");

  const out = [
    "// Generated from config/contract.json by scripts/contract.mjs; do not edit.",
    "",
    "/** A window whose page talks to the backend. */",
    `export type PageWindow = ${PAGE_WINDOWS.map((w) => JSON.stringify(w)).join(" | ")};`,
    "/** Who may send an event: the backend, or the page of a window. */",
    'export type Sender = "backend" | PageWindow;',
    "",
  ];
  for (const { name, type } of declared) {
    const where = `type \`${name}\``;
    const fields = typeof type === "object" && type !== null ? type.record : undefined;
    if (Array.isArray(fields) && fields.length > 0 && Object.keys(type).length === 1) {
      out.push(`export interface ${name} ${recordType(fields, types, where, "  ")}`);
    } else {
      out.push(`export type ${name} = ${tsType(type, types, where)};`);
    }
  }

  out.push("", "/** Every command: its arguments, its result, and how the backend runs it. */", "export interface Commands {");
  for (const { name, mode, args, result } of commands) {
    const where = `command \`${name}\``;
    if (!MODES.includes(mode)) fail(where, `mode is ${MODES.join(", ")}, not \`${mode}\``);
    const argsType = recordType(checkList(args, `${where} args`), types, `${where} args`);
    out.push(`  ${name}: { args: ${argsType}; result: ${tsType(result, types, `${where} result`)}; mode: "${mode}" };`);
  }
  out.push("}", "", "/** Every event: its payload, and who may send it. */", "export interface Events {");
  for (const { name, payload, senders } of events) {
    const where = `event \`${name}\``;
    const list = checkList(senders, `${where} senders`);
    if (list.length === 0 || new Set(list).size !== list.length || list.some((s) => !SENDERS.includes(s))) {
      fail(where, `senders are distinct ones of ${SENDERS.join(", ")}`);
    }
    const from = list.map((s) => JSON.stringify(s)).join(" | ");
    out.push(`  "${name}": { payload: ${tsType(payload, types, `${where} payload`)}; senders: ${from} };`);
  }
  out.push("}", "");
  return out.join("\n");
}

/** Writes src/generated/contract.ts when its text changed; answers its path. */
export function writeContract() {
  const contract = JSON.parse(readFileSync(CONTRACT_PATH, "utf8"));
  return writeIfChanged(OUTPUT_PATH, contractModule(contract));
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  try {
    console.log(`contract types written to ${relative(process.cwd(), writeContract())}`);
  } catch (error) {
    console.error(error instanceof ContractError ? error.message : error);
    process.exit(1);
  }
}
