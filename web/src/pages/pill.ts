// The pill window's page: the real document, host and clock behind the page's logic.

import "../styles/base.css";
import "../styles/pill.css";
import { pageHost } from "../host/event";
import { PillPage } from "../pill/pillPage";
import { windowTimers } from "../timers";
import { markConnection } from "./connectionMark";

const page = new PillPage({
  document,
  host: pageHost("pill"),
  clock: windowTimers(() => performance.now()),
  pixelRatio: () => window.devicePixelRatio,
  pointerInside: () => document.documentElement.matches(":hover"),
});
page.start();

markConnection();

// The window keeps its physical size on a monitor of another scale: the
// drawing follows the new ratio.
function watchScale(): void {
  matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`).addEventListener(
    "change",
    () => {
      page.applyScale();
      watchScale();
    },
    { once: true },
  );
}
watchScale();
