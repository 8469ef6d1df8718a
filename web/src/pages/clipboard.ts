// The clipboard panel's page: the real host, storage and timers for the panel.

import "../styles/clipboard.css";
import { ClipboardPanel } from "../clipboard/panel";
import { pageHost } from "../host/event";
import { getCurrentWindow } from "../host/window";
import { windowTimers } from "../timers";
import { markConnection } from "./connectionMark";

function localStore(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

const current = getCurrentWindow();
const panel = new ClipboardPanel({
  document,
  storage: localStore(),
  timers: windowTimers(() => Date.now()),
  host: { ...pageHost("clipboard"), hide: () => current.hide() },
});
// Every command failure is absorbed inside; what is left is a page that
// cannot reach its backend at all.
panel.start().catch(() => {
  document.body.dataset["host"] = "failed";
});

markConnection();
