// The HTTP plumbing the fake servers share: a server on 127.0.0.1 whose
// handler is attached once the fake that owns it exists, and request bodies
// read as JSON when they are JSON.

import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

/** A request as a fake received it. */
export interface RecordedRequest {
  method: string;
  /** The path without the query, e.g. "/rest/v1/settings". */
  path: string;
  query: URLSearchParams;
  headers: Record<string, string | string[] | undefined>;
  /** The parsed JSON body, or null. */
  body: unknown;
  /** The signed-in user the request ran as (by its bearer token), or null. */
  userId: string | null;
}

export type RequestHandler = (req: IncomingMessage, res: ServerResponse) => Promise<void>;

export interface LoopbackServer {
  server: Server;
  origin: string;
  /** Routes every request to the handler; requests before it is set are dropped. */
  setHandler(handler: RequestHandler): void;
  stop(): Promise<void>;
}

/** Listens on the port (0: a free one) of the loopback interface. */
export async function startLoopback(port = 0): Promise<LoopbackServer> {
  let handler: RequestHandler | null = null;
  const server = createServer((req, res) => {
    if (handler) void handler(req, res);
    else res.writeHead(503).end();
  });
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => resolve());
  });
  const address = server.address() as AddressInfo;
  return {
    server,
    origin: `http://127.0.0.1:${address.port}`,
    setHandler: (h) => {
      handler = h;
    },
    stop: async () => {
      server.closeAllConnections();
      await new Promise<void>((resolve) => server.close(() => resolve()));
    },
  };
}

/** The body parsed as JSON; a body that is no JSON as its text; none as null. */
export async function readBody(req: IncomingMessage): Promise<unknown> {
  const chunks: Buffer[] = [];
  for await (const chunk of req) chunks.push(chunk as Buffer);
  const raw = Buffer.concat(chunks).toString("utf8");
  if (raw === "") return null;
  try {
    return JSON.parse(raw) as unknown;
  } catch {
    return raw;
  }
}
