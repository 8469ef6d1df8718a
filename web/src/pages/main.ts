import "../styles/main.css";
import { Boot, runBoot } from "../main/boot/boot";
import { pageBootDeps } from "../main/boot/bootWiring";
import { installErrorHooks } from "../main/shared/errors";
import { markConnection } from "./connectionMark";

// First, so that nothing the page does afterwards fails unreported.
installErrorHooks();
markConnection();
const deps = pageBootDeps();
void runBoot(new Boot(deps), deps);
