import { installErrorHooks } from "../main/errors";
import { showHostStatus } from "./placeholder";

// First, so that nothing the page does afterwards fails unreported.
installErrorHooks();
// It shows its own failure on the page; nothing of it can reject.
void showHostStatus();
