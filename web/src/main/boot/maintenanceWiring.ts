// The update flow, the Diagnostics page, the first-run self-check and the
// Transcriptions page as the running main page has them: the host's updater,
// process restart and page-side HTTP, the browser's devices, networking and
// clipboard, the account service and the boot's live state. The modules
// themselves take all of this injected; here it is handed to them.

import { buildSettings } from "../../build-settings";
import { getVersion } from "../../host/app";
import { fetch as hostFetch } from "../../host/http";
import { relaunch } from "../../host/process";
import { check as checkForUpdate } from "../../host/updater";
import { accountClient, accountServiceClient } from "../account/accountClient";
import type { BootUpdateFlow, DiagnosticsContext, PageCallbacks, SelfCheckInput, SelfCheckOutcome, TranscriptionContext, UpdateFlowContext } from "./bootTypes";
import type { DiagCallbacks } from "../maintenance/diagDeps";
import { browserDiagPlatform, startDiagnostics } from "../maintenance/diagnostics";
import { onlineProbeUrl } from "../maintenance/diagNetChecks";
import { sendUserReport, toError } from "../shared/errors";
import { portalOrigin } from "../account/portal";
import { firstRunSelfCheck } from "../maintenance/selfCheck";
import { TranscriptionPortal, xhrPutFile } from "../maintenance/transcriptionPortal";
import { probeDurationWith } from "../maintenance/transcriptionIntake";
import { TranscriptionsPage } from "../maintenance/transcriptions";
import { byId } from "../shared/dom";
import type { StatusUi } from "../shared/statusUi";
import { UpdateFlow } from "../maintenance/updateFlow";

/** The update flow over the host's updater, with the chip of the main window. */
export function pageUpdateFlow(ctx: UpdateFlowContext): BootUpdateFlow {
  const doc = ctx.document;
  const [chip, message, install, later] = [byId(doc, "updateChip"), byId(doc, "updateChipMsg"), byId(doc, "updateChipInstall"), byId(doc, "updateChipLater")];
  const flow = new UpdateFlow({
    check: () => checkForUpdate(),
    restart: () => relaunch(),
    chip: chip && message && install && later ? { chip, message, install, later } : null,
    setTimeout: (run, ms) => ctx.clock.setTimeout(run, ms),
    clearTimeout: (handle) => ctx.clock.clearTimeout(handle),
    now: () => ctx.clock.now(),
    log: ctx.log,
    reportFault: ctx.reportFault,
  });
  return {
    start: (hooks) => flow.startUpdateFlow(hooks),
    readyUpdate: () => flow.readyUpdate(),
    onUpdateChange: (listener) => flow.onUpdateChange(listener),
    installUpdate: () => flow.installUpdate(),
    dismissUpdate: () => flow.dismissUpdate(),
    checkForUpdateNow: () => flow.checkForUpdateNow(),
  };
}

/** The Diagnostics page with the boot's callbacks and what it needs besides them. */
export function startDiagnosticsPage(ctx: DiagnosticsContext, callbacks: PageCallbacks, status: Pick<StatusUi, "entitlementBlockText">): void {
  const controller = () => {
    if (!ctx.controller) throw new Error("Mirevo is still starting. Try again in a moment.");
    return ctx.controller;
  };
  const flow = callbacks.updateFlow;
  const diagCallbacks: DiagCallbacks = {
    getSettings: () => callbacks.getSettings(),
    engineWsUrl: () => callbacks.engineWsUrl(),
    isEngineConnected: () => callbacks.isEngineConnected(),
    entitlementBlocked: () => status.entitlementBlockText(),
    log: (line) => callbacks.log(line),
    appVersion: () => callbacks.appVersion,
    checkForUpdate: async () => {
      const found = await checkForUpdate();
      return found ? { available: true, version: found.version } : { available: false };
    },
    pendingUpdate: () => flow.readyUpdate(),
    installUpdate: () => void flow.installUpdate(),
    sayWordStart: () => controller().startSayWord(),
    sayWordFinish: () => controller().finishSayWord(),
    testPaste: () => callbacks.testPaste(),
    reconnect: () => void callbacks.reconnect(),
    reRegisterHotkey: () => void callbacks.reRegisterHotkey().catch((error: unknown) => ctx.reportFault(error, "desktop.diag.rebind")),
    openMicPicker: () => callbacks.openMicPicker(),
    requestMicPermission: () => callbacks.requestMicPermission(),
  };
  startDiagnostics({
    document: ctx.document,
    callbacks: diagCallbacks,
    platform: browserDiagPlatform(window),
    onlineProbeUrl,
    reportFault: ctx.reportFault,
    sendUserReport,
    account: {
      signedIn: async () => (await accountClient().currentUserEmail()) !== null,
      planRows: async () => {
        const client = accountServiceClient();
        if (!client) throw new Error("the account service is not configured");
        const answer: { data: unknown; error: unknown } = await client.rpc("my_plan_summary");
        if (answer.error) throw toError(answer.error);
        return answer.data;
      },
    },
  });
}

/** The first-run checks over what the boot read, then the report of their failures. */
export function runFirstRunSelfCheck(input: SelfCheckInput): Promise<SelfCheckOutcome> {
  return firstRunSelfCheck(
    {
      registeredKeys: () => Promise.resolve(input.registeredKeys),
      wantedKeys: input.wantedKeys,
      serverOrigin: input.serverOrigin ?? "",
      micDeviceCount: () => Promise.resolve(input.micDeviceCount),
      autostartEnabled: () => Promise.resolve(input.autostartEnabled),
      autostartWanted: input.autostartWanted,
    },
    { net: browserDiagPlatform(window), appVersion: () => getVersion() },
  );
}

/** The Transcriptions page: made once the settings are loaded, drawn each time it is opened. */
export function fileTranscriptionPart() {
  let page: TranscriptionsPage | null = null;
  return {
    start(ctx: TranscriptionContext): void {
      const account = accountClient();
      const origin = portalOrigin(buildSettings.NEXT_PUBLIC_PORTAL_URL);
      page = new TranscriptionsPage({
        document: ctx.document,
        portal: new TranscriptionPortal({
          origin,
          fetch: (url, init) => hostFetch(url, init),
          accessToken: () => account.currentAccessToken(),
          putFile: xhrPutFile(),
          report: ctx.reportFault,
        }),
        probeDuration: probeDurationWith(ctx.document, URL),
        copyText: async (text) => navigator.clipboard.writeText(text),
        openPlan: async () => {
          await ctx.host.invoke("open_url", { url: `${origin}/plan` });
        },
        setTimeout: (run, ms) => ctx.clock.setTimeout(run, ms),
        clearTimeout: (handle) => ctx.clock.clearTimeout(handle),
        now: () => ctx.clock.now(),
        reportFault: ctx.reportFault,
      });
      page.initTranscriptions(ctx.state.settings);
    },
    /** The page's refresh when it is opened; nothing before the settings are loaded. */
    show(): Promise<void> {
      return page?.showTranscriptions() ?? Promise.resolve();
    },
  };
}
