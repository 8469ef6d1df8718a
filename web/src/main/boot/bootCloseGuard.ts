// The close guard: while the Settings draft holds unsaved changes the backend
// keeps the main window open when the user closes it, and the page asks
// whether to save or discard. Without changes the backend hides the window.
// The Settings page keeps the draft's flag and the backend's guard in step.

import type { BootSettingsPage, BootState, BootWindow, Report } from "./bootTypes";

/** What answering the close request uses of the boot. */
interface CloseGuardContext {
  readonly state: Pick<BootState, "dirty">;
  readonly window: Pick<BootWindow, "onCloseRequested">;
  readonly reportFault: Report;
  readonly settingsPage: Pick<BootSettingsPage, "showUnsavedDialog"> | null;
}

/** Answers the main window's close request: with unsaved changes, the unsaved-changes dialog. */
export async function wireCloseGuard(ctx: CloseGuardContext): Promise<void> {
  try {
    await ctx.window.onCloseRequested(() => {
      if (ctx.state.dirty) ctx.settingsPage?.showUnsavedDialog();
    });
  } catch (error) {
    ctx.reportFault(error, "desktop.closeGuardListen");
  }
}
