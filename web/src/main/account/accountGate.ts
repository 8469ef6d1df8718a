// The sign-in gate: e-mail sign-in and sign-up, the Google sign-in in the
// system browser with its hand-back over a mirevo: link, and the sign-out of
// this device. Everything it touches comes in through `GateDeps`, so the
// tests run it on a DOM of their own with a fake account service and backend.

import type { ArgsOf } from "../../host/event";
import {
  ACCOUNT_SERVICE_SLOW,
  OAUTH_STATE_KEY,
  desktopAuthUrl,
  isAccountServiceTimeout,
  isOAuthStateValid,
  newOAuthState,
  parseAuthDeepLink,
  parseOAuthState,
  OAUTH_STATE_TTL_MS,
  type AccountClient,
} from "./accountClient";
import { byId, type PageId } from "../shared/dom";

export const GATE_TEXTS = {
  notConfigured: "Supabase env missing from this build, live engine unavailable.",
  missingFields: "Enter your email and password.",
  shortPassword: "Use at least 8 characters for your password.",
  needTerms: "Please agree to the Terms & Conditions to continue.",
  signingIn: "Signing in\u2026",
  creating: "Creating account\u2026",
  confirmEmail: "Check your email to confirm, then sign in.",
  googleWaiting: "Finish signing in with Google in your browser\u2026",
  googleStartFailed: "Could not start Google sign-in. Try again, or use email.",
  handBackMismatch: "That Google sign-in did not match. Please try again.",
  handBackSigningIn: "Signing you in\u2026",
  handBackNoEmail: "Signed in, but could not read your account. Reopen the app.",
  handBackFailed: "Google sign-in could not be completed. Please try again.",
} as const;

export const MIN_PASSWORD_CHARS = 8;

export type GateMode = "signin" | "signup";

const MODE_TEXTS: Record<GateMode, { title: string; submit: string; toggleText: string; toggle: string }> = {
  signin: { title: "Sign in", submit: "Sign in", toggleText: "New here?", toggle: "Create an account" },
  signup: {
    title: "Create your account",
    submit: "Create account",
    toggleText: "Already have an account?",
    toggle: "Sign in",
  },
};

/** The backend commands the gate and the sign-out send. */
export interface GateInvoke {
  (name: "open_url", args: ArgsOf<"open_url">): Promise<unknown>;
  (name: "set_pill_hidden", args: ArgsOf<"set_pill_hidden">): Promise<unknown>;
  (name: "set_exclusive_dictation", args: ArgsOf<"set_exclusive_dictation">): Promise<unknown>;
  (name: "set_clipboard_hotkey", args: ArgsOf<"set_clipboard_hotkey">): Promise<unknown>;
  (name: "set_dictation_app_disabled", args: ArgsOf<"set_dictation_app_disabled">): Promise<unknown>;
}

/** What a sign-out resets in the rest of the page; the boot hands these in. */
export interface SignOutHooks {
  /** Disconnects and drops the speech-engine client. */
  dropEngine(): void;
  setSettingsOwner(owner: string | null): void;
  /** Forgets the text kept for paste-last. */
  forgetPasteLast(): void;
  /**
   * Empties what the pages hold of the account: History (its local rows
   * too), Archive, Dictionary, its messages on What's new, the clipboard
   * panel's dictations, the scratchpad and the output mode chosen for now.
   */
  forgetAccount(): void;
  /** The ids of the live settings' `disabled_dictation_apps`. */
  disabledDictationApps(): readonly string[];
  showSignedIn(email: string | null): void;
  /** Sets the training-consent note to its off text. */
  consentNoteOff(): void;
  clearOutOfTokens(): void;
  renderEngineBanner(): void;
}

export interface GateDeps {
  document: Document;
  account: Pick<
    AccountClient,
    | "configured"
    | "currentUserEmail"
    | "signInWithEmail"
    | "signUpWithEmail"
    | "signOutAccount"
    | "startGoogleSignIn"
    | "exchangeAuthCode"
  >;
  invoke: GateInvoke;
  /** Local storage; null when the browser refuses it. */
  storage: Storage | null;
  now(): number;
  /** Fills the array with cryptographically random bytes. */
  random?: (bytes: Uint8Array) => Uint8Array;
  reportFault(error: unknown, source: string, metadata?: unknown): void;
  log(line: string): void;
  portalOrigin: string;
  siteOrigin: string;
  /** The signed-in flow, run with the account's e-mail. */
  onSignedIn(email: string): Promise<void>;
  signOut: SignOutHooks;
}

function ignore(): void {
  // A failure here changes nothing the user could act on.
}

export class SignInGate {
  private mode: GateMode = "signin";
  private lastDeepLink: string | null = null;
  private busy = false;
  private readonly deps: GateDeps;

  constructor(deps: GateDeps) {
    this.deps = deps;
  }

  private message(text: string): void {
    const line = byId(this.deps.document, "gateMsg");
    if (line) line.textContent = text;
  }

  private storedState(): string | null {
    try {
      return this.deps.storage?.getItem(OAUTH_STATE_KEY) ?? null;
    } catch {
      return null;
    }
  }

  private forgetState(): void {
    try {
      this.deps.storage?.removeItem(OAUTH_STATE_KEY);
    } catch {
      ignore();
    }
  }

  /** Wires the gate's controls; `version` fills the line under the card. */
  wire(version: Promise<string>): void {
    const d = this.deps;
    byId(this.deps.document, "gateSubmit")?.addEventListener("click", () => void this.submit());
    byId(this.deps.document, "gatePassword")?.addEventListener("keydown", (e) => {
      if (e.key === "Enter") void this.submit();
    });
    byId(this.deps.document, "gateToggle")?.addEventListener("click", (e) => {
      e.preventDefault();
      this.setMode(this.mode === "signin" ? "signup" : "signin");
    });
    byId(this.deps.document, "gateGoogle")?.addEventListener("click", () => void this.beginGoogleSignIn());
    // The password's show/hide is the page's early script (earlyPage.ts):
    // it works before this module has loaded.
    this.linkTo("gateForgot", () => `${d.portalOrigin}/forgot-password`, "desktop.openForgotPassword");
    this.linkTo("gateTermsLink", () => `${d.siteOrigin}/terms`, "desktop.openTerms");
    this.setMode("signin");
    if (!d.account.configured()) this.message(GATE_TEXTS.notConfigured);
    version.then(
      (v) => {
        const line = byId(this.deps.document, "gateVersion");
        if (line) line.textContent = `Mirevo v${v}`;
      },
      () => undefined,
    );
  }

  private linkTo(id: PageId, url: () => string, source: string): void {
    byId(this.deps.document, id)?.addEventListener("click", (e) => {
      e.preventDefault();
      const args = { url: url() };
      this.deps.invoke("open_url", args).catch((error: unknown) => this.deps.reportFault(error, source, args));
    });
  }

  currentMode(): GateMode {
    return this.mode;
  }

  setMode(mode: GateMode): void {
    this.mode = mode;
    const texts = MODE_TEXTS[mode];
    const set = (id: PageId, text: string) => {
      const node = byId(this.deps.document, id);
      if (node) node.textContent = text;
    };
    set("gateTitle", texts.title);
    set("gateSubmit", texts.submit);
    set("gateToggleText", texts.toggleText);
    set("gateToggle", texts.toggle);
    const terms = byId(this.deps.document, "gateTerms");
    if (terms) terms.style.display = mode === "signup" ? "flex" : "none";
    const forgot = byId(this.deps.document, "gateForgotRow");
    if (forgot) forgot.style.display = mode === "signin" ? "" : "none";
    if (mode === "signin") {
      const box = byId(this.deps.document, "gateTermsChk");
      if (box) box.checked = false;
    }
    this.message("");
  }

  /** Sign-in mode with both fields empty and the focus in the e-mail field ("Switch account"). */
  resetForSwitch(): void {
    this.setMode("signin");
    const email = byId(this.deps.document, "gateEmail");
    const password = byId(this.deps.document, "gatePassword");
    if (email) email.value = "";
    if (password) password.value = "";
    email?.focus();
  }

  private termsAccepted(): boolean {
    return byId(this.deps.document, "gateTermsChk")?.checked === true;
  }

  private setBusy(busy: boolean): void {
    this.busy = busy;
    const button = byId(this.deps.document, "gateSubmit");
    if (button) button.disabled = busy;
  }

  async submit(): Promise<void> {
    if (this.busy) return;
    const email = (byId(this.deps.document, "gateEmail")?.value ?? "").trim();
    const password = byId(this.deps.document, "gatePassword")?.value ?? "";
    const signup = this.mode === "signup";
    if (email === "" || password === "") return this.message(GATE_TEXTS.missingFields);
    if (signup && password.length < MIN_PASSWORD_CHARS) return this.message(GATE_TEXTS.shortPassword);
    if (signup && !this.termsAccepted()) return this.message(GATE_TEXTS.needTerms);
    this.message(signup ? GATE_TEXTS.creating : GATE_TEXTS.signingIn);
    this.setBusy(true);
    let signedInAs: string | null = null;
    try {
      if (signup) {
        const { needsConfirmation } = await this.deps.account.signUpWithEmail(email, password);
        if (needsConfirmation) {
          this.setMode("signin");
          this.message(GATE_TEXTS.confirmEmail);
        } else {
          // Cleared as after a sign-in: the gate shows this line again at sign-out.
          signedInAs = email;
          this.message("");
        }
      } else {
        signedInAs = await this.deps.account.signInWithEmail(email, password);
        this.message("");
      }
    } catch (error) {
      // The service's own words: a wrong password is no fault of ours.
      this.message(error instanceof Error ? error.message : String(error));
    } finally {
      this.setBusy(false);
    }
    if (signedInAs !== null) await this.deps.onSignedIn(signedInAs);
  }

  async beginGoogleSignIn(): Promise<void> {
    const d = this.deps;
    if (this.mode === "signup" && !this.termsAccepted()) return this.message(GATE_TEXTS.needTerms);
    const state = newOAuthState(d.random);
    try {
      d.storage?.setItem(OAUTH_STATE_KEY, JSON.stringify({ state, createdAt: d.now() }));
    } catch {
      // The hand-back will not match; the user is told then.
    }
    try {
      const authorizeUrl = await d.account.startGoogleSignIn(`${d.portalOrigin}/auth/callback`);
      await d.invoke("open_url", { url: desktopAuthUrl(d.portalOrigin, authorizeUrl, state) });
      this.message(GATE_TEXTS.googleWaiting);
    } catch (error) {
      this.message(GATE_TEXTS.googleStartFailed);
      d.reportFault(error, "desktop.googleStart");
    }
  }

  /** `signedIn` is what the account's e-mail is handed to; the signed-in flow unless told otherwise. */
  async handleAuthDeepLink(url: string, signedIn: (email: string) => Promise<void> = (email) => this.deps.onSignedIn(email)): Promise<void> {
    const d = this.deps;
    const link = parseAuthDeepLink(url);
    if (!link || url === this.lastDeepLink) return;
    this.lastDeepLink = url;
    const saved = parseOAuthState(this.storedState());
    const now = d.now();
    const valid = isOAuthStateValid(saved, link.state, now);
    // A link that names another state leaves a live sign-in alone: anything
    // may open a mirevo: link, and it must not cancel the one under way.
    if (valid || saved === null || now - saved.createdAt > OAUTH_STATE_TTL_MS) this.forgetState();
    if (!valid) return this.message(GATE_TEXTS.handBackMismatch);
    this.message(GATE_TEXTS.handBackSigningIn);
    this.setBusy(true);
    let email: string | null;
    try {
      email = (await d.account.exchangeAuthCode(link.code)) ?? (await d.account.currentUserEmail());
    } catch (error) {
      this.message(isAccountServiceTimeout(error) ? ACCOUNT_SERVICE_SLOW : GATE_TEXTS.handBackFailed);
      const name = error instanceof Error ? error.name : "unknown";
      d.reportFault(new Error(`oauth exchange failed: ${name}`), "desktop.googleExchange");
      return;
    } finally {
      this.setBusy(false);
    }
    if (email === null) return this.message(GATE_TEXTS.handBackNoEmail);
    this.message("");
    await signedIn(email);
  }

  async signOutDevice(): Promise<void> {
    const d = this.deps;
    const hooks = d.signOut;
    try {
      await d.account.signOutAccount();
    } catch (error) {
      d.reportFault(error, "desktop.signOut");
    }
    hooks.dropEngine();
    hooks.setSettingsOwner(null);
    hooks.forgetPasteLast();
    const send = <A>(call: () => Promise<unknown>, source: string, args: A) => {
      call().catch((error: unknown) => d.reportFault(error, source, args));
    };
    const hide = { hidden: true };
    send(() => d.invoke("set_pill_hidden", hide), "desktop.applyHideBubble", hide);
    const exclusive = { on: false };
    send(() => d.invoke("set_exclusive_dictation", exclusive), "desktop.applyExclusive", exclusive);
    const clipboard = { on: false };
    send(() => d.invoke("set_clipboard_hotkey", clipboard), "desktop.applyClipboardHotkey", clipboard);
    for (const id of hooks.disabledDictationApps()) {
      const app = { id, disabled: false };
      send(() => d.invoke("set_dictation_app_disabled", app), "desktop.applyDisabledApp", app);
    }
    hooks.showSignedIn(null);
    // The Parts' sign-out resets the settings' owner but not the pages: the
    // next account would see this one's dictations and act on them.
    hooks.forgetAccount();
    hooks.consentNoteOff();
    hooks.clearOutOfTokens();
    d.log("signed out");
    hooks.renderEngineBanner();
  }
}
