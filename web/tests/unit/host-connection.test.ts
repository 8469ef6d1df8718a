import { strict as assert } from "node:assert";
import { describe, it } from "node:test";
import { HostConnection, NO_TOKEN_TEXT, RECONNECT_FIRST_MS, RECONNECT_MOST_MS, type SocketHandlers } from "../../src/host/connection";
import { parseServerMessage } from "../../src/host/protocol";

/** A socket that records what the page sends and lets the test play the backend. */
class FakeSocket {
  sent: Record<string, unknown>[] = [];
  closedByPage = false;
  handlers!: SocketHandlers;
  opens = 0;

  readonly open = (handlers: SocketHandlers) => {
    this.opens++;
    this.handlers = handlers;
    return {
      send: (text: string) => this.sent.push(JSON.parse(text) as Record<string, unknown>),
      close: () => {
        this.closedByPage = true;
      },
    };
  };

  connect(): void {
    this.handlers.open();
  }

  welcome(label = "main", version = "0.1.2122"): void {
    this.server({ type: "welcome", label, version });
  }

  server(frame: unknown): void {
    this.handlers.message(JSON.stringify(frame));
  }

  lastId(): number {
    const last = this.sent[this.sent.length - 1];
    return last?.["id"] as number;
  }
}

function connected(label = "main"): { socket: FakeSocket; host: HostConnection } {
  const socket = new FakeSocket();
  const host = new HostConnection("f00d", socket.open);
  socket.connect();
  socket.welcome(label);
  return { socket, host };
}

async function rejection(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail("the call was expected to fail");
}

describe("connecting", () => {
  it("says hello with the token first and holds every call until the welcome, then sends them in order", async () => {
    const socket = new FakeSocket();
    const host = new HostConnection("f00d", socket.open);
    const first = host.invoke("plugin:app|version");
    // Its promise is not what this test is about; a rejection would fail the run.
    void host.emit("early", 1);
    const second = host.invoke("load_settings", { a: 1 });
    assert.deepEqual(socket.sent, [], "nothing may be sent before the socket is open");

    socket.connect();
    assert.deepEqual(socket.sent, [{ type: "hello", token: "f00d" }]);

    socket.welcome("pill", "9.9.9");
    assert.deepEqual(
      socket.sent.slice(1).map((f) => [f["type"], f["cmd"] ?? f["event"]]),
      [
        ["invoke", "plugin:app|version"],
        ["emit", "early"],
        ["invoke", "load_settings"],
      ],
    );
    assert.deepEqual(await host.ready, { type: "welcome", label: "pill", version: "9.9.9" });
    assert.equal(host.label, "pill");

    const [a, b] = socket.sent.slice(1).filter((f) => f["type"] === "invoke");
    socket.server({ type: "reply", id: b?.["id"], ok: true, value: { x: 1 } });
    socket.server({ type: "reply", id: a?.["id"], ok: true, value: "9.9.9" });
    assert.equal(await first, "9.9.9");
    assert.deepEqual(await second, { x: 1 });

    void host.invoke("after"); // never answered: only its frame matters
    assert.equal(socket.sent[socket.sent.length - 1]?.["cmd"], "after", "after the welcome calls go out at once");
  });

  it("without a token opens no socket and fails every call", async () => {
    const socket = new FakeSocket();
    const host = new HostConnection(null, socket.open);
    assert.equal(socket.opens, 0);
    assert.equal(await rejection(host.invoke("plugin:app|version")), NO_TOKEN_TEXT);
    assert.equal(await rejection(host.emit("x", 1)), NO_TOKEN_TEXT);
    assert.equal(await rejection(host.ready), NO_TOKEN_TEXT);
  });

  it("a socket that cannot be made fails the calls instead of throwing", async () => {
    const host = new HostConnection("f00d", () => {
      throw new Error("SyntaxError: bad URL");
    });
    assert.match(String(await rejection(host.invoke("plugin:app|version"))), /cannot connect.*bad URL/);
  });

  it("a refused hello fails the queued calls, the welcome and later calls with the refusal", async () => {
    const socket = new FakeSocket();
    const host = new HostConnection("bad", socket.open);
    const queued = host.invoke("plugin:app|version");
    socket.connect();
    socket.handlers.closed(1008, "invalid token");
    const error = await rejection(queued);
    assert.match(String(error), /refused.*invalid token/);
    assert.equal(await rejection(host.ready), error);
    assert.equal(await rejection(host.invoke("again")), error);
    assert.equal(socket.sent.length, 1, "only the hello went out");
  });
});

describe("calls", () => {
  it("match replies to calls by id, whatever their order, and reject with the backend's text", async () => {
    const { socket, host } = connected();
    const calls = [host.invoke("a"), host.invoke("b"), host.invoke("c")];
    const ids = socket.sent.slice(1).map((f) => f["id"] as number);
    assert.equal(new Set(ids).size, 3, "every call has its own id");
    socket.server({ type: "reply", id: ids[2], ok: false, error: "invalid args: missing key `text` for command `c`" });
    socket.server({ type: "reply", id: ids[0], ok: true, value: null });
    socket.server({ type: "reply", id: ids[1], ok: true, value: [1, 2] });
    assert.equal(await calls[0], null);
    assert.deepEqual(await calls[1], [1, 2]);
    assert.equal(await rejection(calls[2]!), "invalid args: missing key `text` for command `c`");
  });

  it("passes the arguments as given and an empty object when there are none", () => {
    const { socket, host } = connected();
    // Never answered: only their frames matter.
    void host.invoke("save_settings", { settings: { hotkey: "Ctrl+Alt" } });
    void host.invoke("take_launch_url");
    assert.deepEqual(socket.sent.slice(1).map((f) => f["args"]), [{ settings: { hotkey: "Ctrl+Alt" } }, {}]);
  });

  it("a lost connection fails the calls still waiting, and a late reply changes nothing", async () => {
    const { socket, host } = connected();
    const waiting = host.invoke("taskbar_pin_status");
    const id = socket.lastId();
    socket.handlers.closed(1006, "");
    assert.match(String(await rejection(waiting)), /closed \(code 1006\); reconnecting/);
    socket.server({ type: "reply", id, ok: true, value: "available" });
    assert.equal(host.closed, false, "a lost connection is tried again, not given up");
  });

  it("closing from the page closes the socket and fails what is pending", async () => {
    const { socket, host } = connected();
    const waiting = host.invoke("x");
    host.close();
    assert.equal(socket.closedByPage, true);
    assert.match(String(await rejection(waiting)), /closed/);
  });
});

describe("events", () => {
  it("reach every listener of the event in arrival order until it unlistens", () => {
    const { socket, host } = connected();
    const seen: string[] = [];
    const stop = host.listen<number>("clipboard-changed", (e) => seen.push(`a${String(e.payload)}`));
    host.listen<number>("clipboard-changed", (e) => seen.push(`b${String(e.payload)}`));
    host.listen("other", () => seen.push("other"));
    socket.server({ type: "event", event: "clipboard-changed", payload: 1 });
    socket.server({ type: "event", event: "clipboard-changed", payload: 2 });
    stop();
    socket.server({ type: "event", event: "clipboard-changed", payload: 3 });
    assert.deepEqual(seen, ["a1", "b1", "a2", "b2", "b3"]);
  });

  it("a listener that throws does not keep the others from the event, and its error is reported", () => {
    const { socket, host } = connected();
    const reported: unknown[] = [];
    const g = globalThis as { reportError?: ((e: unknown) => void) | undefined };
    const saved = g.reportError;
    g.reportError = (e) => reported.push(e);
    try {
      const seen: unknown[] = [];
      host.listen("hotkey-down", () => {
        throw new Error("boom");
      });
      host.listen("hotkey-down", (e) => seen.push(e.payload));
      socket.server({ type: "event", event: "hotkey-down", payload: "hold" });
      assert.deepEqual(seen, ["hold"]);
      assert.equal((reported[0] as Error).message, "boom");
    } finally {
      g.reportError = saved;
    }
  });

  it("a listener may unlisten while the event is being delivered without losing the others", () => {
    const { socket, host } = connected();
    const seen: string[] = [];
    const stop = host.listen("e", () => {
      seen.push("first");
      stop();
    });
    host.listen("e", () => seen.push("second"));
    socket.server({ type: "event", event: "e", payload: null });
    socket.server({ type: "event", event: "e", payload: null });
    assert.deepEqual(seen, ["first", "second", "second"]);
  });

  it("emit sends to all pages, emitTo names the target, and no payload travels as null", () => {
    const { socket, host } = connected();
    // Only their frames matter; a rejection would fail the run.
    void host.emit("pill-dictate-toggle", undefined);
    void host.emit("pill-state", { phase: "listening" }, "pill");
    assert.deepEqual(socket.sent.slice(1), [
      { type: "emit", event: "pill-dictate-toggle", payload: null },
      { type: "emit", event: "pill-state", payload: { phase: "listening" }, target: "pill" },
    ]);
  });
});

describe("frames from the backend", () => {
  const cases: [string, string, unknown][] = [
    ["not JSON", "{", null],
    ["not an object", "[1]", null],
    ["unknown type", '{"type":"nope"}', null],
    ["welcome without version", '{"type":"welcome","label":"main"}', null],
    ["reply with a text id", '{"type":"reply","id":"1","ok":true,"value":1}', null],
    ["reply without ok", '{"type":"reply","id":1,"value":1}', null],
    ["event without a name", '{"type":"event","payload":1}', null],
    ["reply without a value", '{"type":"reply","id":4,"ok":true}', { type: "reply", id: 4, ok: true, value: null }],
    ["event without a payload", '{"type":"event","event":"paste-last"}', { type: "event", event: "paste-last", payload: null }],
    ["error that is not text", '{"type":"reply","id":2,"ok":false,"error":5}', { type: "reply", id: 2, ok: false, error: "5" }],
  ];
  for (const [name, text, expected] of cases) {
    it(name, () => assert.deepEqual(parseServerMessage(text), expected));
  }

  it("malformed frames and replies to unknown calls leave the connection working", async () => {
    const { socket, host } = connected();
    const call = host.invoke("x");
    socket.handlers.message("garbage");
    socket.server({ type: "reply", id: 999, ok: true, value: 1 });
    socket.server({ type: "welcome", label: "clipboard", version: "0" });
    socket.server({ type: "reply", id: socket.lastId(), ok: true, value: "fine" });
    assert.equal(await call, "fine");
    assert.equal(host.label, "main", "a second welcome does not rename the window");
  });
});

describe("reconnecting", () => {
  /** A connection whose retries wait on the test: each asked delay is kept with its retry. */
  function retrying(): { socket: FakeSocket; host: HostConnection; waits: number[]; retryNow: () => void } {
    const socket = new FakeSocket();
    const queued: Array<() => void> = [];
    const waits: number[] = [];
    const host = new HostConnection("f00d", socket.open, (retry, delay) => {
      waits.push(delay);
      queued.push(retry);
    });
    return { socket, host, waits, retryNow: () => queued.shift()?.() };
  }

  it("after any close but a refused hello it says hello again, and calls made meanwhile go after the new welcome", async () => {
    const { socket, host, waits, retryNow } = retrying();
    socket.connect();
    socket.welcome();
    const seen: unknown[] = [];
    host.listen("pill-state", (e) => seen.push(e.payload));
    // The backend refused one message (a policy close after the welcome): the window is still this run's.
    socket.handlers.closed(1008, "not a page message: JSON nested deeper than 64 levels");
    assert.equal(host.closed, false);
    const meanwhile = host.invoke("plugin:app|version");
    assert.deepEqual(waits, [RECONNECT_FIRST_MS]);

    retryNow();
    assert.equal(socket.opens, 2);
    socket.connect();
    assert.deepEqual(socket.sent.at(-1), { type: "hello", token: "f00d" });
    socket.welcome();
    assert.equal(socket.sent.at(-1)?.["cmd"], "plugin:app|version");
    socket.server({ type: "reply", id: socket.lastId(), ok: true, value: "1.0" });
    assert.equal(await meanwhile, "1.0");
    socket.server({ type: "event", event: "pill-state", payload: "listening" });
    assert.deepEqual(seen, ["listening"], "listeners stay across a reconnect");
  });

  it("waits longer after each failed try, up to a bound, and starts over after a welcome", () => {
    const { socket, waits, retryNow } = retrying();
    for (let i = 0; i < 8; i++) {
      socket.handlers.closed(1006, "");
      retryNow();
    }
    const expected = [100, 200, 400, 800, 1600, 3200, 5000, 5000];
    assert.deepEqual(waits, expected);
    assert.equal(Math.max(...waits), RECONNECT_MOST_MS);
    socket.connect();
    socket.welcome();
    socket.handlers.closed(1001, "going away");
    assert.equal(waits.at(-1), RECONNECT_FIRST_MS);
  });

  it("a late close of a socket already replaced changes nothing, and closing from the page stops the tries", async () => {
    const { socket, host, waits, retryNow } = retrying();
    socket.connect();
    socket.welcome();
    const old = socket.handlers;
    old.closed(1006, "");
    retryNow();
    socket.connect();
    socket.welcome();
    old.closed(1006, "");
    assert.equal(waits.length, 1, "the old socket's close did not start another try");
    const pending = host.invoke("x");
    host.close();
    assert.match(String(await rejection(pending)), /closed/);
    socket.handlers.closed(1000, "");
    assert.equal(waits.length, 1);
    assert.equal(host.closed, true);
  });
});
