// The saved session, once read, and what lands with it: the window shown
// signed in or out and the shield removed, the pill and the other programs
// for the account, the engine connected and the profile gate passed; then the
// account's copy of the settings merged, and the signed-in pages read.

import type { AppSettings } from "../shared/definitions";
import { settingsEqual } from "../settings/settingsStore";
import { attempt, background } from "./bootTasks";
import type { BootContext, BootParts, Report, SettingsPageContext } from "./bootTypes";
import { removeBootShield, type BootTimes } from "./bootWatch";
import { settingsChanged, type DevicePushes } from "./devicePushes";
import type { MadeBoot } from "./backendListening";

export interface SessionDeps {
  ctx: SettingsPageContext & Pick<BootContext, "refreshDraft" | "settingsPage">;
  parts: Pick<BootParts, "wireAccountPage" | "definePickers" | "showGreeting" | "loadHistory" | "loadDictionary" | "loadNewsFeed" | "maybeShowGetStarted">;
  pushes: Pick<DevicePushes, "showForAccount" | "pushChanged" | "maySweep" | "sweepDictationApps" | "deviceSetupDone">;
  times: BootTimes;
  /** A start slower than this to the session's read is reported. */
  slowBootMs: number;
  /** How many saves of the settings were asked for so far. */
  saves(): number;
  reportFault: Report;
}

function copyOf(settings: AppSettings): AppSettings {
  return JSON.parse(JSON.stringify(settings)) as AppSettings;
}

export class SessionRestore {
  private readonly deps: SessionDeps;

  constructor(deps: SessionDeps) {
    this.deps = deps;
  }

  /**
   * The saved session, once read (its token refresh may wait on the account
   * service): the window shown signed in or out and the shield removed; for
   * an account, the pill shown and the other programs closed from this
   * computer's copy, the engine connected, and the profile gate passed.
   * A link's sign-in that already landed keeps the window signed in.
   */
  async restore(session: Promise<string | null>, made: MadeBoot): Promise<string | null> {
    const { ctx, parts, times } = this.deps;
    const state = ctx.state;
    const email = await session;
    ctx.settingsStore.setSettingsOwner(email);
    state.signedIn = email !== null;
    state.sessionExpired = false;
    parts.wireAccountPage();
    made.account.showSignedIn(made.account.signedInEmail() ?? email);
    times.interactive();
    removeBootShield(ctx.document);
    if (times.interactiveMs > this.deps.slowBootMs) {
      this.deps.reportFault(new Error("slow boot"), "desktop.bootSlow", { settingsMs: times.settingsMs, interactiveMs: times.interactiveMs });
    }
    if (email !== null) {
      await this.deps.pushes.showForAccount(email);
      ctx.log(`signed in as ${email} (saved session)`);
    }
    background(this.deps.reportFault, () => made.engine.connectEngine(), "desktop.connectEngine");
    if (email !== null) await made.account.requireCompleteProfile();
    return email;
  }

  /**
   * The saved session's account copy merged with this computer's by the
   * settings' one load (the account's copy wins unless this computer holds a
   * change that never reached it). Signed out there is no account copy. The
   * merged settings are put in force and only what changed is pushed again;
   * a save asked for while the load ran is written after it and stays in
   * force.
   */
  async mergeAccountSettings(): Promise<void> {
    const { ctx, parts } = this.deps;
    const state = ctx.state;
    const savesBefore = this.deps.saves();
    const merged = (await ctx.settingsStore.loadSettings()).settings;
    if (this.deps.saves() !== savesBefore) return;
    const before = copyOf(state.settings);
    const modeBefore = ctx.outputMode?.currentOutputMode;
    Object.assign(state.settings, merged);
    const after = state.settings;
    if (settingsEqual(before, after)) return;
    ctx.refreshDraft();
    ctx.outputMode?.followDefault();
    ctx.settingsPage?.refreshSettingsControls();
    parts.definePickers(ctx);
    if (settingsChanged(before, after, "asr_model") || ctx.outputMode?.currentOutputMode !== modeBefore) {
      await attempt(this.deps.reportFault, () => ctx.pushTrayMenu(), "desktop.bootMenu");
      ctx.outputMode?.announcePillMode();
    }
    await this.deps.pushes.pushChanged(before, after);
  }

  /** The signed-in pages read for the account, and the other programs closed once more after the profile (or Get started offered). */
  async startAccountPages(email: string): Promise<void> {
    const { ctx, parts, pushes } = this.deps;
    const report = this.deps.reportFault;
    await (ctx.settingsPage?.loadTrainingConsent() ?? Promise.resolve());
    await parts.showGreeting(ctx, email);
    background(report, () => parts.loadHistory(), "desktop.loadHistory");
    background(report, () => parts.loadDictionary(), "desktop.loadDictionary");
    background(report, () => parts.loadNewsFeed(), "desktop.newsFeed");
    if (pushes.deviceSetupDone()) {
      if (pushes.maySweep(email)) await pushes.sweepDictationApps();
    } else {
      background(report, () => parts.maybeShowGetStarted(ctx), "desktop.getStarted");
    }
  }
}
