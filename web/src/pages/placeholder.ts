// What the pages show until their own issues fill them: the window is
// connected to the backend when it shows the application version.

import { getVersion } from "../host/app";
import { getCurrentWindow } from "../host/window";

export async function showHostStatus(): Promise<void> {
  // The main window shows it in its version line, the others in their status line.
  const status = document.getElementById("sideVersion") ?? document.getElementById("hostStatus");
  try {
    const [version, label] = await Promise.all([getVersion(), getCurrentWindow().label()]);
    document.body.dataset["label"] = label;
    document.body.dataset["host"] = "ready";
    if (status) status.textContent = `Mirevo ${version}`;
  } catch (error) {
    document.body.dataset["host"] = "failed";
    if (status) status.textContent = String(error);
  }
}
