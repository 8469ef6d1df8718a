import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { engineAddressAllowed } from "../../src/main/dictation/engineAddress";
import { EngineClient } from "../../src/main/dictation/engineClient";
import type { EngineFinal } from "../../src/main/dictation/engineFrames";
import type { SocketHandlers } from "../../src/main/dictation/engineSocket";
import { buildWav, wavHeader } from "../../src/main/dictation/wav";
import { FakeClock, settle } from "./support/fakeClock";

/** One socket the client opened; the test plays the switchboard. */
class FakeSocket {
  open = false;
  closedByClient = false;
  readonly sent: (string | Uint8Array)[] = [];

  constructor(
    readonly address: string,
    readonly handlers: SocketHandlers,
  ) {}

  accept(): void {
    this.open = true;
    this.handlers.onOpen();
  }

  refuse(): void {
    this.handlers.onError();
    this.handlers.onClose();
  }

  /** The connection dies on the server's side. */
  drop(): void {
    this.open = false;
    this.handlers.onClose();
  }

  say(message: unknown): void {
    this.handlers.onMessage(typeof message === "string" ? message : JSON.stringify(message));
  }

  texts(): string[] {
    return this.sent.filter((m): m is string => typeof m === "string");
  }

  frames(): Uint8Array[] {
    return this.sent.filter((m): m is Uint8Array => typeof m !== "string");
  }

  /** What went out, binary frames shown by their sizes. */
  log(): (string | number)[] {
    return this.sent.map((m) => (typeof m === "string" ? m : m.length));
  }

  readonly api = {
    isOpen: () => this.open,
    send: (data: string | Uint8Array) => {
      if (!this.open) throw new Error("socket not open");
      // Keep a copy: the client hands out views of its own buffers.
      this.sent.push(typeof data === "string" ? data : data.slice());
    },
    close: () => {
      this.closedByClient = true;
      if (!this.open) return;
      this.open = false;
      // Like a browser: the close event comes later, as its own turn.
      setImmediate(() => this.handlers.onClose());
    },
  };
}

function setup(options: { url?: string; token?: string | null; devCard?: boolean } = {}) {
  const clock = new FakeClock();
  const sockets: FakeSocket[] = [];
  const statuses: [string, string][] = [];
  const deltas: unknown[][] = [];
  const appends: unknown[][] = [];
  let notifications = 0;
  const client = new EngineClient(
    options.url ?? "wss://switchboard.test/",
    () => Promise.resolve(options.token === undefined ? "tok en/1" : options.token),
    (text, kind) => statuses.push([text, kind]),
    (...args) => deltas.push(args),
    () => notifications++,
    (...args) => appends.push(args),
    {
      clock,
      insecureLocalAllowed: () => options.devCard ?? false,
      createSocket: (address, handlers) => {
        const socket = new FakeSocket(address, handlers);
        sockets.push(socket);
        return socket.api;
      },
    },
  );
  const last = () => sockets[sockets.length - 1]!;
  /** Connects and answers the socket's open. */
  const connect = async () => {
    const done = client.connect();
    await settle();
    last().accept();
    await done;
    return last();
  };
  return { clock, client, sockets, statuses, deltas, appends, notifications: () => notifications, last, connect };
}

/** Settles a promise into [value] or [undefined, message], so a test can look at it later. */
function outcome<T>(promise: Promise<T>) {
  const result: { value?: T; error?: string; settled: boolean } = { settled: false };
  promise.then(
    (value) => Object.assign(result, { value, settled: true }),
    (error: Error) => Object.assign(result, { error: error.message, settled: true }),
  );
  return result;
}

const params = { mode: "yiddish_mixed", model: "Daruzar-Oradave-1.0-di2", client: "desktop" };

describe("connect", () => {
  test("opens the socket with the token on the address without trailing slashes", async () => {
    const { connect, statuses, client } = setup({ url: "wss://switchboard.test//" });
    const socket = await connect();
    assert.equal(socket.address, "wss://switchboard.test/?token=tok%20en%2F1");
    assert.deepEqual(statuses, [["connected", "connection"]]);
    assert.equal(client.connected(), true);
  });

  test("overlapping calls share one attempt; an open socket answers at once", async () => {
    const { client, sockets, last } = setup();
    const a = client.connect();
    const b = client.connect();
    await settle();
    assert.equal(sockets.length, 1);
    last().accept();
    await Promise.all([a, b]);
    await client.connect();
    assert.equal(sockets.length, 1);
  });

  test("failures: signed out, unreachable, timed out", async () => {
    const signedOut = setup({ token: null });
    await assert.rejects(signedOut.client.connect(), { message: "not signed in" });
    assert.equal(signedOut.sockets.length, 0);

    const refused = setup({ url: "wss://switchboard.test/" });
    const r = outcome(refused.client.connect());
    await settle();
    refused.last().refuse();
    await settle();
    assert.equal(r.error, "cannot reach the switchboard at wss://switchboard.test/");
    assert.deepEqual(refused.statuses, [], "a socket that never opened is not a lost connection");

    const slow = setup();
    const s = outcome(slow.client.connect());
    await slow.clock.advance(14_999);
    assert.equal(s.settled, false);
    await slow.clock.advance(1);
    assert.equal(s.error, "cannot reach the switchboard at wss://switchboard.test/ (connect timed out)");
    assert.equal(slow.last().closedByClient, true);
    slow.last().accept(); // a late open after the timeout changes nothing
    assert.equal(slow.client.connected(), false);
  });

  test("the token goes to wss: addresses, and to ws: on this computer only with the developer card on", async () => {
    const cases: [string, boolean, boolean][] = [
      ["wss://switchboard.test", false, true],
      ["ws://127.0.0.1:5209", true, true],
      ["ws://localhost:5209/", true, true],
      ["ws://[::1]:5209", true, true],
      ["ws://127.0.0.1:5209", false, false],
      ["ws://switchboard.test", true, false],
      ["ws://127.0.0.1.evil.test", true, false],
      ["http://127.0.0.1:5209", true, false],
      ["not a url", true, false],
    ];
    for (const [url, devCard, allowed] of cases) {
      assert.equal(engineAddressAllowed(url, devCard), allowed, `${url} with the card ${devCard}`);
    }
    const insecure = setup({ url: "ws://switchboard.test" });
    await assert.rejects(insecure.client.connect(), {
      message: "cannot reach the switchboard at ws://switchboard.test (the access token is only sent to a wss: address)",
    });
    assert.equal(insecure.sockets.length, 0, "no socket, so the token went nowhere");
  });
});

describe("sessions and audio", () => {
  test("start sends session.start with its fields in order, absent ones left out", async () => {
    const { client, connect, clock } = setup();
    const socket = await connect();
    const first = await client.start(params);
    const second = await client.start({ ...params, mode: "english", model: "yi-whisper-large-v3", aiModeId: "formal" });
    const stamp = clock.now().toString(36);
    assert.equal(first, `lm-${stamp}-1`);
    assert.equal(second, `lm-${stamp}-2`);
    assert.deepEqual(socket.texts(), [
      `{"type":"session.start","session_id":"${first}","mode":"yiddish_mixed","model":"Daruzar-Oradave-1.0-di2","sample_rate":16000,"client":"desktop"}`,
      `{"type":"session.start","session_id":"${second}","mode":"english","model":"yi-whisper-large-v3","sample_rate":16000,"client":"desktop","ai_mode_id":"formal"}`,
    ]);
  });

  test("start connects first and fails with the connect's message", async () => {
    const { client, last } = setup();
    const started = outcome(client.start(params));
    await settle();
    last().refuse();
    await settle();
    assert.equal(started.error, "cannot reach the switchboard at wss://switchboard.test/");
  });

  // A piece of an exact multiple of the frame size, or an empty one, must
  // not end in an empty frame: the engine reads an empty frame as an error.
  const framings: [bytes: number, frames: number[]][] = [
    [40_000, [16_384, 16_384, 7_232]],
    [32_768, [16_384, 16_384]],
    [16_384, [16_384]],
    [1, [1]],
    [0, []],
  ];
  for (const [bytes, frames] of framings) {
    test(`a piece of ${bytes} bytes goes out as frames of ${frames.join(", ") || "nothing"}, then audio.flush`, async () => {
      const { client, connect } = setup();
      const socket = await connect();
      const id = await client.start(params);
      const piece = new Uint8Array(bytes).map((_, i) => i % 251);
      client.sendAudio(id, piece);
      client.sendAudio("lm-unknown-9", piece);
      assert.deepEqual(socket.log().slice(1), [...frames, `{"type":"audio.flush","session_id":"${id}"}`]);
      const joined = new Uint8Array(bytes);
      let offset = 0;
      for (const frame of socket.frames()) {
        joined.set(frame, offset);
        offset += frame.length;
      }
      assert.deepEqual(joined, piece);
    });
  }

  test("audio of an exact multiple of 16,384 bytes kept for the commit goes out without an empty frame", async () => {
    const { client, connect } = setup();
    const socket = await connect();
    const id = await client.start(params);
    socket.open = false;
    // 44 bytes of header and 8,170 samples: 16,384 bytes once merged.
    client.sendAudio(id, buildWav(new Float32Array(8_170).fill(0.25), 16_000));
    socket.open = true;
    void client.commit(id).catch(() => undefined);
    assert.deepEqual(socket.log().slice(1), [16_384, `{"type":"session.commit","session_id":"${id}"}`]);
  });

  test("pieces cut while the socket is down wait and go out merged with the commit", async () => {
    const { client, connect, clock } = setup();
    const socket = await connect();
    const id = await client.start(params);
    socket.open = false; // down, but its close has not been seen yet
    client.sendAudio(id, buildWav(new Float32Array(10_000).fill(0.5), 16_000));
    client.sendAudio(id, buildWav(new Float32Array(6_000).fill(-0.5), 16_000));
    assert.deepEqual(client.sessions.get(id)!.buffered.length, 2);
    socket.open = true;
    const committed = outcome(client.commit(id));
    assert.deepEqual(socket.log().slice(1), [16_384, 44 + 32_000 - 16_384, `{"type":"session.commit","session_id":"${id}"}`]);
    const header = socket.frames()[0]!.subarray(0, 44);
    assert.deepEqual(header, wavHeader(32_000, 16_000));
    socket.say({ type: "transcript.final", session_id: id, text: "a", latency_ms: 5, duration_ms: 1000 });
    await clock.advance(0);
    assert.equal(committed.value?.text, "a");
  });

  test("a commit without any audio cancels the session and fails", async () => {
    const { client, connect } = setup();
    const socket = await connect();
    const id = await client.start(params);
    await assert.rejects(client.commit(id), { message: "no speech captured" });
    assert.equal(socket.texts().at(-1), `{"type":"session.cancel","session_id":"${id}"}`);
    assert.equal(client.commits.pending.size, 0);
  });

  test("cancel forgets the session and tells the engine while the socket is open", async () => {
    const { client, connect } = setup();
    const socket = await connect();
    const id = await client.start(params);
    client.cancel(id);
    client.sendAudio(id, buildWav([0.1], 16_000));
    assert.deepEqual(socket.log().slice(1), [`{"type":"session.cancel","session_id":"${id}"}`]);
    await assert.rejects(client.commit(id), { message: "unknown session" });
  });
});

describe("waiting for the final", () => {
  async function committed() {
    const s = setup();
    const socket = await s.connect();
    const id = await s.client.start(params);
    s.client.sendAudio(id, buildWav([0.1, 0.2], 16_000));
    const result = outcome(s.client.commit(id));
    return { ...s, socket, id, result };
  }

  test("the final ends the commit with the whole message", async () => {
    const { socket, id, result, clock } = await committed();
    const final = {
      type: "transcript.final",
      session_id: id,
      text: "שלום",
      latency_ms: 812,
      duration_ms: 2400,
      timing: { asr_ms: 500, llm_ms: 250, overhead_ms: 62 },
    };
    socket.say({ ...final, session_id: "lm-other-1" });
    await clock.advance(0);
    assert.equal(result.settled, false, "another session's final is not ours");
    socket.say(final);
    await clock.advance(0);
    assert.deepEqual(result.value, final as EngineFinal);
    assert.equal(clock.pendingTimers(), 0);
  });

  test("30 s of silence times the commit out; a later final changes nothing", async () => {
    const { socket, id, result, clock, client } = await committed();
    await clock.advance(29_999);
    assert.equal(result.settled, false);
    await clock.advance(1);
    assert.equal(result.error, "timed out waiting for the engine");
    socket.say({ type: "transcript.final", session_id: id, text: "late", latency_ms: 1, duration_ms: 1 });
    await clock.advance(0);
    assert.equal(result.error, "timed out waiting for the engine");
    assert.equal(client.commits.pending.size, 0);
  });

  test("a status re-arms the wait by its own wait_ms, never past 240 s after the commit", async () => {
    const { socket, id, result, clock, statuses } = await committed();
    // Keep it alive to 238 s with statuses that ask for nothing (30 s each).
    for (let t = 0; t < 238_000; t += 20_000) {
      await clock.advance(t === 0 ? 10_000 : 20_000);
      socket.say({ type: "transcript.status", session_id: id, message: "warming" });
    }
    // Now at 230 s; a plain status would grant 30 s but only 10 s are left.
    await clock.advance(8_000);
    socket.say({ type: "transcript.status", session_id: id, message: "almost", wait_ms: 5_000 });
    await clock.advance(1_999);
    assert.equal(result.settled, false);
    await clock.advance(1);
    assert.equal(result.error, "timed out waiting for the engine");
    assert.deepEqual(statuses.at(-1), ["almost", "engine-warming"]);
  });

  test("a status without wait_ms 10 s after the commit grants 30 s from then", async () => {
    const { socket, id, result, clock } = await committed();
    await clock.advance(10_000);
    socket.say({ type: "transcript.status", session_id: id, message: "queued", wait_ms: null });
    await clock.advance(29_999);
    assert.equal(result.settled, false);
    await clock.advance(1);
    assert.equal(result.error, "timed out waiting for the engine");
  });

  test("a status for a session with no waiting commit only reports the status", async () => {
    const { socket, statuses, clock, result } = await committed();
    socket.say({ type: "transcript.status", session_id: "lm-x-9", message: "busy", wait_ms: 100_000 });
    await clock.advance(30_000);
    assert.equal(result.error, "timed out waiting for the engine");
    assert.deepEqual(statuses.at(-1), ["busy", "engine-warming"]);
  });
});

describe("engine errors and lost connections", () => {
  test("an error naming a waiting commit fails that commit only", async () => {
    const { client, connect, clock, statuses } = setup();
    const socket = await connect();
    const a = await client.start(params);
    const b = await client.start(params);
    client.sendAudio(a, buildWav([0.1], 16_000));
    client.sendAudio(b, buildWav([0.1], 16_000));
    const ra = outcome(client.commit(a));
    const rb = outcome(client.commit(b));
    socket.say({ type: "error", code: "NOT_ENTITLED", message: "no tokens left", session_id: a });
    await clock.advance(0);
    assert.equal(ra.error, "NOT_ENTITLED: no tokens left");
    assert.equal(rb.settled, false);
    assert.deepEqual(statuses, [["connected", "connection"]]);
  });

  test("an error naming a recording session, or none, fails everything", async () => {
    for (const named of [true, false]) {
      const { client, connect, clock, statuses } = setup();
      const socket = await connect();
      const recording = await client.start(params);
      const waiting = await client.start(params);
      client.sendAudio(waiting, buildWav([0.1], 16_000));
      const result = outcome(client.commit(waiting));
      socket.say({ type: "error", code: "GPU_UNAVAILABLE", message: "no gpu", ...(named ? { session_id: recording } : {}) });
      await clock.advance(0);
      assert.equal(result.error, "GPU_UNAVAILABLE: no gpu");
      assert.deepEqual(statuses.at(-1), ["engine error: GPU_UNAVAILABLE (no gpu)", "engine-error"]);
      assert.equal(client.sessions.size, 0);
      assert.equal(client.connGeneration, 1);
      client.sendAudio(recording, buildWav([0.1], 16_000));
      await assert.rejects(client.commit(recording), { message: "switchboard connection lost" });
    }
  });

  test("a dropped socket fails every waiting commit once and says disconnected once", async () => {
    const { client, connect, clock, statuses, sockets } = setup();
    const socket = await connect();
    const early = await client.start(params);
    const ids = [await client.start(params), await client.start(params)];
    const results = ids.map((id) => {
      client.sendAudio(id, buildWav([0.1], 16_000));
      return outcome(client.commit(id));
    });
    socket.drop();
    socket.drop(); // a second close event of the same socket
    await clock.advance(0);
    assert.deepEqual(
      results.map((r) => r.error),
      ["switchboard connection lost", "switchboard connection lost"],
    );
    assert.equal(client.commits.pending.size, 0);
    assert.deepEqual(
      statuses.filter(([, kind]) => kind === "connection"),
      [
        ["connected", "connection"],
        ["disconnected", "connection"],
      ],
    );
    assert.equal(client.connected(), false);
    // After a reconnect, the session started before the loss is gone for good.
    const reconnect = client.connect();
    await settle();
    sockets[1]!.accept();
    await reconnect;
    await assert.rejects(client.commit(early), { message: "switchboard connection lost" });
    // A fresh client has never lost anything: the same call is an unknown session.
    const fresh = setup();
    await fresh.connect();
    await assert.rejects(fresh.client.commit(early), { message: "unknown session" });
    assert.equal(clock.pendingTimers(), 0, "no timer outlives its commit");
  });

  test("commit on a closed socket fails at once", async () => {
    const { client, connect } = setup();
    const socket = await connect();
    const id = await client.start(params);
    socket.open = false;
    await assert.rejects(client.commit(id), { message: "switchboard connection lost" });
  });

  test("disconnect says nothing, and every session on the socket fails at once", async () => {
    const { client, connect, clock, statuses, last } = setup();
    const socket = await connect();
    const recording = await client.start(params);
    const id = await client.start(params);
    client.sendAudio(id, buildWav([0.1], 16_000));
    const result = outcome(client.commit(id));
    client.disconnect();
    await clock.advance(0);
    assert.equal(socket.closedByClient, true);
    assert.equal(client.connected(), false);
    assert.deepEqual(statuses, [["connected", "connection"]]);
    assert.equal(result.error, "switchboard connection lost");
    // The gateway ended the recording session with its socket: nothing of it
    // may reach the next one.
    const reconnect = client.connect();
    await settle();
    const next = last();
    next.accept();
    await reconnect;
    client.sendAudio(recording, buildWav([0.1], 16_000));
    await assert.rejects(client.commit(recording), { message: "switchboard connection lost" });
    assert.deepEqual(next.sent, []);
    assert.equal(clock.pendingTimers(), 0);
  });

  test("disconnect while a connect is under way: the socket that opens late is closed, and the connect fails", async () => {
    for (const when of ["before the token", "before the open"] as const) {
      let giveToken: (token: string) => void = () => undefined;
      const s = setup();
      const tokenGiven = new Promise<string>((resolve) => (giveToken = resolve));
      const client = new EngineClient("wss://switchboard.test/", () => tokenGiven, (t, k) => s.statuses.push([t, k]), undefined, undefined, undefined, {
        clock: s.clock,
        insecureLocalAllowed: () => false,
        createSocket: (address, handlers) => {
          const socket = new FakeSocket(address, handlers);
          s.sockets.push(socket);
          return socket.api;
        },
      });
      const attempt = outcome(client.connect());
      if (when === "before the token") {
        client.disconnect();
        giveToken("t");
        await settle();
        assert.equal(s.sockets.length, 0, when);
      } else {
        giveToken("t");
        await settle();
        client.disconnect();
        s.last().accept();
        await settle();
        assert.equal(s.last().closedByClient, true, when);
      }
      assert.equal(attempt.error, "switchboard connection lost", when);
      assert.equal(client.connected(), false, when);
      assert.deepEqual(s.statuses, [], `${when}: never said connected`);
    }
  });

  test("a socket that is closing when a new one opens counts as lost at once", async () => {
    const { client, connect, clock, statuses, sockets: all } = setup();
    const old = await connect();
    const id = await client.start(params);
    client.sendAudio(id, buildWav([0.1], 16_000));
    const result = outcome(client.commit(id));
    old.open = false; // closing: its close event has not come yet
    const again = client.connect();
    await settle();
    assert.equal(result.error, "switchboard connection lost", "without waiting out 30 s");
    all[1]!.accept();
    await again;
    old.handlers.onClose(); // the late close of the replaced socket
    await clock.advance(0);
    assert.deepEqual(
      statuses.filter(([, kind]) => kind === "connection").map(([text]) => text),
      ["connected", "disconnected", "connected"],
    );
    assert.equal(client.connected(), true, "the late close does not touch the new socket");
    old.say({ type: "error", code: "X", message: "from the old socket" });
    assert.equal(client.connGeneration, 1, "the replaced socket no longer speaks");
  });
});

describe("other messages", () => {
  test("streamed text and notifications reach the owner; anything else is ignored", async () => {
    const { client, connect, deltas, appends, notifications, statuses, clock } = setup();
    const socket = await connect();
    socket.say({ type: "transcript.delta", session_id: "s", seq: 1, text: "<b>a</b>" });
    socket.say({ type: "transcript.append", session_id: "s", seq: 2, text: "one" });
    socket.say({ type: "notification.new" });
    socket.say("not json");
    socket.say({ type: "session.ack", session_id: "s" });
    socket.say("null");
    socket.handlers.onMessage(new Uint8Array([1, 2]).buffer);
    await clock.advance(0);
    assert.deepEqual(deltas, [["s", 1, "<b>a</b>"]]);
    assert.deepEqual(appends, [["s", 2, "one"]]);
    assert.equal(notifications(), 1);
    assert.equal(statuses.length, 1);
    assert.equal(client.connGeneration, 0);
  });

  test("error reports and corrections go out only while the socket is open", async () => {
    const { client, connect } = setup();
    const report = { name: "Error", message: "boom", source: "desktop.boot", metadata: { step: 2 } };
    assert.equal(client.reportError(report), false);
    assert.equal(client.submitCorrection({ session_id: "s", corrected: "b" }), false);
    const socket = await connect();
    assert.equal(client.reportError(report), true);
    assert.equal(client.reportError({ ...report, stack: "at x.ts:1" }), true);
    assert.equal(client.submitCorrection({ type: "spoof", session_id: "s", original: "a", corrected: "b" }), true);
    assert.deepEqual(socket.texts(), [
      '{"type":"error.report","name":"Error","message":"boom","source":"desktop.boot","metadata":{"step":2}}',
      '{"type":"error.report","name":"Error","message":"boom","stack":"at x.ts:1","source":"desktop.boot","metadata":{"step":2}}',
      '{"type":"correction.submit","session_id":"s","original":"a","corrected":"b"}',
    ]);
    socket.api.send = () => {
      throw new Error("send failed");
    };
    assert.equal(client.reportError(report), false);
  });
});
