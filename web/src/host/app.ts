import { invokeHost } from "./core";

/** The application version text. */
export function getVersion(): Promise<string> {
  return invokeHost<string>("plugin:app|version");
}
