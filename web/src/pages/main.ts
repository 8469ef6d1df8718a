import { installErrorHooks } from "../main/errors";
import { showHostStatus } from "./placeholder";

// First, so that nothing the page does afterwards fails unreported.
installErrorHooks();
void showHostStatus();
