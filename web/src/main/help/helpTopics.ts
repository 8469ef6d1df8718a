// The Help page's topics: the problems a user meets and the parts of the app
// to learn, in the order the page shows them, each with the pages it opens.

/** The pages a topic's buttons open, by navigation key. */
const pageButtons = {
  settings: "Open Settings",
  account: "Open Account",
  dictionary: "Open Dictionary",
  triggers: "Open Triggers",
  scratch: "Open Scratchpad",
  history: "Open History",
  transcriptions: "Open Transcriptions",
  insights: "Open Insights",
  news: "Open What's new",
} as const;

export type HelpPageKey = keyof typeof pageButtons;
export type HelpAction = HelpPageKey | "checkup" | "reconnect" | "microphone";
export type LiveLine = "howto" | "engine";

export interface HelpTopic {
  id: string;
  title: string;
  /** A fragment with bold only (see helpMarkup). */
  html: string;
  live?: LiveLine;
  actions: readonly HelpAction[];
}

export function actionLabel(action: HelpAction): string {
  if (action === "checkup") return "Run the full check-up";
  if (action === "reconnect") return "Reconnect";
  if (action === "microphone") return "Enable microphone";
  return pageButtons[action];
}

export const problemTopics: readonly HelpTopic[] = [
  {
    id: "no-text",
    title: "Nothing types when I speak",
    html: "Make sure your cursor is inside a text box before you finish. Then look at the strip at the top of this page, everything there needs to be green. The full check-up tests your microphone, the engine and typing end to end, and every red line says what to fix.",
    live: "howto",
    actions: ["checkup", "settings"],
  },
  {
    id: "engine",
    title: 'It says "Engine not connected"',
    html: "Mirevo needs the internet and your account. Check your connection, and that you are signed in on the Account tab. It reconnects on its own, and dictation resumes the moment it does.",
    live: "engine",
    actions: ["reconnect", "account"],
  },
  {
    id: "mic",
    title: "My microphone is not working",
    html: "If Windows is blocking it: open Windows Settings → Privacy &amp; security → Microphone, and allow desktop apps. Then click Enable microphone here. If you have more than one microphone, pick the right one in Settings.",
    actions: ["microphone", "checkup", "settings"],
  },
  {
    id: "wrong-words",
    title: "The words come out spelled wrong",
    html: "When a name or a word keeps coming out wrong, add it in Dictionary with the spelling you want. Your choice wins from then on, on every device you sign into. A closer microphone and a quiet room also make a real difference.",
    actions: ["dictionary"],
  },
  {
    id: "missing",
    title: "I can't find Mirevo",
    html: "Closing this window does not quit Mirevo, it keeps listening from the corner of the taskbar, next to the clock. If the <b>א</b> icon is not there, click the <b>^</b> button and drag it out so it is always visible. Clicking the icon opens this window.",
    actions: [],
  },
  {
    id: "stopped",
    title: "It worked before and stopped",
    html: "Run the full check-up, it tests everything end to end and every red line says what to fix. If it still will not work, tell us at the bottom of this page, we read every report.",
    actions: ["checkup"],
  },
];

export const learnTopics: readonly HelpTopic[] = [
  {
    id: "pill",
    title: "The little pill",
    html: "The pill at the bottom of your screen shows when Mirevo is listening. Drag it by the three dots to move it, each screen remembers its own spot, and it follows you to whichever screen your mouse is on. It never steals your typing. The small gear opens a menu to change where your words go, or to open Settings.",
    actions: [],
  },
  {
    id: "output",
    title: "Where your words go",
    html: "Mirevo can type your Yiddish as you said it, tidy it up, or turn it into other forms. Pick your usual output in Settings, and switch for the moment from the pill's gear menu. Mirevo remembers the output you pick for each app.",
    actions: ["settings"],
  },
  {
    id: "dictionary",
    title: "Your dictionary",
    html: "When a name or a word comes out spelled wrong, add it in Dictionary with the spelling you want. Your choice wins from then on, that is the place to fix words, and it works on every device you sign into.",
    actions: ["dictionary"],
  },
  {
    id: "triggers",
    title: "Voice Triggers",
    html: "Say a saved phrase, by itself, nothing around it, and Mirevo types the whole block for you: an address, a signature, boilerplate.",
    actions: ["triggers"],
  },
  {
    id: "scratch",
    title: "The Scratchpad",
    html: "Turn on <b>Send dictations here</b> in Scratchpad and your words collect in the pad instead of landing in other apps, good for drafting. Turn it off to go back to normal dictation.",
    actions: ["scratch"],
  },
  {
    id: "history",
    title: "Your history",
    html: "Every dictation you keep is saved in History, so you can find it, copy it, or fix a word later. Turn off Save history in Settings and nothing is written at all.",
    actions: ["history"],
  },
  {
    id: "transcriptions",
    title: "Transcriptions",
    html: "Drop in a recording and get it back as text. You watch it work, and every finished job stays in the list so you can copy the text again later.",
    actions: ["transcriptions"],
  },
  {
    id: "translations",
    title: "Translations",
    html: "Coming soon: drop in a recording and get it back in English, the moment the model is ready.",
    actions: [],
  },
  {
    id: "insights",
    title: "Insights",
    html: "See how much you dictate, and the time it saves you.",
    actions: ["insights"],
  },
  {
    id: "account",
    title: "Your account and plan",
    html: "Sign in, see your plan, and manage your subscription. Everything follows your account: sign in on another computer and your dictionary and settings come along.",
    actions: ["account"],
  },
  {
    id: "updates",
    title: "Updates and What's new",
    html: "Mirevo updates itself quietly when it is idle, never during a dictation. What's new lists every change. If you would rather approve each update, turn off automatic installs in Settings and Mirevo will show an Update ready chip you install with one click.",
    actions: ["news"],
  },
  {
    id: "off",
    title: "Turning Mirevo off",
    html: "The switch at the top of Settings pauses everything: the keys stop, the pill hides, and other dictation apps go back to normal. Turn it back on any time, right there.",
    actions: ["settings"],
  },
];
