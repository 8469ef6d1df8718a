// Marks the page's body with the window it is connected as (`data-label`)
// and whether it reached the backend (`data-host`: "ready" or "failed"), as
// every page does once its connection is welcomed; the page tests wait for it.

import { getCurrentWindow } from "../host/window";

export function markConnection(): void {
  getCurrentWindow()
    .label()
    .then(
      (label) => {
        document.body.dataset["label"] = label;
        document.body.dataset["host"] = "ready";
      },
      () => {
        document.body.dataset["host"] = "failed";
      },
    );
}
