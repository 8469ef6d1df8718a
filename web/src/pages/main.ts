import { installErrorHooks, reportFault } from "../main/errors";
import { startAccountPart } from "./mainAccount";
import { showHostStatus } from "./placeholder";

// First, so that nothing the page does afterwards fails unreported.
installErrorHooks();
// It shows its own failure on the page; nothing of it can reject.
void showHostStatus();
startAccountPart().catch((error: unknown) => reportFault(error, "desktop.boot"));
