// The close guard: while the Settings draft holds unsaved changes the backend
// keeps the main window open when the user closes it, and the page asks
// whether to save or discard. Without changes the backend hides the window.

import type { BootContext } from "./bootTypes";

/** Records whether the draft differs and mirrors it to the backend; a failure only costs the guard. */
export function setDirty(ctx: Pick<BootContext, "state" | "host">, dirty: boolean): void {
  ctx.state.dirty = dirty;
  ctx.host.invoke("set_close_guard", { on: dirty }).catch(() => undefined);
}

/** Answers the main window's close request: with unsaved changes, the unsaved-changes dialog. */
export async function wireCloseGuard(ctx: Pick<BootContext, "state" | "window" | "reportFault" | "settingsPage">): Promise<void> {
  try {
    await ctx.window.onCloseRequested(() => {
      if (ctx.state.dirty) ctx.settingsPage?.showUnsavedDialog();
    });
  } catch (error) {
    ctx.reportFault(error, "desktop.closeGuardListen");
  }
}
