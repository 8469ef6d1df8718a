import "../styles/main.css";
import { installErrorHooks, reportFault } from "../main/errors";
import { wireNavigation } from "../main/navigation";
import { startAccountPart } from "./mainAccount";
import { showHostStatus } from "./placeholder";

// First, so that nothing the page does afterwards fails unreported.
installErrorHooks();
// The pages' refreshes join as their modules are wired.
wireNavigation(document, {});
// It shows its own failure on the page; nothing of it can reject.
void showHostStatus();
startAccountPart().catch((error: unknown) => reportFault(error, "desktop.boot"));
