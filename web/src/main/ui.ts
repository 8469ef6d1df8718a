// The main window's one status object and activity clock, wired to the
// backend: `ui.log` reaches debug.log through `append_log`, and the engine
// notice reaches the pill as `pill-label`.

import { emit, invoke } from "../host/event";
import { ActivityClock, StatusUi } from "./statusUi";

export const ui = new StatusUi({
  byId: (id) => document.getElementById(id),
  invoke: (cmd, args) => invoke(cmd, args),
  emit: (event, payload) => emit(event, payload),
  now: () => Date.now(),
});

export const activity = new ActivityClock();
