// Hostile input against the real backend binary over real sockets: for each
// row the process lives on, answers or refuses the input, keeps serving
// another page's connection, and gives back the memory the input took.

import { strict as assert } from "node:assert";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer, get as httpGet, type ServerResponse } from "node:http";
import { connect, type Socket } from "node:net";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import WebSocket from "ws";
import { Backend, invokeIn, launchBrowser, openWindow, tempDir } from "./harness";

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** A page's socket speaking the wire by hand: nothing here trusts the pages' own library. */
class Wire {
  readonly frames: unknown[] = [];
  closed: { code: number; reason: string } | null = null;
  #nextId = 1;
  #waiters: Array<() => void> = [];

  private constructor(readonly ws: WebSocket) {
    ws.on("message", (data, binary) => {
      this.frames.push(binary ? data : JSON.parse(Buffer.isBuffer(data) ? data.toString("utf8") : Buffer.concat(data as Buffer[]).toString("utf8")));
      this.#wake();
    });
    ws.on("close", (code, reason) => {
      this.closed = { code, reason: String(reason) };
      this.#wake();
    });
    ws.on("error", () => undefined);
  }

  static open(backend: Backend): Promise<Wire> {
    const ws = new WebSocket(`ws://127.0.0.1:${backend.port}/ipc`, { origin: backend.origin, maxPayload: 64 * 1024 * 1024 });
    return new Promise((resolve, reject) => {
      ws.once("open", () => resolve(new Wire(ws)));
      ws.once("error", reject);
    });
  }

  static async hello(backend: Backend, label: "main" | "pill"): Promise<Wire> {
    const url = await backend.pageUrl(label);
    const wire = await Wire.open(backend);
    wire.ws.send(JSON.stringify({ type: "hello", token: url.split("#token=")[1] }));
    const welcome = await wire.next((f) => (f as { type?: string }).type === "welcome");
    assert.ok(welcome, `no welcome for ${label}`);
    return wire;
  }

  #wake() {
    for (const w of this.#waiters.splice(0)) w();
  }

  /** The first frame (kept or to come) that `match` takes, or null once closed or after `waitMs`. */
  async next(match: (frame: unknown) => boolean, waitMs = 30_000): Promise<unknown> {
    const deadline = Date.now() + waitMs;
    for (;;) {
      const at = this.frames.findIndex(match);
      if (at >= 0) return this.frames.splice(at, 1)[0];
      if (this.closed || Date.now() > deadline) return null;
      await new Promise<void>((r) => {
        this.#waiters.push(r);
        setTimeout(r, 200);
      });
    }
  }

  async untilClosed(waitMs = 15_000): Promise<{ code: number; reason: string } | null> {
    const deadline = Date.now() + waitMs;
    while (!this.closed && Date.now() < deadline) await sleep(20);
    return this.closed;
  }

  /** Sends `text` as an invoke frame's body and waits for its reply. */
  async invokeRaw(text: (id: number) => string): Promise<{ ok: boolean; value?: unknown; error?: string } | null> {
    const id = this.#nextId++;
    this.ws.send(text(id));
    return (await this.next((f) => (f as { type?: string; id?: number }).type === "reply" && (f as { id: number }).id === id)) as {
      ok: boolean;
      value?: unknown;
      error?: string;
    } | null;
  }

  invoke(cmd: string, args: unknown = {}) {
    return this.invokeRaw((id) => JSON.stringify({ type: "invoke", id, cmd, args }));
  }

  close() {
    this.ws.terminate();
  }
}

function rssBytes(backend: Backend): number {
  const status = readFileSync(`/proc/${backend.process.pid}/status`, "utf8");
  const kb = /VmRSS:\s+(\d+)\s+kB/.exec(status)?.[1];
  assert.ok(kb, "no VmRSS");
  return Number(kb) * 1024;
}

/** Raw HTTP over TCP: what a browser would never send. */
function rawHttp(port: number, request: string): Promise<string> {
  return new Promise((resolve) => {
    const socket = connect(port, "127.0.0.1");
    let answer = "";
    socket.setEncoding("utf8");
    socket.on("data", (d: string) => (answer += d));
    socket.on("close", () => resolve(answer));
    socket.on("error", () => resolve(answer));
    socket.write(request);
    setTimeout(() => socket.destroy(), 5000);
  });
}

const nested = (depth: number) => "[".repeat(depth) + "1" + "]".repeat(depth);

interface Row {
  name: string;
  /** Sends the input; throws (through assert) when the answer or refusal is not the expected one. */
  run(backend: Backend): Promise<void>;
}

const ROWS: Row[] = [
  {
    name: "calls whose args nest 5,000 levels (10 KB) or hold 1e400 are refused with the reason and the socket stays open",
    async run(backend) {
      const wire = await Wire.hello(backend, "main");
      const table = [
        { args: `{"deep":${nested(5000)}}`, reason: /nested deeper than 64 levels/ },
        { args: `{"n":1e400}`, reason: /number overflow/ },
      ];
      for (const { args, reason } of table) {
        const reply = await wire.invokeRaw((id) => `{"type":"invoke","id":${id},"cmd":"plugin:app|version","args":${args}}`);
        assert.equal(reply?.ok, false, args.slice(0, 20));
        assert.match(reply?.error ?? "", reason);
        assert.equal((await wire.invoke("plugin:app|version"))?.ok, true);
        assert.equal(wire.closed, null);
      }
      wire.close();
    },
  },
  {
    name: "a 2.3 MB message of 200,000 keys is answered",
    async run(backend) {
      const wire = await Wire.hello(backend, "main");
      const keys = Array.from({ length: 200_000 }, (_, i) => `"key${i}":${i}`).join(",");
      const reply = await wire.invokeRaw((id) => `{"type":"invoke","id":${id},"cmd":"plugin:app|version","args":{${keys}}}`);
      assert.equal(reply?.ok, true);
      wire.close();
    },
  },
  {
    name: "a lone surrogate in a string is read as U+FFFD and the socket stays open",
    async run(backend) {
      const wire = await Wire.hello(backend, "main");
      const reply = await wire.invokeRaw((id) => `{"type":"invoke","id":${id},"cmd":"plugin:app|version","args":{"s":"\\ud83d"}}`);
      assert.equal(reply?.ok, true);
      assert.equal((await wire.invoke("plugin:app|version"))?.ok, true);
      assert.equal(wire.closed, null);
      wire.close();
    },
  },
  {
    name: "a binary frame is refused",
    async run(backend) {
      const wire = await Wire.hello(backend, "main");
      wire.ws.send(Buffer.from('{"type":"invoke","id":1,"cmd":"plugin:app|version"}'), { binary: true });
      assert.equal((await wire.untilClosed())?.code, 1003);
    },
  },
  {
    name: "a request with a second Host header is refused",
    async run(backend) {
      const answer = await rawHttp(
        backend.port,
        `GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:${backend.port}\r\nHost: evil.example\r\nConnection: close\r\n\r\n`,
      );
      assert.match(answer, /^HTTP\/1\.1 400 /);
      assert.doesNotMatch(answer, /<html/);
    },
  },
  {
    name: "a 1 MB first frame is refused before its token is read",
    async run(backend) {
      const wire = await Wire.open(backend);
      wire.ws.send(JSON.stringify({ type: "hello", token: "x".repeat(1024 * 1024) }));
      // Too big to be a hello: refused as it comes in, not read and then judged.
      assert.equal((await wire.untilClosed())?.code, 1009);
    },
  },
  {
    name: "a socket that never says hello is dropped",
    async run(backend) {
      const wire = await Wire.open(backend);
      assert.ok(await wire.untilClosed(15_000), "a silent socket was kept");
    },
  },
  {
    name: "two hundred connections that never speak are bounded and go",
    async run(backend) {
      const url = await backend.pageUrl("main");
      const sockets: Socket[] = [];
      for (let i = 0; i < 200; i++) {
        const socket = connect(backend.port, "127.0.0.1");
        socket.on("error", () => undefined);
        sockets.push(socket);
      }
      await sleep(500);
      const dropped = () => sockets.filter((s) => s.destroyed || s.readyState === "closed").length;
      assert.ok(dropped() >= 100, `only ${dropped()} of 200 closed at once`);
      // The rest are dropped soon, and then a page with its token gets in.
      for (let waited = 0; dropped() < 200 && waited < 15_000; waited += 100) await sleep(100);
      assert.equal(dropped(), 200, "silent connections were kept");
      const wire = await Wire.open(backend);
      wire.ws.send(JSON.stringify({ type: "hello", token: url.split("#token=")[1] }));
      assert.ok(await wire.next((f) => (f as { type?: string }).type === "welcome"));
      assert.equal((await wire.invoke("plugin:app|version"))?.ok, true);
      wire.close();
    },
  },
  {
    name: "a page that stops reading is dropped once its backlog is too large",
    async run(backend) {
      const wire = await Wire.hello(backend, "main");
      const socket = (wire.ws as unknown as { _socket: Socket })._socket;
      socket.pause();
      const payload = "x".repeat(1024 * 1024);
      for (let i = 0; i < 80 && !wire.closed; i++) {
        wire.ws.send(JSON.stringify({ type: "emit", event: "pill-delta", payload, target: "main" }));
        await sleep(5);
      }
      socket.resume();
      assert.ok(await wire.untilClosed(30_000), "the backlog grew without end");
    },
  },
];

describe("hostile input against the running backend", () => {
  let backend: Backend;
  let bystander: Wire;

  before(async () => {
    backend = await Backend.start({
      // Freed memory goes back at once, so that the RSS says what is still held.
      env: { ASAN_OPTIONS: "detect_leaks=0:quarantine_size_mb=0:allocator_release_to_os_interval_ms=0" },
    });
    bystander = await Wire.hello(backend, "pill");
  });

  after(async () => {
    bystander?.close();
    await backend?.dispose();
  });

  for (const row of ROWS) {
    it(row.name, async () => {
      assert.equal((await bystander.invoke("plugin:app|version"))?.ok, true);
      await sleep(300);
      const before = rssBytes(backend);
      await row.run(backend);
      assert.ok(backend.running, `the backend ended:\n${backend.log()}`);
      // Another page's connection is served all along.
      assert.equal((await bystander.invoke("plugin:app|version"))?.ok, true, "the other page is no longer served");
      assert.equal(bystander.closed, null);
      // The memory the input took is given back (within what an allocator keeps).
      let now = rssBytes(backend);
      for (let waited = 0; now > before + 48 * 1024 * 1024 && waited < 10_000; waited += 250) {
        await sleep(250);
        now = rssBytes(backend);
      }
      assert.ok(now <= before + 48 * 1024 * 1024, `RSS ${before} -> ${now} bytes`);
    });
  }
});

/** Holds `count` TCP connections that never speak, opening a new one as each is closed. */
function silentFlood(port: number, count: number) {
  let running = true;
  let opened = 0;
  const sockets = new Set<Socket>();
  const open = () => {
    if (!running) return;
    const socket = connect(port, "127.0.0.1");
    opened++;
    sockets.add(socket);
    socket.on("error", () => undefined);
    socket.on("close", () => {
      sockets.delete(socket);
      open();
    });
  };
  for (let i = 0; i < count; i++) open();
  return {
    get opened() {
      return opened;
    },
    stop() {
      running = false;
      for (const socket of sockets) socket.destroy();
    },
  };
}

/** What `work` gives, or a failure naming `what` once `ms` have passed. */
async function within<T>(ms: number, what: string, work: () => Promise<T>): Promise<T> {
  let timer: NodeJS.Timeout | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([work(), late]);
  } finally {
    clearTimeout(timer);
  }
}

/** index.html over a connection of its own, as a page that has just been opened loads it. */
function loadIndex(port: number): Promise<{ status: number; body: string }> {
  return new Promise((resolve, reject) => {
    const request = httpGet({ host: "127.0.0.1", port, path: "/index.html", agent: false }, (response) => {
      let body = "";
      response.setEncoding("utf8");
      response.on("data", (chunk: string) => (body += chunk));
      response.on("end", () => resolve({ status: response.statusCode ?? 0, body }));
      response.on("error", reject);
    });
    request.on("error", reject);
  });
}

describe("a flood of silent connections", () => {
  it("never keeps a fresh page from loading and being answered", async (t) => {
    const backend = await Backend.start();
    t.after(() => backend.dispose());
    const token = (await backend.pageUrl("main")).split("#token=")[1];
    const flood = silentFlood(backend.port, 40);
    t.after(() => flood.stop());
    // The flood has taken every place before the first page comes.
    while (flood.opened < 80) await sleep(10);
    for (let attempt = 1; attempt <= 10; attempt++) {
      await within(1000, `attempt ${attempt} with ${flood.opened} connections opened`, async () => {
        const index = await loadIndex(backend.port);
        assert.equal(index.status, 200);
        assert.match(index.body, /<html/);
        const wire = await Wire.open(backend);
        wire.ws.send(JSON.stringify({ type: "hello", token }));
        assert.ok(await wire.next((f) => (f as { type?: string }).type === "welcome"), "no welcome");
        assert.equal((await wire.invoke("plugin:app|version"))?.ok, true);
        wire.close();
      });
    }
    // And the browser's own page, with all it loads, the same way.
    const browser = await launchBrowser();
    t.after(() => browser.close());
    for (let attempt = 1; attempt <= 3; attempt++) {
      const { page, errors } = await openWindow(browser, backend, "main");
      const version = await invokeIn(page, "plugin:app|version");
      assert.equal(version.ok, true, version.error);
      assert.deepEqual(errors, []);
      await page.close();
    }
    assert.ok(backend.running, `the backend ended:\n${backend.log()}`);
  });
});

describe("a portal that never answers", () => {
  it("holds up none of the page's other requests", async (t) => {
    // The build's HTTP scope has this port: it stands for the portal.
    const stalled: ServerResponse[] = [];
    const portal = createServer((req, res) => {
      if (req.url?.startsWith("/stall/")) stalled.push(res);
      else res.end("here");
    });
    await new Promise<void>((resolve, reject) => {
      portal.once("error", reject);
      portal.listen(5201, "127.0.0.1", resolve);
    });
    t.after(() => {
      portal.closeAllConnections();
      portal.close();
    });
    const backend = await Backend.start();
    t.after(() => backend.dispose());
    const wire = await Wire.hello(backend, "main");
    const fetch = (path: string) => wire.invoke("plugin:http|fetch", { url: `http://127.0.0.1:5201${path}`, method: "GET", headers: {}, body: null });
    const held = [1, 2, 3, 4].map((i) => fetch(`/stall/${i}`));
    while (stalled.length < 4) await sleep(10);
    // Each stalled request would hold out for its whole minute.
    const answer = (await within(5000, "the fifth request", () => fetch("/now"))) as { ok: boolean; value?: { status: number; body: string } } | null;
    assert.equal(answer?.ok, true);
    assert.equal(answer?.value?.status, 200);
    assert.equal(answer?.value?.body, "here");
    assert.equal(stalled.filter((res) => res.writableEnded).length, 0);
    portal.closeAllConnections();
    for (const each of await Promise.all(held)) assert.equal(each?.ok, false);
    wire.close();
  });
});

describe("files nested deep at start", () => {
  it("a deep settings file and a history of 100,000 brackets neither stop the start nor are lost", async (t) => {
    const simRoot = tempDir("hostile");
    const data = join(simRoot, "AppData", "Roaming", "ai.tarnvale.mirevo");
    mkdirSync(data, { recursive: true });
    const settings = `{"hotkey":"Ctrl+Alt","deep":${nested(5000)}}`;
    const history = `{"items":[],"next_id":1,"enabled":true,"unknown":${nested(100_000)}}`;
    writeFileSync(join(data, "settings.json"), settings);
    writeFileSync(join(data, "clipboard-history.json"), history);
    const backend = await Backend.start({ simRoot });
    t.after(() => backend.dispose());
    const wire = await Wire.hello(backend, "main");
    assert.equal((await wire.invoke("plugin:app|version"))?.ok, true);
    // The history could not be read: it is set aside, whole, for a look.
    const aside = readdirSync(data).filter((n) => n.startsWith("clipboard-history.json.unreadable-"));
    assert.equal(aside.length, 1);
    assert.equal(readFileSync(join(data, aside[0] ?? ""), "utf8"), history);
    assert.equal(readFileSync(join(data, "settings.json"), "utf8"), settings);
    assert.match(readFileSync(join(data, "debug.log"), "utf8"), /clipboard-history\.json could not be read; kept as/);
    wire.close();
  });
});
