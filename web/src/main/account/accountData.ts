// The main page's reads and writes of the account service's tables, remote
// functions and storage. Every request runs as the signed-in user with the
// session the client holds; which rows a user may see is the service's
// decision. Nothing here throws: a failure is reported under the function's
// source and answered with a neutral value (an empty list, null, false), or
// with an error text for writes, which the pages show. The list readers
// answer null for a failed read, so a page tells it from an empty list.
//
// `AccountData` is the one entry the page uses; its parts, each made here
// over the one request runner:
//
//   accountRequests.ts    the signed-in user, and how a read or a write asks and fails
//   announcementData.ts   What's new's announcements and their dismissal
//   profileData.ts        the profile: display name, details, training consent
//   historyData.ts        History and the Archive, a row's edit and recording, the counts
//   dictionaryData.ts     the private dictionary
//   planData.ts           the entitlement, the plan in force and the plans offered
//   settingsCopy.ts       the account's copy of the settings

import type { AppSettings } from "../shared/definitions";
import { AccountRequests, type AccountClient } from "./accountRequests";
import { AnnouncementData, type Announcement } from "./announcementData";
import { DictionaryData, type DictionaryEntry } from "./dictionaryData";
import { HistoryData, type HistoryRow } from "./historyData";
import type { PlanOffer } from "./planView";
import { PlanData, type PlanSummaryResult } from "./planData";
import type { HistoryRowRef, Portal, Report } from "./portal";
import { ProfileData, type ProfileDetails, type ProfileDetailsInput } from "./profileData";
import { SettingsCopy } from "./settingsCopy";

// The rows' types as the pages read them, under the one module they use.
export type { AccountClient } from "./accountRequests";
export type { Announcement } from "./announcementData";
export type { DictionaryEntry } from "./dictionaryData";
export { listReadLimit, type HistoryRow } from "./historyData";
export type { PlanSummaryResult } from "./planData";
export type { ProfileDetails, ProfileDetailsInput } from "./profileData";

export interface AccountDataDeps {
  client: AccountClient | null;
  report: Report;
  /** For the edit of a server's history row, which the portal does. */
  portal: Pick<Portal, "editServerHistoryText">;
  now?: () => number;
}

export class AccountData {
  private readonly requests: AccountRequests;
  private readonly announcements: AnnouncementData;
  private readonly profile: ProfileData;
  private readonly history: HistoryData;
  private readonly dictionary: DictionaryData;
  private readonly plans: PlanData;
  private readonly settings: SettingsCopy;

  constructor(deps: AccountDataDeps) {
    const now = deps.now ?? (() => Date.now());
    const requests = new AccountRequests({ client: deps.client, report: deps.report });
    this.requests = requests;
    this.announcements = new AnnouncementData({ requests });
    this.profile = new ProfileData({ requests });
    this.history = new HistoryData({ requests, portal: deps.portal, now });
    this.dictionary = new DictionaryData({ requests });
    this.plans = new PlanData({ requests });
    this.settings = new SettingsCopy({ requests, now });
  }

  /** The signed-in user's id, or null when not configured or signed out. */
  userId(): Promise<string | null> {
    return this.requests.userId();
  }

  // --- announcements -------------------------------------------------------

  listAnnouncements(limit?: number): Promise<Announcement[] | null> {
    return this.announcements.listAnnouncements(limit);
  }

  dismissAnnouncement(id: unknown): Promise<boolean> {
    return this.announcements.dismissAnnouncement(id);
  }

  // --- profile -------------------------------------------------------------

  readDisplayName(): Promise<string | null> {
    return this.profile.readDisplayName();
  }

  saveDisplayName(name: string): Promise<string | null> {
    return this.profile.saveDisplayName(name);
  }

  readProfileDetails(): Promise<ProfileDetails | null> {
    return this.profile.readProfileDetails();
  }

  saveProfileDetails(details: ProfileDetailsInput): Promise<string | null> {
    return this.profile.saveProfileDetails(details);
  }

  readTrainingConsent(): Promise<boolean | null> {
    return this.profile.readTrainingConsent();
  }

  saveTrainingConsent(on: boolean): Promise<string | null> {
    return this.profile.saveTrainingConsent(on);
  }

  // --- history -------------------------------------------------------------

  listHistory(limit?: number): Promise<HistoryRow[] | null> {
    return this.history.listHistory(limit);
  }

  listArchive(limit?: number): Promise<HistoryRow[] | null> {
    return this.history.listArchive(limit);
  }

  editHistoryText(row: HistoryRowRef, text: string): Promise<string | null> {
    return this.history.editHistoryText(row, text);
  }

  historyAudioUrl(row: HistoryRow, seconds?: number): Promise<string | null> {
    return this.history.historyAudioUrl(row, seconds);
  }

  readUsageCounts(): Promise<{ allTime: number; week: number } | null> {
    return this.history.readUsageCounts();
  }

  // --- dictionary ----------------------------------------------------------

  listDictionary(): Promise<DictionaryEntry[] | null> {
    return this.dictionary.listDictionary();
  }

  addDictionaryEntry(term: string, replacement: string, note: string): Promise<string | null> {
    return this.dictionary.addDictionaryEntry(term, replacement, note);
  }

  deleteDictionaryEntry(id: unknown): Promise<string | null> {
    return this.dictionary.deleteDictionaryEntry(id);
  }

  // --- entitlement and plans -----------------------------------------------

  probeEntitlement(): Promise<{ allowed: boolean; reason: string } | null> {
    return this.plans.probeEntitlement();
  }

  readPlanSummary(): Promise<PlanSummaryResult> {
    return this.plans.readPlanSummary();
  }

  readPlanCatalogue(): Promise<PlanOffer[]> {
    return this.plans.readPlanCatalogue();
  }

  // --- settings ------------------------------------------------------------

  fetchRemoteSettings(): Promise<AppSettings | null> {
    return this.settings.fetchRemoteSettings();
  }

  saveRemoteSettings(settings: AppSettings): Promise<string | null> {
    return this.settings.saveRemoteSettings(settings);
  }
}
