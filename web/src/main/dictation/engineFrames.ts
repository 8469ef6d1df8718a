// The engine protocol's frames as the client speaks them: the limits, the
// messages it sends (absent fields are undefined and JSON leaves them out),
// and the reading of a text frame that comes back.

import type { ErrorReport } from "../shared/errors";
import { pieceRate } from "./wav";

export const engineLimits = Object.freeze({
  frameBytes: 16_384,
  commitWaitMs: 30_000,
  connectTimeoutMs: 15_000,
  commitDeadlineMs: 240_000,
  sampleRate: pieceRate,
});

export type StatusKind = "connection" | "engine-warming" | "engine-error";

export interface StartParams {
  mode: string;
  model: string;
  client: string;
  appContext?: string;
  aiModeId?: string;
}

export interface EngineFinal {
  type: "transcript.final";
  session_id: string;
  text: string;
  latency_ms: number;
  duration_ms: number;
  timing?: { asr_ms?: number; llm_ms?: number; overhead_ms?: number };
  [field: string]: unknown;
}

export type Frame = Record<string, unknown>;

export function sessionStartFrame(sessionId: string, params: StartParams): Frame {
  return {
    type: "session.start",
    session_id: sessionId,
    mode: params.mode,
    model: params.model,
    sample_rate: engineLimits.sampleRate,
    app_context: params.appContext,
    client: params.client,
    ai_mode_id: params.aiModeId,
  };
}

export function sessionFrame(type: "audio.flush" | "session.commit" | "session.cancel", sessionId: string): Frame {
  return { type, session_id: sessionId };
}

export function errorReportFrame(report: ErrorReport): Frame {
  return {
    type: "error.report",
    name: report.name,
    message: report.message,
    stack: report.stack,
    source: report.source,
    metadata: report.metadata,
  };
}

/** A correction pair as the engine takes it: its own `type` gives way to the frame's. */
export function correctionFrame(pair: Record<string, unknown>): Frame {
  const fields = Object.fromEntries(Object.entries(pair).filter(([key]) => key !== "type"));
  return { type: "correction.submit", ...fields };
}

/** A text frame's message; null for a binary frame, bad JSON or anything but an object. */
export function readFrame(data: unknown): Frame | null {
  if (typeof data !== "string") return null;
  let msg: unknown;
  try {
    msg = JSON.parse(data);
  } catch {
    return null;
  }
  if (typeof msg !== "object" || msg === null) return null;
  return msg as Frame;
}
