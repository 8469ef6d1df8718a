// The frames of the page WebSocket (docs/page-protocol.md). Everything the
// backend sends is checked here before the rest of the host library sees it.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface Welcome {
  readonly type: "welcome";
  readonly label: string;
  readonly version: string;
}

export interface ReplyOk {
  readonly type: "reply";
  readonly id: number;
  readonly ok: true;
  readonly value: unknown;
}

export interface ReplyError {
  readonly type: "reply";
  readonly id: number;
  readonly ok: false;
  readonly error: string;
}

export interface EventFrame {
  readonly type: "event";
  readonly event: string;
  readonly payload: unknown;
}

export type ServerMessage = Welcome | ReplyOk | ReplyError | EventFrame;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Reads one text frame from the backend; null for anything malformed. */
export function parseServerMessage(text: string): ServerMessage | null {
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(raw)) return null;
  switch (raw["type"]) {
    case "welcome": {
      const { label, version } = raw;
      if (typeof label !== "string" || typeof version !== "string") return null;
      return { type: "welcome", label, version };
    }
    case "reply": {
      const id = raw["id"];
      if (typeof id !== "number" || !Number.isSafeInteger(id)) return null;
      if (raw["ok"] === true) return { type: "reply", id, ok: true, value: raw["value"] ?? null };
      if (raw["ok"] === false) {
        const error = raw["error"];
        return { type: "reply", id, ok: false, error: typeof error === "string" ? error : String(error) };
      }
      return null;
    }
    case "event": {
      const event = raw["event"];
      if (typeof event !== "string") return null;
      return { type: "event", event, payload: raw["payload"] ?? null };
    }
    default:
      return null;
  }
}

export function helloFrame(token: string): string {
  return JSON.stringify({ type: "hello", token });
}

export function invokeFrame(id: number, cmd: string, args: Record<string, unknown>): string {
  return JSON.stringify({ type: "invoke", id, cmd, args });
}

export function emitFrame(event: string, payload: unknown, target?: string): string {
  const frame: Record<string, unknown> = { type: "emit", event, payload: payload === undefined ? null : payload };
  if (target !== undefined) frame["target"] = target;
  return JSON.stringify(frame);
}
