// The main window's one status object and activity clock, wired to the
// backend: `ui.log` reaches debug.log through `append_log`, and the engine
// notice reaches the pill as `pill-label`.

import { invoke, pageEvents } from "../../host/event";
import { ActivityClock, StatusUi } from "./statusUi";

/** The events the main page sends to the other pages. */
export const mainEvents = pageEvents("main");

export const ui = new StatusUi({
  byId: (id) => document.getElementById(id),
  invoke: (name, args) => invoke(name, args),
  emit: (event, payload) => mainEvents.emit(event, payload),
  now: () => Date.now(),
});

export const activity = new ActivityClock();
