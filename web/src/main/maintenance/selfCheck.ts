// The first-run self-check: a minute after the first start on a device it
// checks, without showing anything, that the keys are registered as the
// settings want, that the engine's gateway answers, that a microphone exists
// and that start at login matches the setting, and sends the failures to the
// gateway so that a broken install is seen even when its user says nothing.

import { bindingInForce } from "../shared/definitions";
import type { DiagPlatform } from "./diagDeps";
import { fetchWithin } from "./diagNetChecks";

export type FirstRunCheckId = "keys-registered" | "server-reachable" | "mic-present" | "autostart-applied";

export interface FirstRunResult {
  id: FirstRunCheckId;
  pass: boolean;
  detail: string;
}

export interface FirstRunInput {
  registeredKeys(): Promise<unknown>;
  wantedKeys: { hotkey: string; hotkey_toggle: string };
  /** The engine's web origin; "" when none is configured. */
  serverOrigin: string;
  micDeviceCount(): Promise<number>;
  autostartEnabled(): Promise<unknown>;
  autostartWanted: boolean;
}

export type SelfCheckNet = Pick<DiagPlatform, "fetch" | "setTimeout" | "clearTimeout">;

export const firstRunTimings = Object.freeze({ serverTimeoutMs: 5_000, maxReported: 10, detailChars: 200 });

function quoted(value: unknown): string {
  let text: string;
  if (value instanceof Error) text = value.message;
  else if (typeof value === "string") text = value;
  else {
    try {
      text = JSON.stringify(value) ?? String(value);
    } catch {
      text = String(value);
    }
  }
  return text.slice(0, 80);
}

async function keysRegistered(input: FirstRunInput): Promise<FirstRunResult> {
  const id = "keys-registered";
  try {
    const answer = await input.registeredKeys();
    const { hold, toggle } = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
    if (typeof hold !== "string" || typeof toggle !== "string") {
      return { id, pass: false, detail: `unexpected shape: ${quoted(answer)}` };
    }
    const wantedHold = bindingInForce("hold", input.wantedKeys.hotkey);
    const wantedToggle = bindingInForce("toggle", input.wantedKeys.hotkey_toggle);
    return hold === wantedHold && toggle === wantedToggle
      ? { id, pass: true, detail: `hold ${hold}, tap ${toggle}` }
      : { id, pass: false, detail: `os hold ${hold} tap ${toggle}, settings hold ${wantedHold} tap ${wantedToggle}` };
  } catch (error) {
    return { id, pass: false, detail: `query failed: ${quoted(error)}` };
  }
}

async function serverReachable(input: FirstRunInput, net: SelfCheckNet): Promise<FirstRunResult> {
  const id = "server-reachable";
  if (input.serverOrigin === "") return { id, pass: false, detail: "no engine address configured" };
  try {
    const response = await fetchWithin(
      net,
      `${input.serverOrigin}/modes`,
      { credentials: "omit" },
      firstRunTimings.serverTimeoutMs,
    );
    return response.ok ? { id, pass: true, detail: "ok" } : { id, pass: false, detail: `status ${response.status}` };
  } catch (error) {
    return { id, pass: false, detail: quoted(error) };
  }
}

async function micPresent(input: FirstRunInput): Promise<FirstRunResult> {
  const id = "mic-present";
  try {
    const count = await input.micDeviceCount();
    return { id, pass: count > 0, detail: `${count} input device(s)` };
  } catch (error) {
    return { id, pass: false, detail: quoted(error) };
  }
}

async function autostartApplied(input: FirstRunInput): Promise<FirstRunResult> {
  const id = "autostart-applied";
  const wanted = input.autostartWanted;
  try {
    const answer = await input.autostartEnabled();
    if (typeof answer !== "boolean") {
      return { id, pass: false, detail: `no boolean from os (${quoted(answer)}), settings ${wanted}` };
    }
    return { id, pass: answer === wanted, detail: `os ${answer}, settings ${wanted}` };
  } catch (error) {
    return { id, pass: false, detail: quoted(error) };
  }
}

/** The four results in their fixed order; each check catches its own failure. */
export function runFirstRunChecks(input: FirstRunInput, net: SelfCheckNet): Promise<FirstRunResult[]> {
  return Promise.all([keysRegistered(input), serverReachable(input, net), micPresent(input), autostartApplied(input)]);
}

/** Whether the gateway took the report; nothing is sent without a failure or an origin. */
export async function sendFirstRunReport(
  net: Pick<DiagPlatform, "fetch">,
  origin: string,
  version: string,
  results: readonly FirstRunResult[],
): Promise<boolean> {
  const failed = results.filter((r) => !r.pass);
  if (failed.length === 0 || origin === "") return false;
  const checks = failed
    .slice(0, firstRunTimings.maxReported)
    .map((r) => ({ id: r.id, detail: r.detail.slice(0, firstRunTimings.detailChars) }));
  try {
    const response = await net.fetch(`${origin}/first-run-report`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      credentials: "omit",
      body: JSON.stringify({ version, checks }),
    });
    return response.ok;
  } catch {
    return false;
  }
}

export interface FirstRunDeps {
  net: SelfCheckNet;
  appVersion(): Promise<string>;
}

export interface FirstRunOutcome {
  problems: number;
  /** Whether the report of the problems was accepted. */
  reported: boolean;
}

/** The four checks, then the report of their failures; each step catches its own failure. */
export async function firstRunSelfCheck(input: FirstRunInput, deps: FirstRunDeps): Promise<FirstRunOutcome> {
  const results = await runFirstRunChecks(input, deps.net);
  const problems = results.filter((r) => !r.pass).length;
  if (problems === 0) return { problems, reported: false };
  const version = await deps.appVersion().catch(() => "");
  return { problems, reported: await sendFirstRunReport(deps.net, input.serverOrigin, version, results) };
}

/** The log's line for a run. */
export function firstRunLogLine(outcome: FirstRunOutcome): string {
  if (outcome.problems === 0) return "first-run self-check: all good";
  return `first-run self-check: ${outcome.problems} problem(s)${outcome.reported ? ", reported" : ""}`;
}
