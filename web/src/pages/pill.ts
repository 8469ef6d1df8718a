// The pill window's page: the real document, host and clock behind the page's logic.

import "../styles/base.css";
import "../styles/pill.css";
import { invoke, listen, pageEvents } from "../host/event";
import { PillPage } from "../pill/pillPage";
import { markConnection } from "./connectionMark";

const pill = pageEvents("pill");
const page = new PillPage({
  document,
  host: { invoke, listen, emit: pill.emit.bind(pill) },
  clock: {
    now: () => performance.now(),
    setTimeout: (run, ms) => window.setTimeout(run, ms),
    clearTimeout: (handle) => window.clearTimeout(handle as number),
  },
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
