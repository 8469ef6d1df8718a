// The account part of the main window put together: the sign-in gate,
// the signed-in flow and the page wired to each other, and a saved session
// restored. The gates and the Account page are the window's own markup
// (index.html); the modules find them by id. The boot hands in the rest of
// the window it talks to.

import type { PageHost } from "../../host/event";
import { type AccountClient } from "./accountClient";
import { SignInGate, type SignOutHooks } from "./accountGate";
import { AccountPage, type AccountPageData } from "./accountPage";
import { SignedInFlow, type SignedInDeps } from "./signedInFlow";

/** The account-service data the account part reads and writes. */
export type AccountData = AccountPageData & Pick<SignedInDeps, "readProfileDetails" | "saveProfileDetails">;

/** What the boot hands in: the signed-in flow's other modules and the sign-out's resets. */
export type AccountBootHooks = Omit<
  SignedInDeps,
  "document" | "invoke" | "reportFault" | "log" | "loadAccountProfile" | "showSignedOut" | keyof AccountData
> &
  Omit<SignOutHooks, "showSignedIn" | "setSettingsOwner">;

export interface AccountMountOptions {
  document: Document;
  host: Pick<PageHost<"main">, "invoke">;
  account: AccountClient;
  data: AccountData;
  boot: AccountBootHooks;
  storage: Storage | null;
  now: () => number;
  reportFault: (error: unknown, source: string, metadata?: unknown) => void;
  log: (line: string) => void;
  portalOrigin: string;
  siteOrigin: string;
  version: Promise<string>;
  locale?: string;
}

export interface AccountPart {
  gate: SignInGate;
  flow: SignedInFlow;
  page: AccountPage;
  /** The e-mail of the account the window shows as signed in, or null. */
  signedInEmail(): string | null;
  /** Switches the window to the signed-in state of `email`, or to the signed-out one. */
  showSignedIn(email: string | null): void;
  /** The e-mail of the session the client restored, or null; the window is switched to match. */
  restoreSession(): Promise<string | null>;
}

export function mountAccount(o: AccountMountOptions): AccountPart {
  const doc = o.document;

  const invoke = o.host.invoke;
  let signedInEmail: string | null = null;
  // Late-bound: the three call each other.
  let flow: SignedInFlow | null = null;
  let gate: SignInGate | null = null;

  const page = new AccountPage({
    document: doc,
    data: o.data,
    invoke,
    reportFault: o.reportFault,
    portalOrigin: o.portalOrigin,
    signedInEmail: () => signedInEmail,
    showGreeting: (email) => o.boot.showGreeting(email),
    signOutDevice: () => gate?.signOutDevice() ?? Promise.resolve(),
    resetSignInForSwitch: () => gate?.resetForSwitch(),
    ...(o.locale !== undefined ? { locale: o.locale } : {}),
  });

  flow = new SignedInFlow({
    ...o.boot,
    document: doc,
    invoke,
    reportFault: o.reportFault,
    log: o.log,
    readProfileDetails: () => o.data.readProfileDetails(),
    saveProfileDetails: (details) => o.data.saveProfileDetails(details),
    loadAccountProfile: (email) => page.loadAccountProfile(email),
    showSignedOut: () => page.showSignedOut(),
  });
  const signedFlow = flow;

  const showSignedIn = (email: string | null) => {
    signedInEmail = email;
    signedFlow.showSignedIn(email);
  };

  gate = new SignInGate({
    document: doc,
    account: o.account,
    invoke,
    storage: o.storage,
    now: o.now,
    reportFault: o.reportFault,
    log: o.log,
    portalOrigin: o.portalOrigin,
    siteOrigin: o.siteOrigin,
    onSignedIn: (email) => {
      signedInEmail = email;
      return signedFlow.onSignedIn(email);
    },
    signOut: { ...o.boot, showSignedIn, setSettingsOwner: (owner) => o.boot.setSettingsOwner(owner) },
  });
  const signInGate = gate;
  signInGate.wire(o.version);
  page.wire();

  return {
    gate: signInGate,
    flow: signedFlow,
    page,
    signedInEmail: () => signedInEmail,
    showSignedIn,
    async restoreSession() {
      const email = await o.account.currentUserEmail();
      showSignedIn(email);
      return email;
    },
  };
}
