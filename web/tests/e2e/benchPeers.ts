// What the benchmarks run beside and around the product: a bare WebSocket
// echo on a thread of its own, and the headers that make a page cross-origin
// isolated, so that its clock is precise to a few microseconds (Chromium
// rounds it to 100 µs otherwise).

import { Worker } from "node:worker_threads";
import type { BrowserContext } from "playwright-core";

export const isolationHeaders = {
  "cross-origin-opener-policy": "same-origin",
  "cross-origin-embedder-policy": "require-corp",
} as const;

/** A bare echo server on 127.0.0.1, on a thread of its own so that it does not share the client's loop. */
export async function startEcho(): Promise<{ port: number; worker: Worker }> {
  const worker = new Worker(
    `const { WebSocketServer } = require("ws");
     const { parentPort } = require("node:worker_threads");
     const server = new WebSocketServer({ host: "127.0.0.1", port: 0 }, () => parentPort.postMessage(server.address().port));
     server.on("connection", (ws) => { ws._socket.setNoDelay(true); ws.on("message", (d) => ws.send(d.toString())); });`,
    { eval: true },
  );
  const port = await new Promise<number>((r) => worker.once("message", r));
  return { port, worker };
}

/** Every page of `origin` in `context` comes with the isolation headers added to what the server sent. */
export async function isolatePages(context: BrowserContext, origin: string): Promise<void> {
  await context.route(`${origin}/**`, async (route) => {
    const response = await route.fetch();
    await route.fulfill({ response, headers: { ...response.headers(), ...isolationHeaders } });
  });
}
