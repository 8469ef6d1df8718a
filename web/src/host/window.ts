// The page's own window. The backend knows which window a page belongs to
// from its token, so these calls never name a label.

import { hostConnection, invokeHost } from "./core";
import type { UnlistenFn } from "./connection";

export const FOCUS_CHANGED_EVENT = "mirevo://focus-changed";
export const CLOSE_REQUESTED_EVENT = "mirevo://close-requested";

export class CurrentWindow {
  /** The window's label, as the backend named it in its welcome. */
  async label(): Promise<string> {
    return (await hostConnection().ready).label;
  }

  show(): Promise<void> {
    return invokeHost<void>("plugin:window|show");
  }

  hide(): Promise<void> {
    return invokeHost<void>("plugin:window|hide");
  }

  setFocus(): Promise<void> {
    return invokeHost<void>("plugin:window|set_focus");
  }

  isFocused(): Promise<boolean> {
    return invokeHost<boolean>("plugin:window|is_focused");
  }

  startDragging(): Promise<void> {
    return invokeHost<void>("plugin:window|start_dragging");
  }

  /** Calls `handler` with true when the window gains the keyboard focus and false when it loses it. */
  onFocusChanged(handler: (focused: boolean) => void): Promise<UnlistenFn> {
    return Promise.resolve(hostConnection().listen<unknown>(FOCUS_CHANGED_EVENT, (e) => handler(e.payload === true)));
  }

  /** Calls `handler` when the user asks to close the window; the backend decides what happens to it. */
  onCloseRequested(handler: () => void): Promise<UnlistenFn> {
    return Promise.resolve(hostConnection().listen(CLOSE_REQUESTED_EVENT, () => handler()));
  }
}

const current = new CurrentWindow();

export function getCurrentWindow(): CurrentWindow {
  return current;
}
