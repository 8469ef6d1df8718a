// The real engine client against the fake engine over a loopback socket:
// both sides of the wire agree, and the fake engine's scripts do what the
// browser tests rely on.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { EngineClient } from "../../src/main/dictation/engineClient";
import type { StatusKind } from "../../src/main/dictation/engineFrames";
import { buildWav } from "../../src/main/dictation/wav";
import { FakeEngine, wavProblems } from "../fakes/fakeEngine";
import { nodeSocket } from "../fakes/nodeSocket";

const params = { mode: "yiddish", model: "Vuvizuv-Avir-1.0-er2", client: "desktop" };

describe("engine client and fake engine over a socket", () => {
  let engine: FakeEngine;
  before(async () => {
    engine = await FakeEngine.start({ token: "secret token" });
  });
  after(() => engine.close());

  function client(token = "secret token") {
    const statuses: [string, StatusKind][] = [];
    const appends: [string, number, string][] = [];
    const c = new EngineClient(
      engine.url,
      () => Promise.resolve(token),
      (text, kind) => statuses.push([text, kind]),
      undefined,
      undefined,
      (id, seq, text) => appends.push([id, seq, text]),
      { createSocket: nodeSocket, insecureLocalAllowed: () => true },
    );
    return { c, statuses, appends };
  }

  test("a dictation: start, pieces in frames, commit, final", async () => {
    engine.script = {
      onPiece: (s) => [{ type: "append", text: `piece ${s.pieces.length}` }],
      onCommit: () => [{ type: "status", message: "warming up", wait_ms: 2000 }, { type: "delay", ms: 20 }, { type: "final", text: "a sheyner tog" }],
    };
    const { c, statuses, appends } = client();
    const id = await c.start(params);
    const long = buildWav(new Float32Array(20_000).fill(0.25), 16_000); // 40,044 bytes
    c.sendAudio(id, long);
    c.sendAudio(id, buildWav(new Float32Array(800).fill(-0.25), 16_000));
    // The appends travel ahead of the final on the same socket.
    const final = await c.commit(id);
    assert.equal(final.text, "a sheyner tog");
    assert.equal(final.duration_ms, 1300);
    const session = engine.sessions.get(id)!;
    assert.deepEqual(session.pieces.map((p) => p.frames), [[16_384, 16_384, 7_276], [1_644]]);
    assert.deepEqual(session.pieces[0]!.bytes, long);
    assert.deepEqual(appends, [[id, 1, "piece 1"], [id, 2, "piece 2"]]);
    assert.deepEqual(statuses.at(-1), ["warming up", "engine-warming"]);
    assert.equal(session.connection.token, "secret token");
    assert.deepEqual(engine.protocolErrors, []);
    c.disconnect();
  });

  test("an engine error for the session fails its commit; a dropped connection fails the rest", async () => {
    engine.script = { onCommit: (s) => (s.start["mode"] === "english" ? [{ type: "drop" }] : [{ type: "error", code: "LLM_FAILED", message: "cleanup" }]) };
    const { c, statuses } = client();
    const first = await c.start(params);
    c.sendAudio(first, buildWav([0.1, 0.2], 16_000));
    await assert.rejects(c.commit(first), { message: "LLM_FAILED: cleanup" });
    const second = await c.start({ ...params, mode: "english" });
    c.sendAudio(second, buildWav([0.1, 0.2], 16_000));
    await assert.rejects(c.commit(second), { message: "switchboard connection lost" });
    assert.deepEqual(statuses.at(-1), ["disconnected", "connection"]);
    assert.deepEqual(engine.protocolErrors, []);
  });

  test("sessions stay on the connection that started them: a disconnect ends them, none reach the next socket", async () => {
    engine.script = {};
    const { c, statuses } = client();
    const recording = await c.start(params);
    c.sendAudio(recording, buildWav([0.1, 0.2], 16_000));
    const waiting = await c.start(params);
    c.sendAudio(waiting, buildWav([0.3], 16_000));
    engine.script = { onCommit: () => [{ type: "delay", ms: 60_000 }] };
    const committed = c.commit(waiting);
    await engine.waitFor(() => engine.sessions.get(waiting)?.committed, 5_000, "the commit");
    c.disconnect();
    await assert.rejects(committed, { message: "switchboard connection lost" });
    engine.script = {};
    // The next socket knows nothing of them, and is never told of them.
    c.sendAudio(recording, buildWav([0.4], 16_000));
    await assert.rejects(c.commit(recording), { message: "switchboard connection lost" });
    const fresh = await c.start(params);
    c.sendAudio(fresh, buildWav([0.5], 16_000));
    assert.equal((await c.commit(fresh)).text, "ok");
    assert.notEqual(engine.sessions.get(fresh)!.connection, engine.sessions.get(recording)!.connection);
    assert.deepEqual(engine.protocolErrors, []);
    assert.deepEqual(
      statuses.filter(([, kind]) => kind === "connection").map(([text]) => text),
      ["connected", "connected"],
    );
    c.disconnect();
  });

  test("a disconnect during the connect leaves no socket open on the gateway", async () => {
    const statuses: string[] = [];
    const c: EngineClient = new EngineClient(
      engine.url,
      () => Promise.resolve("secret token"),
      (text) => statuses.push(text),
      undefined,
      undefined,
      undefined,
      {
        insecureLocalAllowed: () => true,
        // The sign-out comes while the socket is on its way to the gateway.
        createSocket: (address, handlers) => {
          const socket = nodeSocket(address, handlers);
          queueMicrotask(() => c.disconnect());
          return socket;
        },
      },
    );
    const before = engine.connections.length;
    const attempt = c.connect();
    await assert.rejects(attempt, { message: "switchboard connection lost" });
    await engine.waitFor(() => engine.connections.length > before && engine.connections.every((conn) => !conn.open), 5_000, "the late socket to close");
    assert.equal(c.connected(), false);
    assert.deepEqual(statuses, []);
  });

  test("a wrong token is refused before anything is sent", async () => {
    const { c } = client("wrong");
    await assert.rejects(c.connect(), { message: `cannot reach the switchboard at ${engine.url}` });
  });

  test("the WAV check catches a bad header", () => {
    const wav = buildWav([0.5], 8_000);
    assert.deepEqual(wavProblems(wav), ["sample rate is 8000, not 16000", "byte rate is 16000, not 32000"]);
    assert.deepEqual(wavProblems(buildWav([0.5], 16_000)), []);
  });
});
