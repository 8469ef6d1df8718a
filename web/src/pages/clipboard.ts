import { showHostStatus } from "./placeholder";

void showHostStatus();
