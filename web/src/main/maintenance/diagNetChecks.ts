// The checks over the network: the internet (one public address that answers
// without content), our server with the account's plan, and the engine timed
// on a quarter second of silence. Each request is given up after its time.

import { buildWav, pieceRate } from "../dictation/wav";
import { diagTimings, failureReason, seconds, type CheckResult, type DiagDeps, type DiagPlatform, type Fix, type NetResponse } from "./diagDeps";

/**
 * The public address the internet check asks: it answers 204 and nothing
 * else. The pages' content policy admits this one address (config/app.json).
 */
export const onlineProbeUrl = "https://www.gstatic.com/generate_204";

/** The web origin of the engine's WebSocket address; "" when it is not one. */
export function engineOrigin(url: string): string {
  const match = /^(wss?):\/\/([^/]+)/i.exec(url);
  if (!match) return "";
  const [, scheme = "", host = ""] = match;
  return `${scheme.toLowerCase() === "wss" ? "https" : "http"}://${host}`;
}

/** A quarter second of silence: the engine's cheapest real request. */
export function pingWav(): Uint8Array {
  return buildWav(new Float32Array(4000), pieceRate);
}

/** A request given up after `ms`; its failure then reads "timed out". */
export async function fetchWithin(
  platform: Pick<DiagPlatform, "fetch" | "setTimeout" | "clearTimeout">,
  url: string,
  init: RequestInit,
  ms: number,
): Promise<NetResponse> {
  const controller = new AbortController();
  const timer = platform.setTimeout(() => controller.abort(), ms);
  try {
    return await platform.fetch(url, { ...init, signal: controller.signal });
  } finally {
    platform.clearTimeout(timer);
  }
}

export async function checkInternet(deps: Pick<DiagDeps, "platform" | "onlineProbeUrl">): Promise<CheckResult> {
  if (!deps.platform.online()) {
    return { status: "fail", detail: "Your computer says it is offline. Check your Wi-Fi or cable." };
  }
  try {
    await fetchWithin(
      deps.platform,
      deps.onlineProbeUrl,
      { mode: "no-cors", cache: "no-store" },
      diagTimings.onlineTimeoutMs,
    );
    return { status: "pass", detail: "You are online." };
  } catch (error) {
    return { status: "fail", detail: `No internet reach: ${failureReason(error)}.` };
  }
}

function planRowStatuses(rows: unknown): string[] {
  const list = Array.isArray(rows) ? rows : rows === null || rows === undefined ? [] : [rows];
  return list.flatMap((row) => {
    const status = typeof row === "object" && row !== null ? (row as { status?: unknown }).status : undefined;
    return typeof status === "string" ? [status] : [];
  });
}

export async function checkServer(deps: Pick<DiagDeps, "callbacks" | "account" | "reportFault">): Promise<CheckResult> {
  const { callbacks, account, reportFault } = deps;
  const reconnect: Fix = { label: "Reconnect", run: () => callbacks.reconnect() };
  const signedIn = await account.signedIn().catch(() => false);
  if (!signedIn) return { status: "fail", detail: "You are not signed in. Sign in on the Account tab." };
  const block = callbacks.entitlementBlocked();
  if (block !== null) return { status: "fail", detail: block };
  if (!callbacks.isEngineConnected()) {
    return { status: "fail", detail: "Cannot reach our server right now. It may be reconnecting.", fix: reconnect };
  }
  let rows: unknown;
  try {
    rows = await account.planRows();
  } catch (error) {
    reportFault(error, "desktop.diag.plan");
    return { status: "warn", detail: "Signed in and connected. Couldn't confirm your plan just now.", fix: reconnect };
  }
  const statuses = planRowStatuses(rows);
  if (statuses.some((s) => s === "active" || s === "trialing")) {
    return { status: "pass", detail: "Signed in, connected, and your plan is active." };
  }
  return {
    status: "fail",
    detail: `Your plan is not active (status: ${statuses[0] ?? "none"}). Check your subscription.`,
  };
}

export async function checkEngine(deps: Pick<DiagDeps, "callbacks" | "platform">): Promise<CheckResult> {
  const { callbacks, platform } = deps;
  const reconnect: Fix = { label: "Reconnect", run: () => callbacks.reconnect() };
  const origin = engineOrigin(callbacks.engineWsUrl());
  if (origin === "") return { status: "warn", detail: "Couldn't work out the engine address to test." };
  const form = new FormData();
  form.append("audio", new Blob([pingWav() as BlobPart], { type: "audio/wav" }), "ping.wav");
  const started = platform.now();
  let response: NetResponse;
  try {
    response = await fetchWithin(
      platform,
      `${origin}/demo/transcribe`,
      { method: "POST", body: form },
      diagTimings.engineTimeoutMs,
    );
  } catch (error) {
    return { status: "fail", detail: `The engine did not answer: ${failureReason(error)}.`, fix: reconnect };
  }
  const took = seconds(platform.now() - started);
  if (response.ok) return { status: "pass", detail: `Engine answered in ${took}s.` };
  switch (response.status) {
    case 429:
      return { status: "warn", detail: "Engine is reachable, but the test channel is busy. Try again shortly." };
    case 503:
      return { status: "warn", detail: "Couldn't run the engine test right now (the test channel is resting)." };
    case 502:
      return {
        status: "fail",
        detail: `The engine did not answer (it could not transcribe). Took ${took}s.`,
        fix: reconnect,
      };
    default:
      return { status: "warn", detail: `Couldn't run the engine test (server said ${response.status}).` };
  }
}
