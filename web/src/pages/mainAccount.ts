// The account part of the main page on the real host, account service and
// portal: the sign-in gate over the window, the Account page, the hand-back
// from the browser and a restored session. Until the main window's boot
// takes it over, the modules the signed-in flow would drive next (settings
// sync, engine, history and the other pages) are not on this page yet, and
// their steps do nothing here.

import { buildSettings } from "../build-settings";
import { getVersion } from "../host/app";
import { fetch as hostFetch } from "../host/http";
import { invoke, listen } from "../host/event";
import { accountClient, accountServiceClient, siteOrigin } from "../main/accountClient";
import { createAccountData } from "../main/accountData";
import { mountAccount, type AccountPart } from "../main/accountWiring";
import { normalizeSettings } from "../main/definitions";
import { reportFault } from "../main/errors";
import { createPortal, portalOrigin } from "../main/portal";
import { ui } from "../main/ui";

function localStore(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

async function deviceSettings() {
  try {
    const text = await invoke("load_settings");
    return normalizeSettings(text === null ? undefined : JSON.parse(text));
  } catch {
    return normalizeSettings();
  }
}

export async function startAccountPart(): Promise<AccountPart> {
  const account = accountClient();
  const portal = createPortal({
    origin: buildSettings.NEXT_PUBLIC_PORTAL_URL,
    fetch: (url, init) => hostFetch(url, init),
    accessToken: () => account.currentAccessToken(),
    report: reportFault,
  });
  const data = createAccountData({ client: accountServiceClient(), report: reportFault, portal });
  const settings = await deviceSettings();
  let releaseBoot = (): void => undefined;
  const bootReady = new Promise<void>((resolve) => (releaseBoot = resolve));
  const nothing = (): Promise<void> => Promise.resolve();

  const part = mountAccount({
    document,
    host: { invoke, listen },
    account,
    data,
    storage: localStore(),
    now: () => Date.now(),
    reportFault,
    log: (line) => ui.log(line),
    portalOrigin: portalOrigin(buildSettings.NEXT_PUBLIC_PORTAL_URL),
    siteOrigin: siteOrigin(),
    version: getVersion(),
    boot: {
      state: { signedIn: false, sessionExpired: false },
      bootReady,
      settings,
      setSettingsOwner: () => undefined,
      reloadSettingsInto: nothing,
      refreshAfterSettingsReload: () => undefined,
      pushTrayMenu: nothing,
      pushKeyBindings: nothing,
      // Get started is not on this page: no device is swept of its other
      // dictation programs before the user has seen it.
      deviceSetupDone: () => false,
      maybeShowGetStarted: nothing,
      applyPowerState: nothing,
      refreshHelp: () => undefined,
      refreshSettingsControls: () => undefined,
      loadTrainingConsent: nothing,
      showGreeting: nothing,
      loadHistory: nothing,
      loadDictionary: nothing,
      loadNewsFeed: nothing,
      connectEngine: nothing,
      dropEngine: () => undefined,
      forgetPasteLast: () => undefined,
      disabledDictationApps: () => settings.disabled_dictation_apps,
      consentNoteOff: () => undefined,
      clearOutOfTokens: () => ui.setEntitlementBlock(null),
      renderEngineBanner: () => undefined,
    },
  });

  const email = await part.restoreSession();
  if (email !== null) {
    ui.log(`signed in as ${email} (saved session)`);
    await part.flow.requireCompleteProfile();
  }
  // Not awaited: a hand-back at launch signs in only once the boot is done.
  part.listenForHandBacks().catch((error: unknown) => reportFault(error, "desktop.launchUrl"));
  releaseBoot();
  document.body.dataset["account"] = "ready";
  return part;
}
