// HTTP carried out by the backend, inside the URL scope the backend grants
// this window. A request outside it is refused before anything is sent.

import { invokeHost } from "./core";

export interface HostRequestInit {
  method?: string;
  headers?: Record<string, string>;
  body?: string | null;
}

export class HostResponse {
  readonly status: number;
  readonly headers: Headers;
  readonly #body: string;

  constructor(status: number, headers: Headers, body: string) {
    this.status = status;
    this.headers = headers;
    this.#body = body;
  }

  get ok(): boolean {
    return this.status >= 200 && this.status < 300;
  }

  text(): Promise<string> {
    return Promise.resolve(this.#body);
  }

  json<T = unknown>(): Promise<T> {
    return Promise.resolve().then(() => JSON.parse(this.#body) as T);
  }
}

function toHeaders(raw: unknown): Headers {
  const headers = new Headers();
  const pairs: [string, unknown][] = Array.isArray(raw)
    ? raw.filter((p): p is [string, unknown] => Array.isArray(p) && typeof p[0] === "string").map((p) => [p[0], p[1]])
    : typeof raw === "object" && raw !== null
      ? Object.entries(raw)
      : [];
  for (const [name, value] of pairs) {
    try {
      headers.append(name, String(value));
    } catch {
      // A header the browser cannot represent is left out.
    }
  }
  return headers;
}

/** Makes the request through the backend; rejects with the backend's text when it is refused or fails. */
export async function fetch(url: string, init: HostRequestInit = {}): Promise<HostResponse> {
  const answer = await invokeHost<unknown>("plugin:http|fetch", {
    url,
    method: init.method ?? "GET",
    headers: init.headers ?? {},
    body: init.body ?? null,
  });
  return toHostResponse(answer);
}

/** The backend's answer {`status`, `headers`, `body`} as a response; missing parts read as 0, none and "". */
export function toHostResponse(answer: unknown): HostResponse {
  const record = typeof answer === "object" && answer !== null ? (answer as Record<string, unknown>) : {};
  const status = typeof record["status"] === "number" ? record["status"] : 0;
  const body = typeof record["body"] === "string" ? record["body"] : "";
  return new HostResponse(status, toHeaders(record["headers"]), body);
}
