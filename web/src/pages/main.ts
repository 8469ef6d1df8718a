import "../styles/main.css";
import { createBoot, runBoot } from "../main/boot";
import { pageBootDeps } from "../main/bootWiring";
import { installErrorHooks } from "../main/errors";
import { markConnection } from "./connectionMark";

// First, so that nothing the page does afterwards fails unreported.
installErrorHooks();
markConnection();
const deps = pageBootDeps();
void runBoot(createBoot(deps), deps);
