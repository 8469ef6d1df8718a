// The backend's failures, as it emits them with `device-error`, go out like
// the page's own reports: same filter, cleaning, repeat window and queue.

import { listen, type UnlistenFn } from "../../host/event";
import { reportDeviceError } from "./errors";

export function listenForDeviceErrors(): Promise<UnlistenFn> {
  return listen("device-error", (event) => reportDeviceError(event.payload));
}
