// The portal's transcription API and the upload to storage. The JSON calls go
// through the host's page-side HTTP with the user's access token; the file
// itself goes straight from the page to the signed storage address, so its
// bytes never cross the backend. Every failure becomes a TranscribeError with
// a sentence for the user; only the unexpected ones are reported.

import type { PortalFetch, PortalResponse } from "../account/portal";

export type TranscribeErrorCode = "signed_out" | "network" | "http" | "not_enough_tokens" | "too_large";

export class TranscribeError extends Error {
  readonly code: TranscribeErrorCode;
  readonly needed?: number;
  readonly balance?: number;
  readonly status?: number;
  readonly slug?: string;

  constructor(
    message: string,
    code: TranscribeErrorCode,
    extra: { needed?: number; balance?: number; status?: number; slug?: string } = {},
  ) {
    super(message);
    this.name = "TranscribeError";
    this.code = code;
    Object.assign(this, extra);
  }
}

export const transcribeTexts = Object.freeze({
  signedOut: "You are signed out.",
  network: "Could not reach the server. Check your connection.",
  notEnough: "Not enough tokens for this transcription.",
  tooLarge: "That file is too large (200 MB max).",
  notStarted: "The transcription could not be started.",
  listFailed: "Could not load your transcriptions.",
  audioFailed: "Could not load the audio.",
  cancelFailed: "Could not cancel the transcription.",
  uploadIncomplete: "The upload did not complete. Please try again.",
  storageUnreachable: "Could not reach storage. Check your connection.",
  uploadNotStarted: "The upload could not start.",
});

export interface TranscriptionJob {
  id: string;
  /** "queued", "processing", "done", "failed" or "canceled"; a status the page does not know reads as queued. */
  status: string;
  progress?: number;
  result_text?: string | null;
  error?: string | null;
  kind?: string;
  file_name?: string | null;
  mode?: string;
  created_at?: string;
}

/** What the user chose for one file. */
export interface TranscribeRequest {
  size: number;
  fileName: string;
  contentType: string;
  mode: string;
  durationSec: number | null;
  correction: string;
  styleId: string;
}

export interface JobList {
  jobs: TranscriptionJob[];
  balance: number;
  unlimited: boolean;
}

/** Raised by the upload when the request could not reach storage at all. */
export class UploadTransportError extends Error {
  constructor() {
    super("storage PUT transport error");
    this.name = "UploadTransportError";
  }
}

/** Sends the bytes with PUT; answers the status; rejects with UploadTransportError when nothing came back. */
export type PutFile = (
  url: string,
  body: Blob,
  contentType: string,
  onProgress: (loaded: number, total: number) => void,
) => Promise<number>;

export type Report = (error: unknown, source: string, metadata?: Record<string, unknown>) => void;

export interface TranscriptionPortalDeps {
  /** The portal's origin without trailing slashes. */
  origin: string;
  fetch: PortalFetch;
  accessToken(): Promise<string | null>;
  putFile: PutFile;
  report: Report;
}

const apiPath = "/api/transcribe";

async function bodyOf(response: PortalResponse): Promise<Record<string, unknown>> {
  try {
    const parsed: unknown = JSON.parse(await response.text());
    return typeof parsed === "object" && parsed !== null ? (parsed as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

function numberOr(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

function textOr(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

/** The fields sign and commit share. */
function requestFields(req: TranscribeRequest): Record<string, unknown> {
  const fields: Record<string, unknown> = {
    fileName: req.fileName || "upload",
    contentType: req.contentType,
    mode: req.mode,
    duration_sec: Math.max(0, Math.round(req.durationSec ?? 0)),
  };
  if (req.correction !== "") fields["correction"] = req.correction;
  if (req.correction === "rewrite" && req.styleId !== "") fields["correction_style"] = req.styleId;
  return fields;
}

function isJob(value: unknown): value is TranscriptionJob {
  return typeof value === "object" && value !== null && typeof (value as { id?: unknown }).id === "string";
}

export class TranscriptionPortal {
  private readonly deps: TranscriptionPortalDeps;
  private readonly url: string;

  constructor(deps: TranscriptionPortalDeps) {
    this.deps = deps;
    this.url = deps.origin + apiPath;
  }

  async sign(req: TranscribeRequest): Promise<Record<string, unknown>> {
    return this.startCall({ step: "sign", size: req.size, ...requestFields(req) });
  }

  async commit(path: string, req: TranscribeRequest): Promise<Record<string, unknown>> {
    return this.startCall({ step: "commit", path, ...requestFields(req) });
  }

  async list(): Promise<JobList> {
    const response = await this.send("GET", null, "desktop.transcribe.list");
    if (response.status === 401) throw new TranscribeError(transcribeTexts.signedOut, "signed_out");
    if (!response.ok) {
      this.deps.report(new Error(`transcribe GET ${response.status}`), "desktop.transcribe.list");
      throw new TranscribeError(transcribeTexts.listFailed, "http", { status: response.status });
    }
    const answer = await bodyOf(response);
    const rawBalance = answer["balance"];
    const balance =
      typeof rawBalance === "object" && rawBalance !== null
        ? numberOr((rawBalance as Record<string, unknown>)["balance"], 0)
        : numberOr(rawBalance, 0);
    const jobs = Array.isArray(answer["jobs"]) ? answer["jobs"].filter(isJob) : [];
    return { jobs, balance, unlimited: answer["unlimited"] === true };
  }

  /** The stored audio's address, or null when there is none. */
  async playback(jobId: string): Promise<string | null> {
    const response = await this.send("POST", { step: "playback", jobId }, "desktop.transcribe.playback");
    if (response.status === 404) return null;
    if (response.status === 401) throw new TranscribeError(transcribeTexts.signedOut, "signed_out");
    if (!response.ok) {
      this.deps.report(new Error(`transcribe playback ${response.status}`), "desktop.transcribe.playback");
      throw new TranscribeError(transcribeTexts.audioFailed, "http", { status: response.status });
    }
    return textOr((await bodyOf(response))["url"]) ?? null;
  }

  async cancel(jobId: string): Promise<"canceled" | "too_late"> {
    const response = await this.send("POST", { step: "cancel", jobId }, "desktop.transcribe.cancel");
    if (response.status === 409) return "too_late";
    if (response.status === 401) throw new TranscribeError(transcribeTexts.signedOut, "signed_out");
    if (!response.ok) {
      this.deps.report(new Error(`transcribe cancel ${response.status}`), "desktop.transcribe.cancel");
      throw new TranscribeError(transcribeTexts.cancelFailed, "http", { status: response.status });
    }
    return "canceled";
  }

  /** PUTs the file to storage, reporting the share sent while the total is known. */
  async upload(signedUrl: string, file: Blob, onProgress: (share: number) => void): Promise<void> {
    const report = this.deps.report;
    let status: number;
    try {
      status = await this.deps.putFile(signedUrl, file, file.type, (loaded, total) => {
        if (total > 0) onProgress(loaded / total);
      });
    } catch (error) {
      if (error instanceof UploadTransportError) {
        report(error, "desktop.transcribe.upload");
        throw new TranscribeError(transcribeTexts.storageUnreachable, "network");
      }
      report(error, "desktop.transcribe.upload");
      throw new TranscribeError(transcribeTexts.uploadNotStarted, "http");
    }
    if (status < 200 || status > 299) {
      report(new Error(`storage PUT ${status}`), "desktop.transcribe.upload");
      throw new TranscribeError(transcribeTexts.uploadIncomplete, "http", { status });
    }
    onProgress(1);
  }

  private async auth(): Promise<Record<string, string>> {
    const token = await this.deps.accessToken().catch(() => null);
    if (!token) throw new TranscribeError(transcribeTexts.signedOut, "signed_out");
    return { Authorization: `Bearer ${token}` };
  }

  /** Sends one call; a request that cannot be made is reported under `source` and answers the network error. */
  private async send(method: "GET" | "POST", body: unknown, source: string): Promise<PortalResponse> {
    const headers = await this.auth();
    try {
      return await this.deps.fetch(this.url, {
        method,
        headers: method === "POST" ? { ...headers, "content-type": "application/json" } : headers,
        body: method === "POST" ? JSON.stringify(body) : null,
      });
    } catch (error) {
      this.deps.report(error, source);
      throw new TranscribeError(transcribeTexts.network, "network");
    }
  }

  /** The POSTs that start work: sign and commit. */
  private async startCall(body: Record<string, unknown>): Promise<Record<string, unknown>> {
    const response = await this.send("POST", body, "desktop.transcribe.post");
    const answer = await bodyOf(response);
    if (response.ok) return answer;
    switch (response.status) {
      case 402:
        throw new TranscribeError(transcribeTexts.notEnough, "not_enough_tokens", {
          ...(typeof answer["needed"] === "number" ? { needed: answer["needed"] } : {}),
          ...(typeof answer["balance"] === "number" ? { balance: answer["balance"] } : {}),
        });
      case 413:
        throw new TranscribeError(transcribeTexts.tooLarge, "too_large");
      case 401:
        throw new TranscribeError(transcribeTexts.signedOut, "signed_out");
      default: {
        const slug = textOr(answer["error"]);
        throw new TranscribeError(transcribeTexts.notStarted, "http", {
          status: response.status,
          ...(slug !== undefined ? { slug } : {}),
        });
      }
    }
  }
}

/** The upload with the browser's own networking: an XMLHttpRequest, for its progress events. */
export function xhrPutFile(createRequest: () => XMLHttpRequest = () => new XMLHttpRequest()): PutFile {
  return (url, body, contentType, onProgress) =>
    new Promise<number>((resolve, reject) => {
      const request = createRequest();
      request.open("PUT", url);
      if (contentType !== "") request.setRequestHeader("content-type", contentType);
      request.upload.addEventListener("progress", (event) => {
        if (event.lengthComputable) onProgress(event.loaded, event.total);
      });
      request.addEventListener("load", () => resolve(request.status));
      request.addEventListener("error", () => reject(new UploadTransportError()));
      request.addEventListener("abort", () => reject(new UploadTransportError()));
      request.send(body);
    });
}
