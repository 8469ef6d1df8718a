// The main window's two states and the road between them: showing the signed
// in or signed out window, the profile gate every account passes once, and
// the signed-in flow that merges the settings with the account's copy, pushes
// the device state to the backend and starts the signed-in pages.

import type { ArgsOf, ResultOf } from "../../host/event";
import type { ProfileDetails, ProfileDetailsInput } from "./accountData";
import { mayTakeDictationApps, type AppSettings } from "../shared/definitions";
import { byId } from "../shared/dom";

export const PROFILE_TEXTS = {
  needName: "Please enter your first and last name.",
  needPhone: "Please enter your phone number.",
  saving: "Saving\u2026",
} as const;

/** The boot's state the flow reads and writes. */
export interface SessionState {
  signedIn: boolean;
  sessionExpired: boolean;
}

export interface FlowInvoke {
  (name: "set_autostart", args: ArgsOf<"set_autostart">): Promise<unknown>;
  (name: "set_app_disabled", args: ArgsOf<"set_app_disabled">): Promise<unknown>;
  (name: "set_pill_hidden", args: ArgsOf<"set_pill_hidden">): Promise<unknown>;
  (name: "set_exclusive_dictation", args: ArgsOf<"set_exclusive_dictation">): Promise<unknown>;
  (name: "set_dictation_app_disabled", args: ArgsOf<"set_dictation_app_disabled">): Promise<unknown>;
  (name: "list_dictation_apps", args?: ArgsOf<"list_dictation_apps">): Promise<ResultOf<"list_dictation_apps">>;
}

/** The rest of the main window, as the boot hands it in; each is named as its own module names it. */
export interface SignedInDeps {
  document: Document;
  state: SessionState;
  /** Resolved at the end of the boot. */
  bootReady: Promise<void>;
  /** The live settings object. */
  settings: AppSettings;
  invoke: FlowInvoke;
  reportFault(error: unknown, source: string, metadata?: unknown): void;
  log(line: string): void;

  loadAccountProfile(email: string): Promise<void>;
  /** Empties the Account page and puts the plan card, when present, into its signed-out state. */
  showSignedOut(): void;
  readProfileDetails(): Promise<ProfileDetails | null>;
  /** Null on success, else an error text. */
  saveProfileDetails(details: ProfileDetailsInput): Promise<string | null>;

  setSettingsOwner(owner: string | null): void;
  reloadSettingsInto(settings: AppSettings): Promise<void>;
  /**
   * The Settings draft refreshed from the live settings, the output mode
   * following `default_mode` when none was chosen for now, and the settings
   * controls and pickers redrawn, with a roster refresh started.
   */
  refreshAfterSettingsReload(): void;
  pushTrayMenu(): Promise<void>;
  pushKeyBindings(settings: AppSettings): Promise<void>;
  deviceSetupDone(): boolean;
  maybeShowGetStarted(): Promise<void>;
  applyPowerState(on: boolean): Promise<void>;
  refreshHelp(): void;
  refreshSettingsControls(): void;
  loadTrainingConsent(): Promise<void>;
  showGreeting(email: string): Promise<void>;
  loadHistory(): Promise<void>;
  loadDictionary(): Promise<void>;
  loadNewsFeed(): Promise<void>;
  connectEngine(): Promise<void>;
}

/** Windows voice typing: its switch is exclusive dictation, never a program of the list. */
export const BUILTIN_VOICE_TYPING = "windows-voice-typing";

export class SignedInFlow {
  private readonly deps: SignedInDeps;
  private profileWait: Promise<void> | null = null;
  private shownEmail: string | null = null;

  constructor(deps: SignedInDeps) {
    this.deps = deps;
  }

  showSignedIn(email: string | null): void {
    const d = this.deps;
    const gate = byId(this.deps.document, "authGate");
    const userRow = byId(this.deps.document, "userRow");
    this.shownEmail = email;
    if (email !== null) {
      if (gate) gate.style.display = "none";
      if (userRow) userRow.style.display = "";
      d.state.signedIn = true;
      d.state.sessionExpired = false;
      const line = byId(this.deps.document, "userEmail");
      if (line) line.textContent = email;
      this.fillAccountProfile(email);
    } else {
      if (gate) gate.style.display = "flex";
      if (userRow) userRow.style.display = "none";
      d.state.signedIn = false;
      d.showSignedOut();
    }
  }

  private fillAccountProfile(email: string): void {
    const d = this.deps;
    d.loadAccountProfile(email).catch((error: unknown) => d.reportFault(error, "desktop.accountProfile"));
  }

  /** Ends when the profile is complete, or cannot be read. */
  async requireCompleteProfile(): Promise<void> {
    const details = await this.deps.readProfileDetails();
    if (details === null || details.complete) return;
    // One gate at a time: a second sign-in waits on the same one.
    this.profileWait ??= this.openProfileGate(details).finally(() => {
      this.profileWait = null;
    });
    return this.profileWait;
  }

  private openProfileGate(details: ProfileDetails): Promise<void> {
    const gate = byId(this.deps.document, "completeGate");
    const first = byId(this.deps.document, "cpFirst");
    const last = byId(this.deps.document, "cpLast");
    const cc = byId(this.deps.document, "cpCc");
    const phone = byId(this.deps.document, "cpPhone");
    const submit = byId(this.deps.document, "cpSubmit");
    const msg = byId(this.deps.document, "cpMsg");
    // Without its markup the gate cannot be shown, and a window that blocks
    // for good is worse than letting the account in.
    if (!gate || !first || !last || !cc || !phone || !submit) return Promise.resolve();
    first.value = details.first_name ?? "";
    last.value = details.last_name ?? "";
    if (details.phone_country_code) cc.value = details.phone_country_code;
    phone.value = details.phone_number ?? "";
    const say = (text: string) => {
      if (msg) msg.textContent = text;
    };
    say("");
    gate.style.display = "flex";

    return new Promise<void>((resolve) => {
      let saving = false;
      const attempt = async () => {
        if (saving) return;
        if (first.value.trim() === "" || last.value.trim() === "") return say(PROFILE_TEXTS.needName);
        if (!/\d/.test(phone.value)) return say(PROFILE_TEXTS.needPhone);
        saving = true;
        submit.disabled = true;
        say(PROFILE_TEXTS.saving);
        const error = await this.deps.saveProfileDetails({
          first_name: first.value,
          last_name: last.value,
          phone_country_code: cc.value,
          phone_number: phone.value,
        });
        saving = false;
        submit.disabled = false;
        if (error !== null) return say(`Could not save: ${error}`);
        say("");
        gate.style.display = "none";
        // The save named the account: the Account page read it before.
        if (this.shownEmail !== null) this.fillAccountProfile(this.shownEmail);
        submit.removeEventListener("click", onClick);
        phone.removeEventListener("keydown", onKey);
        resolve();
      };
      const onClick = () => void attempt();
      const onKey = (e: Event) => {
        if ((e as KeyboardEvent).key === "Enter") void attempt();
      };
      submit.addEventListener("click", onClick);
      phone.addEventListener("keydown", onKey);
    });
  }

  /** Awaits one backend command; a failure is reported and the flow goes on. */
  private async apply(call: () => Promise<unknown>, source: string, metadata: unknown): Promise<void> {
    try {
      await call();
    } catch (error) {
      this.deps.reportFault(error, source, metadata);
    }
  }

  private background(run: () => Promise<void>, source: string): void {
    run().catch((error: unknown) => this.deps.reportFault(error, source));
  }

  /** The account's settings made the live ones and the page redrawn for them; nothing pushed to the backend. */
  private async takeSession(email: string): Promise<void> {
    const d = this.deps;
    d.setSettingsOwner(email);
    await d.reloadSettingsInto(d.settings);
    d.refreshAfterSettingsReload();
  }

  async onSignedIn(email: string): Promise<void> {
    const d = this.deps;
    const s = d.settings;
    this.showSignedIn(email);
    d.log(`signed in as ${email}`);
    await d.bootReady;
    await this.requireCompleteProfile();
    await this.takeSession(email);
    await d.pushTrayMenu();
    await d.pushKeyBindings(s);

    const autostart = { on: s.start_with_windows };
    await this.apply(() => d.invoke("set_autostart", autostart), "desktop.applyAutostart", autostart);
    if (s.app_disabled) {
      const off = { disabled: true };
      await this.apply(() => d.invoke("set_app_disabled", off), "desktop.applyAppDisabled", off);
    }
    const hidden = { hidden: s.hide_bubble };
    await this.apply(() => d.invoke("set_pill_hidden", hidden), "desktop.applyHideBubble", hidden);

    // Paused, the programs stay the user's: the power state pushed below gives back
    // what a sweep here would only have closed and relaunched.
    if (mayTakeDictationApps(s, d.deviceSetupDone())) {
      const exclusive = { on: s.exclusive_dictation };
      await this.apply(() => d.invoke("set_exclusive_dictation", exclusive), "desktop.applyExclusive", exclusive);
      await this.reconcileDictationApps(s.disabled_dictation_apps);
    } else if (!d.deviceSetupDone()) {
      this.background(() => d.maybeShowGetStarted(), "desktop.getStarted");
    }
    if (s.app_disabled) await d.applyPowerState(false);

    d.refreshHelp();
    d.refreshSettingsControls();
    await d.loadTrainingConsent();
    await d.showGreeting(email);
    this.background(() => d.loadHistory(), "desktop.historyRead");
    this.background(() => d.loadDictionary(), "desktop.dictionaryRead");
    this.background(() => d.loadNewsFeed(), "desktop.newsFeed");
    await d.connectEngine();
  }

  // Built-in entries keep their own switch (exclusive dictation, pushed just
  // before): a settings list that never names them must not turn them back on.
  private async reconcileDictationApps(wanted: readonly string[]): Promise<void> {
    const d = this.deps;
    let listed: ResultOf<"list_dictation_apps">;
    try {
      listed = await d.invoke("list_dictation_apps", {});
    } catch (error) {
      d.reportFault(error, "desktop.applyDisabledApps");
      return;
    }
    for (const app of listed) {
      if (app.builtin || app.id === BUILTIN_VOICE_TYPING) continue;
      const disabled = wanted.includes(app.id);
      if (app.disabled === disabled) continue;
      const args = { id: app.id, disabled };
      await this.apply(() => d.invoke("set_dictation_app_disabled", args), "desktop.applyDisabledApp", { id: app.id });
    }
  }
}
