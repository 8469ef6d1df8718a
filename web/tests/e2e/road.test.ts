// The whole road of a dictation on the running binary, as the user meets it:
// the backend on the simulated desktop, the shipped main and pill pages in
// headless Chromium with the fake microphone speaking three words with
// pauses, the fake speech engine answering each piece with its word and the
// commit with the final, and a user signed in against the fake account
// service. The dictation keys are pressed on the simulated keyboard; the text
// lands in the simulated editor that has the focus, and the user's own
// clipboard is back afterwards.
//
// The pages are built for this test with the fakes' addresses and served in
// place of the embedded ones by Playwright's routing.

import { strict as assert } from "node:assert";
import { after, before, describe, it } from "node:test";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { normalizeSettings } from "../../src/main/shared/definitions";
import { FakeAccountService, type FakeUser } from "../fakes/accountService";
import { FakeEngine } from "../fakes/fakeEngine";
import { buildPagesFor, servePages, setAccountSettings, signInAtGate, useLocalEngine } from "./builtPages";
import { eventually } from "./clipboardPanel";
import { Backend, launchBrowser, openWindow, tempDir } from "./harness";
import { makeDictationWav } from "./probePage";

const WORDS = ["Mirevo", "writes", "Yiddish"];
const FINAL = "Mirevo writes Yiddish.";
const USERS_CLIPBOARD = "what the user copied before";
const PASSWORD = "road-password";
const VK = { ctrl: 0x11, alt: 0x12, win: 0x5b, v: 0x56, escape: 0x1b } as const;
const TIP_LISTENING = "Mirevo: listening\u2026";
const TIP_IDLE = "Mirevo: ready to dictate";

interface Editor {
  document: string;
  pastes: string[];
}

describe("the whole road of a dictation on the running binary", () => {
  let service: FakeAccountService;
  let engine: FakeEngine;
  let backend: Backend;
  let browser: Browser;
  let context: BrowserContext;
  let main: Page;
  let mainErrors: string[];
  let pill: Page;
  let user: FakeUser;

  before(async () => {
    const wav = makeDictationWav(tempDir("road"), WORDS, { leadS: 0.8, gapS: 1.2, tailS: 1.5 });
    service = await FakeAccountService.start();
    user = service.addUser("rivke@example.org", PASSWORD, { first_name: "Rivke", last_name: "Z", phone_country_code: "+1", phone_number: "5550100" });
    service.setRpc("can_i_dictate", () => [{ allowed: true, reason: null }]);
    // The microphone opens at each press, so each dictation hears the words from the start.
    setAccountSettings(service, user, { ...normalizeSettings({}), warm_mic: false, hotkey_paste_last: "Ctrl+Win+V" });
    engine = await FakeEngine.start({
      script: {
        onPiece: (session) => [{ type: "append", text: WORDS[session.pieces.length - 1] ?? "?" }],
        onCommit: () => [{ type: "final", text: FINAL }],
      },
    });
    const pages = buildPagesFor(service, { NEXT_PUBLIC_SWITCHBOARD_WS_URL: engine.url });
    backend = await Backend.start();
    browser = await launchBrowser({ fakeMicrophoneWav: wav });
    context = await browser.newContext({ permissions: ["local-network-access", "microphone"] });
    await useLocalEngine(context, engine.url);
    await servePages(context, backend, pages);

    await backend.sim("open_app");
    await backend.sim("copy_text", { text: USERS_CLIPBOARD });
    pill = (await openWindow(context, backend, "pill")).page;
    await recordPillLooks();
    const opened = await openWindow(context, backend, "main");
    main = opened.page;
    mainErrors = opened.errors;
    await signInAtGate(main, user.email, PASSWORD, 15_000);
    await engine.waitFor(() => engine.connections.find((c) => c.open), 20_000, "the main page's engine connection");
  });

  after(async () => {
    await browser?.close();
    await backend?.dispose();
    await engine?.close();
    await service?.stop();
  });

  /** Records every look the pill shows, in order. */
  async function recordPillLooks(): Promise<void> {
    await pill.evaluate(() => {
      const looks: string[] = [];
      (window as unknown as { looks: string[] }).looks = looks;
      const bar = document.getElementById("pill")!;
      new MutationObserver(() => looks.push(bar.dataset["state"] ?? "")).observe(bar, { attributes: true, attributeFilter: ["data-state"] });
    });
  }

  /** The looks the pill showed from the `from`th on. */
  const pillLooks = (from = 0) => pill.evaluate((n) => (window as unknown as { looks: string[] }).looks.slice(n), from);
  const editor = () => backend.sim<Editor>("focused_app");
  const trayTips = async () =>
    (await backend.sim<string[]>("journal"))
      .filter((line) => line.startsWith("tray.notify_icon_set_tip "))
      .map((line) => line.split(" ").slice(2).join(" "));

  const press = (...keys: number[]) => keys.reduce((p, vk) => p.then(() => backend.sim("press_key", { vk })), Promise.resolve<unknown>(null));
  const release = (...keys: number[]) => keys.reduce((p, vk) => p.then(() => backend.sim("release_key", { vk })), Promise.resolve<unknown>(null));
  /** Presses the keys in order, holds them as a person does (well past one poll of the keys), and lets go in reverse. */
  async function chord(...keys: number[]): Promise<void> {
    await press(...keys);
    await new Promise((resolve) => setTimeout(resolve, 150));
    await release(...[...keys].reverse());
  }

  /** Waits until the session has heard all the words. */
  async function allWordsHeard(before: number): Promise<void> {
    await engine.waitFor(
      () => [...engine.sessions.values()].slice(before).find((s) => s.pieces.length >= WORDS.length),
      20_000,
      `${WORDS.length} pieces`,
    );
  }

  async function pastesAfter(count: number, want: number): Promise<string[]> {
    const seen = await eventually(editor, (e) => e.pastes.length >= count + want, 15_000);
    return seen.pastes.slice(count);
  }

  /** Waits until the main page is idle again: the tray's last tip is the idle one after a listening one. */
  async function backToIdle(tipsBefore: number): Promise<string[]> {
    const tips = await eventually(trayTips, (t) => t.slice(tipsBefore).includes(TIP_LISTENING) && t.at(-1) === TIP_IDLE, 15_000);
    return tips.slice(tipsBefore);
  }

  it("a hold types the streamed words, then the rest of the final, and gives the user's clipboard back", async () => {
    const sessions = engine.sessions.size;
    const pastes = (await editor()).pastes.length;
    const tips = (await trayTips()).length;
    const looks = (await pillLooks()).length;

    await press(VK.ctrl, VK.alt);
    await allWordsHeard(sessions);
    const streamed = await pastesAfter(pastes, WORDS.length);
    assert.deepEqual(streamed, ["Mirevo", " writes", " Yiddish"], "each word is typed as it comes");
    await release(VK.alt, VK.ctrl);

    assert.deepEqual(await pastesAfter(pastes, WORDS.length + 1), ["Mirevo", " writes", " Yiddish", "."]);
    assert.deepEqual(await backToIdle(tips), [TIP_LISTENING, TIP_IDLE]);
    assert.equal((await editor()).document.endsWith(FINAL), true);
    const clipboard = await eventually(() => backend.sim<string | null>("clipboard_text"), (t) => t === USERS_CLIPBOARD, 10_000);
    assert.equal(clipboard, USERS_CLIPBOARD, "the user's clipboard is back");

    // The live text of the finishing dictation widens the spinner into the stream line.
    const shown = (await eventually(() => pillLooks(looks), (l) => l.at(-1) === "idle"))
      .map((look) => (look === "streaming" ? "finishing" : look))
      .filter((look, i, all) => look !== all[i - 1]);
    assert.deepEqual(shown, ["starting", "listening", "finishing", "idle"]);
  });

  it("a tap starts and a second tap ends", async () => {
    const sessions = engine.sessions.size;
    const pastes = (await editor()).pastes.length;
    const tips = (await trayTips()).length;
    await chord(VK.ctrl, VK.win);
    await allWordsHeard(sessions);
    await pastesAfter(pastes, WORDS.length);
    await chord(VK.ctrl, VK.win);
    assert.deepEqual(await pastesAfter(pastes, WORDS.length + 1), ["Mirevo", " writes", " Yiddish", "."]);
    assert.deepEqual(await backToIdle(tips), [TIP_LISTENING, TIP_IDLE]);
  });

  it("Escape during a hold cancels it before anything is typed", async () => {
    engine.script.onPiece = () => [];
    const sessions = engine.sessions.size;
    const pastes = (await editor()).pastes.length;
    const tips = (await trayTips()).length;
    await press(VK.ctrl, VK.alt);
    const session = await engine.waitFor(() => [...engine.sessions.values()][sessions], 10_000, "the session");
    // The user has said a word when Escape comes.
    await engine.waitFor(() => session.pieces.length >= 1, 10_000, "the first piece");
    await chord(VK.escape);
    await release(VK.alt, VK.ctrl);
    await engine.waitFor(() => session.cancelled, 10_000, "the cancel");
    await backToIdle(tips);
    assert.equal(session.committed, false);
    assert.deepEqual((await editor()).pastes.slice(pastes), [], "nothing was typed");
  });

  it("a mode picked in the pill goes with the next dictation, and the saved default stays", async () => {
    engine.script.onPiece = (session) => [{ type: "append", text: WORDS[session.pieces.length - 1] ?? "?" }];
    await pill.dispatchEvent("#gear", "click");
    await pill.click("#modeList input[value=english]");
    const english = (menu: { text: string; checked: boolean }[]) => menu.find((item) => item.text === "English")?.checked === true;
    const tray = await eventually(() => backend.sim<{ menu: { text: string; checked: boolean }[] }[]>("tray"), (icons) => english(icons[0]?.menu ?? []));
    assert.ok(english(tray[0]?.menu ?? []), "the tray checks the mode picked in the pill");

    const sessions = engine.sessions.size;
    const pastes = (await editor()).pastes.length;
    const tips = (await trayTips()).length;
    await press(VK.ctrl, VK.alt);
    await allWordsHeard(sessions);
    await release(VK.alt, VK.ctrl);
    await pastesAfter(pastes, WORDS.length + 1);
    await backToIdle(tips);
    assert.equal([...engine.sessions.values()][sessions]?.start["mode"], "english");
    const saved = JSON.parse((await backend.sim<string | null>("read_file", { name: "settings.json" })) ?? "{}") as { default_mode?: string };
    assert.equal(saved.default_mode, "yiddish_mixed");
  });

  it("paste-last types the last text again", async () => {
    const pastes = (await editor()).pastes.length;
    await chord(VK.ctrl, VK.win, VK.v);
    assert.deepEqual(await pastesAfter(pastes, 1), [FINAL]);
    assert.deepEqual(engine.protocolErrors, []);
    assert.deepEqual(mainErrors, []);
  });
});
