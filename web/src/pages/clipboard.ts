import { showHostStatus } from "./placeholder";

// It shows its own failure on the page; nothing of it can reject.
void showHostStatus();
