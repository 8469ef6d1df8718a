// The Help page: a small help centre built from the user's real settings. A
// live status strip, a search over the topics, the how-to card quoting the
// keys actually bound, the problem and feature topics, and a written report.

import { bindingInForce, type AppSettings } from "../shared/definitions";
import { reportLimits, type ErrorReport } from "../shared/errors";
import { appendMarkup, escapeHtml, markupText } from "./helpMarkup";
import { actionLabel, learnTopics, problemTopics, type HelpAction, type HelpPageKey, type HelpTopic } from "./helpTopics";
import { byId, element } from "../shared/dom";

export type HelpSettings = Pick<AppSettings, "app_disabled" | "hold_enabled" | "hotkey" | "tap_enabled" | "hotkey_toggle" | "hotkey_paste_last">;

export interface StatusLine {
  ok: boolean;
  text: string;
  action?: "settings" | "account" | "reconnect";
}

export const helpTiming = Object.freeze({ stripMs: 2_000, reconnectRedrawMs: 1_200 });
export const reportOutboxKey = "lm-report-outbox";

export function keysOn(s: HelpSettings): boolean {
  return s.hold_enabled || s.tap_enabled;
}

/** The strip's lines; `signedIn` null while the sign-in could not be checked. */
export function helpStatusLines(s: HelpSettings, signedIn: boolean | null, engineConnected: boolean): StatusLine[] {
  const lines: StatusLine[] = [];
  if (s.app_disabled) lines.push({ ok: false, text: "Mirevo is turned off. Turn it back on in Settings to dictate.", action: "settings" });
  if (signedIn === true) lines.push({ ok: true, text: "Signed in." });
  else if (signedIn === false) lines.push({ ok: false, text: "You are not signed in. Dictation needs your account.", action: "account" });
  else lines.push({ ok: false, text: "Couldn't check your sign-in just now.", action: "account" });
  lines.push(
    engineConnected
      ? { ok: true, text: "Connected to the engine." }
      : { ok: false, text: "The engine is not connected. It usually reconnects on its own.", action: "reconnect" },
  );
  lines.push(keysOn(s) ? { ok: true, text: "Your dictation keys are on." } : { ok: false, text: "No dictation key is turned on.", action: "settings" });
  return lines;
}

/** The how-to lines as fragments (key names escaped, in bold), and the warning when dictation cannot start. */
export function howToDictate(s: HelpSettings): { lines: string[]; warning: string | null } {
  const key = (binding: string) => `<b>${escapeHtml(binding)}</b>`;
  const lines: string[] = [];
  if (s.hold_enabled) lines.push(`Hold ${key(bindingInForce("hold", s.hotkey))} in any app, speak, then let go. The words land where your cursor is.`);
  if (s.tap_enabled) lines.push(`For hands-free, press ${key(bindingInForce("toggle", s.hotkey_toggle))} once to start and once to stop.`);
  if (lines.length > 0) {
    lines.push(
      "Press <b>Esc</b> while speaking to throw it away. A press shorter than a third of a second is treated as an accident and nothing happens.",
    );
    if (s.hotkey_paste_last.trim() !== "") lines.push(`Press ${key(s.hotkey_paste_last)} to drop your last dictation at the cursor again.`);
  }
  const warning = s.app_disabled
    ? "Mirevo is turned off right now. Turn it back on at the top of Settings, then your keys work again."
    : lines.length === 0
      ? "No dictation key is turned on. Open Settings and turn on hold or tap dictation."
      : null;
  return { lines, warning };
}

export function topicSearchText(topic: HelpTopic): string {
  return `${topic.title} ${markupText(topic.html)}`.toLowerCase();
}

/** The ids of the topics a query shows; null for an empty query (all shown, closed). */
export function searchHelpTopics(topics: readonly HelpTopic[], query: string): Set<string> | null {
  const words = query.trim().toLowerCase().split(/\s+/).filter((w) => w !== "");
  if (words.length === 0) return null;
  return new Set(topics.filter((t) => words.every((w) => topicSearchText(t).includes(w))).map((t) => t.id));
}

export function reportMetadata(s: HelpSettings, version: string, engineConnected: boolean): Record<string, string> {
  const keys: string[] = [];
  if (s.hold_enabled) keys.push(`hold ${bindingInForce("hold", s.hotkey)}`);
  if (s.tap_enabled) keys.push(`tap ${bindingInForce("toggle", s.hotkey_toggle)}`);
  return {
    app_version: version.trim() === "" ? "unknown" : version,
    engine: engineConnected ? "connected" : "not connected",
    keys: keys.length > 0 ? keys.join(" + ") : "none on",
    app_disabled: s.app_disabled ? "yes" : "no",
  };
}

export const helpTexts = Object.freeze({
  sent: "Sent, thank you.",
  saved: "Saved, it goes out as soon as the engine reconnects.",
  writeFirst: "Write what happened first.",
  nothingMatches: "Nothing matches. Tell us at the bottom what you need help with.",
});

interface SavedReport {
  message: string;
  metadata: Record<string, string>;
}

export interface HelpDeps {
  document: Document;
  settings: () => HelpSettings;
  engineConnected: () => boolean;
  appVersion: () => Promise<string>;
  currentUserEmail: () => Promise<string | null>;
  openPage: (key: HelpPageKey) => void;
  runCheckup: () => void;
  reconnectEngine: () => void;
  requestMicrophone: () => void;
  /** Whether the Help page is the one shown. */
  isVisible: () => boolean;
  /** True when the report went out at once; otherwise it waits in the reporter's queue. */
  sendUserReport: (text: string, metadata: Record<string, string>) => boolean;
  /** Tells of each report the reporter handed on, so a saved one is forgotten only once it went out. */
  onReportDelivered: (listener: (report: ErrorReport) => void) => void;
  storage: Pick<Storage, "getItem" | "setItem">;
  setTimeout: (run: () => void, ms: number) => unknown;
}

export function createHelp(deps: HelpDeps) {
  const doc = deps.document;
  let version = "";
  let signedIn: boolean | null = null;
  let strip: HTMLElement | null = null;
  let howTo: HTMLElement | null = null;
  const topicNodes = new Map<string, { details: HTMLDetailsElement; live: HTMLElement | null }>();

  // --- reports kept on this computer until they went out ------------------

  function savedReports(): SavedReport[] {
    try {
      const list: unknown = JSON.parse(deps.storage.getItem(reportOutboxKey) ?? "[]");
      return Array.isArray(list) ? (list as SavedReport[]).filter((r) => typeof r?.message === "string") : [];
    } catch {
      return [];
    }
  }

  function storeReports(list: readonly SavedReport[]): void {
    try {
      deps.storage.setItem(reportOutboxKey, JSON.stringify(list));
    } catch {
      // The reporter's own queue still holds it for this run.
    }
  }

  function forgetDelivered(report: ErrorReport): void {
    if (report.source !== "desktop.userReport") return;
    const list = savedReports();
    const at = list.findIndex((r) => r.message === report.message);
    if (at < 0) return;
    list.splice(at, 1);
    storeReports(list);
  }

  /** Reports saved in an earlier run: queued again (this run's queue started empty). */
  function resendSaved(): void {
    const pending = savedReports();
    for (const report of pending) deps.sendUserReport(report.message, report.metadata);
  }

  function sendReport(box: HTMLTextAreaElement, msg: HTMLElement): void {
    // As the reporter words it, so its delivery can be matched to what was kept.
    const text = box.value.trim().slice(0, reportLimits.userReportChars);
    if (text === "") {
      msg.textContent = helpTexts.writeFirst;
      return;
    }
    const metadata = reportMetadata(deps.settings(), version, deps.engineConnected());
    // Kept first: a report the sender takes at once is forgotten by the listener straight away.
    storeReports([...savedReports(), { message: text, metadata }]);
    const sent = deps.sendUserReport(text, metadata);
    box.value = "";
    msg.textContent = sent ? helpTexts.sent : helpTexts.saved;
  }

  // --- drawing ------------------------------------------------------------

  function card(title: string | null): HTMLElement {
    const node = element(doc, "div", { class: "card" });
    if (title !== null) node.append(element(doc, "div", { class: "cardtitle", text: title }));
    return node;
  }

  function button(label: string, run: () => void, className?: string): HTMLButtonElement {
    const node = element(doc, "button", { class: className, text: label });
    node.type = "button";
    node.addEventListener("click", run);
    return node;
  }

  function runAction(action: HelpAction | StatusLine["action"]): void {
    if (action === "checkup") deps.runCheckup();
    else if (action === "microphone") deps.requestMicrophone();
    else if (action === "reconnect") {
      deps.reconnectEngine();
      deps.setTimeout(renderStrip, helpTiming.reconnectRedrawMs);
    } else if (action !== undefined) deps.openPage(action);
  }

  function renderStrip(): void {
    if (!strip) return;
    const rows = helpStatusLines(deps.settings(), signedIn, deps.engineConnected()).map((line) => {
      const row = element(doc, "div", { class: `help-status ${line.ok ? "ok" : "bad"}` });
      row.append(element(doc, "span", { class: "help-dot" }), element(doc, "span", { class: "help-status-text", text: line.text }));
      if (line.action) {
        const label = line.action === "reconnect" ? "Reconnect" : actionLabel(line.action);
        row.append(button(label, () => runAction(line.action), "ghost"));
      }
      return row;
    });
    strip.replaceChildren(...rows);
  }

  function renderHowTo(): void {
    if (!howTo) return;
    const { lines, warning } = howToDictate(deps.settings());
    const nodes: HTMLElement[] = lines.map((line) => {
      const p = element(doc, "p", { class: "help-howto" });
      appendMarkup(p, line);
      return p;
    });
    if (warning !== null) {
      const row = element(doc, "div", { class: "help-warning" });
      row.append(element(doc, "span", { class: "meta warn", text: warning }), button("Open Settings", () => deps.openPage("settings"), "ghost"));
      nodes.push(row);
    }
    howTo.replaceChildren(...nodes);
  }

  function liveLine(topic: HelpTopic): string {
    if (topic.live === "howto") return howToDictate(deps.settings()).warning ?? "Your dictation keys are on.";
    return deps.engineConnected() ? "Right now: the engine is connected." : "Right now: the engine is not connected.";
  }

  function topicCard(title: string, topics: readonly HelpTopic[]): HTMLElement {
    const node = card(title);
    node.classList.add("help-topics");
    for (const topic of topics) {
      const details = element(doc, "details", { class: "help-topic" });
      details.dataset["topic"] = topic.id;
      details.append(element(doc, "summary", { text: topic.title }));
      const body = element(doc, "p", { class: "help-body" });
      appendMarkup(body, topic.html);
      details.append(body);
      const live = topic.live ? element(doc, "p", { class: "meta help-live" }) : null;
      if (live) details.append(live);
      if (topic.actions.length > 0) {
        const actions = element(doc, "div", { class: "help-actions" });
        for (const action of topic.actions) actions.append(button(actionLabel(action), () => runAction(action), "ghost"));
        details.append(actions);
      }
      details.addEventListener("toggle", () => {
        if (details.open && live) live.textContent = liveLine(topic);
      });
      topicNodes.set(topic.id, { details, live });
      node.append(details);
    }
    return node;
  }

  function applySearch(query: string, note: HTMLElement, cards: HTMLElement[]): void {
    const shown = searchHelpTopics([...problemTopics, ...learnTopics], query);
    for (const [id, { details }] of topicNodes) {
      const visible = shown === null || shown.has(id);
      details.hidden = !visible;
      details.open = shown !== null && visible;
    }
    note.hidden = shown === null || shown.size > 0;
    for (const c of cards) c.hidden = shown !== null && ![...c.querySelectorAll("details")].some((d) => !d.hidden);
  }

  async function checkSignIn(): Promise<void> {
    try {
      signedIn = (await deps.currentUserEmail()) !== null;
    } catch {
      signedIn = null;
    }
    renderStrip();
  }

  function tick(): void {
    if (deps.isVisible()) {
      renderStrip();
      void checkSignIn();
    }
    deps.setTimeout(tick, helpTiming.stripMs);
  }

  /** Builds the page once, at boot. */
  function renderHelpPage(): void {
    const body = byId(doc, "helpBody");
    if (!body) return;
    const now = card("Right now");
    strip = element(doc, "div", { class: "help-strip" });
    now.append(strip);

    const searchCard = card(null);
    const search = element(doc, "input", { class: "help-search" });
    search.id = "helpSearch";
    search.type = "search";
    search.placeholder = "Search help, for example: microphone, dictionary, pill";
    search.setAttribute("aria-label", "Search help");
    const note = element(doc, "p", { class: "meta", text: helpTexts.nothingMatches });
    note.hidden = true;
    searchCard.append(search, note);

    const howToCard = card("How to dictate");
    howTo = element(doc, "div", { class: "help-howto-lines" });
    howToCard.append(howTo);

    const problems = topicCard("Fix a problem", problemTopics);
    const learn = topicCard("Learn the app", learnTopics);
    search.addEventListener("input", () => applySearch(search.value, note, [problems, learn]));

    const report = card("Report a problem");
    const box = element(doc, "textarea");
    box.id = "reportText";
    box.rows = 3;
    box.placeholder = "What happened, and what did you expect?";
    box.dir = "auto";
    const msg = element(doc, "p", { class: "meta" });
    const send = button("Send report", () => sendReport(box, msg), "primary");
    send.id = "reportSend";
    msg.id = "reportMsg";
    msg.setAttribute("role", "status");
    report.append(
      element(doc, "p", { class: "meta", text: "Tell us what went wrong, in your own words, Yiddish or English. Only what you type here is sent, never your dictations." }),
      box,
      send,
      msg,
    );

    body.replaceChildren(now, searchCard, howToCard, problems, learn, report);
    deps.onReportDelivered(forgetDelivered);
    resendSaved();
    void deps.appVersion().then(
      (v) => (version = v),
      () => undefined,
    );
    refreshHelp();
    deps.setTimeout(tick, helpTiming.stripMs);
  }

  /** The strip, the how-to card and the sign-in check again. */
  function refreshHelp(): void {
    renderStrip();
    renderHowTo();
    void checkSignIn();
  }

  return { renderHelpPage, refreshHelp };
}

export type Help = ReturnType<typeof createHelp>;
