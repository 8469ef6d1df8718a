import { invokeHost } from "./core";

/** Restarts the whole application; the promise settles only if the restart is refused. */
export function relaunch(): Promise<void> {
  return invokeHost<void>("plugin:process|restart");
}
