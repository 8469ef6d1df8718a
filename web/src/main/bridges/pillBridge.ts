// The main page's side of the pill: the pill draws what it is told and sends
// the user's clicks back as page events; this answers them. Only the pill
// window may send these events (the contract's senders, enforced by the
// backend), so a page that is not the pill cannot press its buttons.

import type { PageHost, UnlistenFn } from "../../host/event";
import { ignore } from "../settings/outputMode";

/** What the pill's buttons reach of the dictation controller. */
export interface PillDictation {
  onTogglePress(): Promise<void>;
}

/** What the pill's update dot reaches of the update flow. */
export interface PillUpdates {
  readyUpdate(): { version: string } | null;
  installUpdate(): Promise<void>;
  /** Calls the listener after every change of the flow; answers its removal. */
  onUpdateChange(listener: () => void): () => void;
}

export interface PillBridgeDeps {
  host: Pick<PageHost<"main">, "invoke" | "listen" | "emit">;
  output: { announcePillMode(): void; setCurrentOutput(modeId: string): Promise<void> };
  dictation: PillDictation;
  updates: PillUpdates;
  /** Stamps the activity clock the update flow reads. */
  touchActivity(): void;
  /** Shows the Settings page of the main window. */
  openSettings(): void;
  reportFault(error: unknown, source: string, metadata?: Record<string, unknown>): void;
}

export class PillBridge {
  readonly #deps: PillBridgeDeps;

  constructor(deps: PillBridgeDeps) {
    this.#deps = deps;
  }

  /** The pill's own buttons: ready, the microphone, a mode row, "Open settings". */
  async listenControls(): Promise<UnlistenFn[]> {
    const { host, output } = this.#deps;
    return [
      await host.listen("pill-ready", () => output.announcePillMode()),
      await host.listen("pill-dictate-toggle", () => this.#toggle()),
      await host.listen("pill-set-mode", (e) => {
        if (typeof e.payload === "string") void output.setCurrentOutput(e.payload);
      }),
      await host.listen("pill-open-settings", () => void this.#openSettings()),
    ];
  }

  /**
   * The update dot: the pill hears of every change of the update flow and
   * once now, then answers its own questions and installs on its click.
   */
  async listenUpdates(): Promise<UnlistenFn[]> {
    const { host, updates } = this.#deps;
    const unsubscribe = updates.onUpdateChange(() => this.sendUpdate());
    this.sendUpdate();
    return [
      unsubscribe,
      await host.listen("pill-update-request", () => this.sendUpdate()),
      await host.listen("pill-install-update", () => void this.#install()),
    ];
  }

  sendUpdate(): void {
    const ready = this.#deps.updates.readyUpdate();
    ignore(this.#deps.host.emit("pill-update", { available: ready !== null, version: ready?.version ?? "" }));
  }

  #toggle(): void {
    this.#deps.touchActivity();
    // The controller settles every dictation itself; what could still escape
    // is a fault of its own.
    this.#deps.dictation.onTogglePress().catch((error: unknown) => this.#deps.reportFault(error, "desktop.dictationStart"));
  }

  async #openSettings(): Promise<void> {
    try {
      await this.#deps.host.invoke("show_main_on_pill_monitor");
    } catch (error) {
      this.#deps.reportFault(error, "desktop.pillOpenSettings");
    }
    try {
      this.#deps.openSettings();
    } catch (error) {
      this.#deps.reportFault(error, "desktop.pillOpenSettings");
    }
  }

  async #install(): Promise<void> {
    try {
      await this.#deps.updates.installUpdate();
    } catch (error) {
      this.#deps.reportFault(error, "desktop.pillInstallUpdate");
    }
  }
}
