// History, Archive, Dictionary, the first-use steps, the scratchpad, Help,
// What's new and Insights made over the running page's services: the account
// data and the portal, the saved recordings, the backend, the clock and the
// browser's clipboard and audio. The boot calls what this gives by the names
// the pages use.

import type { DictationRecord } from "../../generated/contract";
import type { AccountData } from "../account/accountData";
import type { AppSettings } from "../shared/definitions";
import type { ErrorReport } from "../shared/errors";
import { Help } from "../help/help";
import type { HelpPageKey } from "../help/helpTopics";
import { HistoryCard } from "../history/history";
import { ArchivePage } from "../history/historyArchive";
import type { ListPageEnv } from "../history/historyRow";
import { DictionaryPage } from "../history/dictionary";
import { Insights } from "../help/insights";
import { currentPage, type PageRefreshers } from "../shared/navigation";
import { News } from "../help/news";
import type { UpdateOffer } from "../help/newsRules";
import { Onboarding } from "../settings/onboarding";
import type { PendingRecordingStore } from "../dictation/pendingRecordings";
import type { Portal, Report } from "../account/portal";
import { ScratchpadPage } from "../history/scratchpad";

export interface ListPagesServices {
  document: Document;
  data: AccountData;
  portal: Portal;
  recordings: Pick<
    PendingRecordingStore,
    "listRecordingInfo" | "recordingAudioUrl" | "updateRecording" | "removeRecording" | "retryPendingRecordings"
  >;
  currentUserEmail: () => Promise<string | null>;
  emitRecorded: (record: DictationRecord) => Promise<void>;
  setTaskbarBadge: (count: number) => Promise<unknown>;
  storage: () => Pick<Storage, "getItem" | "setItem"> | null;
  log: (line: string) => void;
  report: Report;
  setTimeout: (run: () => void, ms: number) => unknown;
  now: () => number;
  /** The update flow, once the boot has made it. */
  updates: () => UpdateSource | null;
  appVersion: () => Promise<string>;
  sendUserReport: (text: string, metadata: Record<string, string>) => boolean;
  onReportDelivered: (listener: (report: ErrorReport) => void) => void;
}

/** What What's new uses of the update flow; a flow without a dismissal or a check offers neither. */
export interface UpdateSource {
  readyUpdate: () => UpdateOffer | null;
  installUpdate: () => unknown;
  onUpdateChange: (listener: () => void) => unknown;
  dismissUpdate?: () => unknown;
  checkForUpdateNow?: () => unknown;
}

/** What the Help page is started with, once the engine and the controller exist. */
export interface HelpCallbacks {
  getSettings: () => AppSettings;
  isEngineConnected: () => boolean;
  openTab: (name: string) => void;
  runCheckup: () => void;
  reconnect: () => unknown;
  requestMicPermission: () => void;
}

// The parts' types, as their modules make them.

/** A storage that forgets, for a page whose local storage cannot be reached. */
function storageOf(services: ListPagesServices): Pick<Storage, "getItem" | "setItem"> {
  return {
    getItem: (key) => services.storage()?.getItem(key) ?? null,
    setItem: (key, value) => services.storage()?.setItem(key, value),
  };
}

/** The list pages and their neighbours, made once over the running page's services; Help is made when the boot hands it its callbacks. */
export class ListPages {
  readonly history: HistoryCard;
  readonly archive: ArchivePage;
  readonly dictionary: DictionaryPage;
  readonly onboarding: Onboarding;
  readonly scratchpad: ScratchpadPage;
  readonly news: News;
  readonly insights: Insights;
  /** What each page reloads when its navigation button shows it. */
  readonly refreshers: PageRefreshers;
  private readonly services: ListPagesServices;
  private readonly storage: Pick<Storage, "getItem" | "setItem">;
  private help: Help | null = null;

  constructor(services: ListPagesServices) {
    this.services = services;
    const { data, portal } = services;
    const doc = services.document;
    const storage = storageOf(services);
    this.storage = storage;
    const env: ListPageEnv = {
      document: doc,
      log: services.log,
      report: services.report,
      setTimeout: services.setTimeout,
      now: services.now,
      writeClipboard: (text) => navigator.clipboard.writeText(text),
      play: (audio) => audio.play(),
    };
    this.history = new HistoryCard({
      ...env,
      listHistory: () => data.listHistory(),
      editHistoryText: (row, text) => data.editHistoryText(row, text),
      historyAudioUrl: (row) => data.historyAudioUrl(row),
      setHistoryArchived: (row, archived) => portal.setHistoryArchived(row, archived),
      currentUserEmail: services.currentUserEmail,
      recordings: {
        listRecordingInfo: () => services.recordings.listRecordingInfo(),
        recordingAudioUrl: (id) => services.recordings.recordingAudioUrl(id),
        updateRecording: (id, fields) => services.recordings.updateRecording(id, fields),
        removeRecording: (id) => services.recordings.removeRecording(id),
        retryPendingRecordings: () => services.recordings.retryPendingRecordings(),
        revokeAudioUrl: (url) => URL.revokeObjectURL(url),
      },
      emitRecorded: services.emitRecorded,
    });
    this.archive = new ArchivePage({
      ...env,
      listArchive: () => data.listArchive(),
      historyAudioUrl: (row) => data.historyAudioUrl(row),
      setHistoryArchived: (row, archived) => portal.setHistoryArchived(row, archived),
      deleteHistoryRow: (row) => portal.deleteHistoryRow(row),
      emptyArchive: () => portal.emptyArchive(),
      currentUserEmail: services.currentUserEmail,
    });
    this.dictionary = new DictionaryPage({
      ...env,
      listDictionary: () => data.listDictionary(),
      addDictionaryEntry: (term, replacement, note) => data.addDictionaryEntry(term, replacement, note),
      deleteDictionaryEntry: (id) => data.deleteDictionaryEntry(id),
      currentUserEmail: services.currentUserEmail,
    });
    this.onboarding = new Onboarding({ storage });
    this.scratchpad = new ScratchpadPage({ ...env, storage });
    this.news = new News({
      ...env,
      storage,
      listAnnouncements: (limit) => data.listAnnouncements(limit),
      dismissAnnouncement: (id) => data.dismissAnnouncement(id),
      listNotifications: () => portal.listNotifications(),
      unreadNotificationCount: () => portal.unreadNotificationCount(),
      markNotificationsRead: (ids) => portal.markNotificationsRead(ids),
      dismissNotification: (id) => portal.dismissNotification(id),
      readyUpdate: () => services.updates()?.readyUpdate() ?? null,
      installUpdate: () => services.updates()?.installUpdate(),
      dismissUpdate: () => services.updates()?.dismissUpdate?.(),
      checkForUpdateNow: () => services.updates()?.checkForUpdateNow?.(),
      onUpdateChange: (listener) => void services.updates()?.onUpdateChange(listener),
      appVersion: services.appVersion,
      setTaskbarBadge: services.setTaskbarBadge,
    });
    this.insights = new Insights({
      document: doc,
      currentUserEmail: services.currentUserEmail,
      listHistory: (limit) => data.listHistory(limit),
      readUsageCounts: () => data.readUsageCounts(),
      report: services.report,
      now: services.now,
    });
    const { history, archive, dictionary, news, insights } = this;
    this.refreshers = {
      home: () => history.loadHistory(),
      archive: () => archive.loadArchive(),
      dictionary: () => dictionary.loadDictionary(),
      news: () => news.openNewsPage(),
      insights: () => Promise.all([insights.renderInsights(), insights.renderUsageCard()]),
      help: () => this.help?.refreshHelp(),
    };
  }

  renderHelpPage(callbacks: HelpCallbacks): void {
    const services = this.services;
    const doc = services.document;
    this.help = new Help({
      document: doc,
      settings: callbacks.getSettings,
      engineConnected: callbacks.isEngineConnected,
      appVersion: services.appVersion,
      currentUserEmail: services.currentUserEmail,
      openPage: (key: HelpPageKey) => callbacks.openTab(key),
      runCheckup: callbacks.runCheckup,
      reconnectEngine: () => void callbacks.reconnect(),
      requestMicrophone: callbacks.requestMicPermission,
      isVisible: () => currentPage(doc) === "help",
      sendUserReport: services.sendUserReport,
      onReportDelivered: services.onReportDelivered,
      storage: this.storage,
      setTimeout: services.setTimeout,
    });
    this.help.renderHelpPage();
  }

  refreshHelp(): void {
    this.help?.refreshHelp();
  }
}
