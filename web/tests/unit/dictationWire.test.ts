// One dictation from the controller through the real engine client to the
// fake engine over a loopback socket: pieces streamed as they are cut, the
// engine's streamed text typed at once, the rest typed after the final.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { EngineClient } from "../../src/main/dictation/engineClient";
import { FakeEngine } from "../fakes/fakeEngine";
import { nodeSocket } from "../fakes/nodeSocket";
import { Rig } from "./support/dictationRig";

let engine: FakeEngine;
before(async () => {
  engine = await FakeEngine.start({ token: "wire token" });
});
after(() => engine.close());

/** Lets real socket traffic and the rig's promise turns run until `check` holds. */
async function until(rig: Rig, check: () => boolean, what: string): Promise<void> {
  const deadline = Date.now() + 5000;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 5));
    await rig.clock.advance(0);
  }
}

test("a whole dictation through the real engine client", async () => {
  engine.script = {
    onPiece: (session) => [{ type: "append", text: ["a", "sheyner"][session.pieces.length - 1] ?? "?" }],
    onCommit: () => [{ type: "final", text: "a sheyner tog", latency_ms: 300, duration_ms: 2100 }],
  };
  const rig = new Rig();
  const client = new EngineClient(
    engine.url,
    () => Promise.resolve("wire token"),
    undefined,
    (id, seq, text) => rig.ctl.onDelta(id, seq, text),
    undefined,
    (id, seq, text) => rig.ctl.onAppend(id, seq, text),
    { createSocket: nodeSocket, insecureLocalAllowed: () => true },
  );
  rig.realClient = client;
  try {
    await rig.press("toggle");
    await until(rig, () => engine.sessions.size === 1 && rig.logs.some((l) => l.startsWith("session created")), "the session");
    rig.capture.piece(700);
    await until(rig, () => rig.injected().length === 1, "the first streamed piece");
    rig.capture.piece(900);
    await until(rig, () => rig.injected().length === 2, "the second streamed piece");
    await rig.releaseAndDrain("toggle");
    await until(rig, () => !rig.ctl.busy, "the final");

    const [session] = [...engine.sessions.values()];
    assert.deepEqual(engine.protocolErrors, []);
    assert.equal(session!.start["mode"], "yiddish_mixed");
    assert.equal(session!.start["client"], "desktop");
    assert.deepEqual(
      session!.pieces.map((p) => [p.via, Math.round(((p.bytes.length - 44) / 32000) * 1000)]),
      [
        ["flush", 700],
        ["flush", 900],
      ],
    );
    assert.equal(session!.committed, true);
    assert.deepEqual(rig.injected(), ["a", " sheyner", " tog"]);
    assert.deepEqual(rig.sessions.map((s) => [s.text, s.durationMs]), [["a sheyner tog", 2100]]);
    assert.equal(rig.pasteLast.kept(), "a sheyner tog");
    assert.deepEqual(rig.faults, []);
  } finally {
    client.disconnect();
  }
});
