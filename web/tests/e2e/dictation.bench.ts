// How long a user waits for a dictation's text, on the running binary (a
// measurement, not a test): `npm run bench:dictation`.
// The backend on the simulated desktop, the main page built for the fakes in
// headless Chromium with the fake microphone speaking, a user signed in
// against the fake account service and the fake speech engine, which answers
// each commit with the final in the same turn it reads it. Each run holds the
// dictation keys on the simulated keyboard until the engine has a piece of
// speech, lets go, and watches the simulated editor that has the focus until
// the final is in it.
//   the road = from the release of the keys to the final's text in the
//              focused program, less the fixed 250 ms drain of the
//              microphone and the engine's answer (nothing here: the fake
//              answers at once)
// split where the engine reads the commit: release to commit (the key seen,
// the page told, the drain's own overrun, the commit sent) and final to text
// (the page's delivery, the backend's injection, the paste).
// The editor is read over the sim channel in a loop; one read's round trip,
// printed too, is how late the end can be seen.
// It runs the optimised build (build/, scripts/run.sh makes it) unless
// $MIREVO_BINARY names another.

import type { BrowserContext } from "playwright-core";
import { captureLimits } from "../../src/main/dictation/captureTake";
import { normalizeSettings } from "../../src/main/shared/definitions";
import { FakeAccountService } from "../fakes/accountService";
import { FakeEngine } from "../fakes/fakeEngine";
import { buildPagesFor, servePages, setAccountSettings, signInAtGate, useLocalEngine } from "./builtPages";
import { eventually } from "./clipboardPanel";
import { Backend, launchBrowser, openWindow, tempDir } from "./harness";
import { makeDictationWav } from "./probePage";

const RUNS = 20;
const WARMUP = 2;
const WORDS = ["Mirevo", "writes", "Yiddish"];
const FINAL = "Mirevo writes Yiddish.";
const PASSWORD = "bench-password";
const VK = { ctrl: 0x11, alt: 0x12 } as const;
const TIP_IDLE = "Mirevo: ready to dictate";

const ms = (v: number) => `${v.toFixed(2)} ms`;

function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)] ?? NaN;
}

function summary(name: string, values: number[]): void {
  console.log(
    `${name.padEnd(46)} p50 ${ms(percentile(values, 50))}  p90 ${ms(percentile(values, 90))}  max ${ms(Math.max(...values))}`,
  );
}

interface Editor {
  document: string;
  pastes: string[];
}

const wav = makeDictationWav(tempDir("bench-dictation"), WORDS, { leadS: 0.4, gapS: 0.8, tailS: 0.8 });
const service = await FakeAccountService.start();
const user = service.addUser("bench@example.org", PASSWORD, {
  first_name: "Bench",
  last_name: "Mark",
  phone_country_code: "+1",
  phone_number: "5550100",
});
service.setRpc("can_i_dictate", () => [{ allowed: true, reason: null }]);
// The microphone opens at each press, so each dictation hears the words from the start.
setAccountSettings(service, user, { ...normalizeSettings({}), warm_mic: false });
let commitAt = 0;
const engine = await FakeEngine.start({
  script: {
    onPiece: () => [],
    onCommit: () => {
      commitAt = performance.now();
      return [{ type: "final", text: FINAL }];
    },
  },
});
const pages = buildPagesFor(service, { NEXT_PUBLIC_SWITCHBOARD_WS_URL: engine.url });
const backend = await Backend.start({ build: "run" });
const browser = await launchBrowser({ fakeMicrophoneWav: wav });
let context: BrowserContext | null = null;
try {
  console.log(`backend: ${backend.process.spawnfile}`);
  context = await browser.newContext({ permissions: ["local-network-access", "microphone"] });
  await useLocalEngine(context, engine.url);
  await servePages(context, backend, pages);
  await backend.sim("open_app");
  const { page: main } = await openWindow(context, backend, "main");
  await signInAtGate(main, user.email, PASSWORD, 15_000);
  await engine.waitFor(() => engine.connections.find((c) => c.open), 20_000, "the main page's engine connection");

  const editor = () => backend.sim<Editor>("focused_app");
  const idle = async () =>
    (await backend.sim<string[]>("journal")).filter((l) => l.startsWith("tray.notify_icon_set_tip ")).at(-1)?.endsWith(TIP_IDLE) ?? false;

  const roads: number[] = [];
  const toCommit: number[] = [];
  const toText: number[] = [];
  const reads: number[] = [];
  for (let run = 0; run < WARMUP + RUNS; run++) {
    await eventually(idle, (yes) => yes, 15_000);
    const pastes = (await editor()).pastes.length;
    const sessions = engine.sessions.size;
    await backend.sim("press_key", { vk: VK.ctrl });
    await backend.sim("press_key", { vk: VK.alt });
    await engine.waitFor(() => [...engine.sessions.values()].slice(sessions).find((s) => s.pieces.length >= 1), 20_000, "a piece of speech");
    commitAt = 0;
    const releasedAt = performance.now();
    await backend.sim("release_key", { vk: VK.alt });
    await backend.sim("release_key", { vk: VK.ctrl });
    let textAt = 0;
    const deadline = releasedAt + 15_000;
    while (textAt === 0) {
      const asked = performance.now();
      const seen = await editor();
      const answered = performance.now();
      reads.push(answered - asked);
      if (seen.pastes.length > pastes && seen.pastes.at(-1) === FINAL) textAt = answered;
      else if (answered > deadline) throw new Error(`the final never reached the editor: ${JSON.stringify(seen.pastes.slice(pastes))}`);
    }
    if (commitAt === 0) throw new Error("the engine saw no commit");
    if (run < WARMUP) continue;
    roads.push(textAt - releasedAt - captureLimits.drainMs);
    toCommit.push(commitAt - releasedAt - captureLimits.drainMs);
    toText.push(textAt - commitAt);
  }
  console.log(`${RUNS} dictations held until the engine had a piece of speech, then released (the whole final typed at release)`);
  summary("release to text in the program, less the drain", roads);
  summary("  release to the engine's commit, less the drain", toCommit);
  summary("  the engine's final to text in the program", toText);
  summary("one read of the editor over the sim channel", reads);
} finally {
  await context?.close().catch(() => undefined);
  await browser.close();
  await backend.dispose();
  await engine.close();
  await service.stop();
}
