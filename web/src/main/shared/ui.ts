// The main window's one status object and activity clock, wired to the
// backend: `ui.log` reaches debug.log through `append_log`, and the engine
// notice reaches the pill as `pill-label`.

import { pageHost } from "../../host/event";
import { byId } from "./dom";
import { ActivityClock, StatusUi } from "./statusUi";

/** The main page's host, which the status object speaks through. */
const host = pageHost("main");

/** The events the main page sends to the other pages. */
export const mainEvents = { emit: host.emit };

export const ui = new StatusUi({
  byId: (id) => byId(document, id),
  invoke: (name, args) => host.invoke(name, args),
  emit: (event, payload) => host.emit(event, payload),
  now: () => Date.now(),
});

export const activity = new ActivityClock();
