// The clipboard panel's page: the real host, storage and timers for the panel.

import "../styles/clipboard.css";
import { ClipboardPanel } from "../clipboard/panel";
import { invoke, listen, pageEvents } from "../host/event";
import { getCurrentWindow } from "../host/window";
import { markConnection } from "./connectionMark";

function localStore(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

const current = getCurrentWindow();
const events = pageEvents("clipboard");
const panel = new ClipboardPanel({
  document,
  storage: localStore(),
  timers: {
    now: () => Date.now(),
    setTimeout: (run, ms) => window.setTimeout(run, ms),
    clearTimeout: (handle) => window.clearTimeout(handle as number | undefined),
  },
  host: { invoke, listen, emit: events.emit.bind(events), hide: () => current.hide() },
});
// Every command failure is absorbed inside; what is left is a page that
// cannot reach its backend at all.
panel.start().catch(() => {
  document.body.dataset["host"] = "failed";
});

markConnection();
