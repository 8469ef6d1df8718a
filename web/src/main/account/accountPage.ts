// The Account page: the display name, the avatar letter, the password change
// on the portal, sign-out and switching, and the plan card with its wallet,
// usage bars and catalogue. Server text only ever goes in as text.

import type { ArgsOf } from "../../host/event";
import type { AccountData } from "./accountData";
import { element } from "../shared/dom";
import { planCards, planView, type PlanOffer, type PlanSummary } from "./planView";
import { byId, type PageId } from "../shared/dom";

/** The account-service data the page reads and writes. */
export type AccountPageData = Pick<AccountData, "readDisplayName" | "saveDisplayName" | "readPlanSummary" | "readPlanCatalogue">;

export interface AccountPageDeps {
  document: Document;
  data: AccountPageData;
  invoke(name: "open_url", args: ArgsOf<"open_url">): Promise<unknown>;
  reportFault(error: unknown, source: string, metadata?: unknown): void;
  portalOrigin: string;
  /** The signed-in account's e-mail, or null. */
  signedInEmail(): string | null;
  showGreeting(email: string): Promise<void>;
  signOutDevice(): Promise<void>;
  /** Puts the sign-in gate into sign-in mode with empty fields, focus in the e-mail. */
  resetSignInForSwitch(): void;
  /** The user's locale, for the avatar letter and the numbers. */
  locale?: string;
}

export const ACCOUNT_TEXTS = {
  saving: "Saving\u2026",
  saved: "Saved.",
  loading: "Loading your plan and usage\u2026",
  signedOut: "Sign in to see your plan and usage.",
  failed: "We couldn't load your plan and usage.",
  retry: "Retry",
  plans: "Plans",
  managePlan: "Manage plan on the web",
} as const;

export function avatarLetter(name: string, email: string, locale?: string): string {
  const source = name.trim() !== "" ? name.trim() : email.trim();
  const first = Array.from(source)[0];
  return first === undefined ? "?" : first.toLocaleUpperCase(locale);
}

export class AccountPage {
  private savedName = "";
  private email = "";
  private loads = 0;
  private readonly deps: AccountPageDeps;

  constructor(deps: AccountPageDeps) {
    this.deps = deps;
  }

  wire(): void {
    const d = this.deps;
    byId(this.deps.document, "accName")?.addEventListener("input", () => this.updateSave());
    byId(this.deps.document, "accSave")?.addEventListener("click", () => void this.saveName());
    this.openOnClick("accChangePw", "/forgot-password", "desktop.openChangePassword");
    byId(this.deps.document, "logoutBtn")?.addEventListener("click", () => void d.signOutDevice());
    byId(this.deps.document, "switchAcctBtn")?.addEventListener("click", () => {
      void d.signOutDevice().then(() => d.resetSignInForSwitch());
    });
  }

  private openOnClick(id: PageId, path: string, source: string): void {
    byId(this.deps.document, id)?.addEventListener("click", () => this.openPortal(path, source));
  }

  private openPortal(path: string, source: string): void {
    const args = { url: `${this.deps.portalOrigin}${path}` };
    this.deps.invoke("open_url", args).catch((error: unknown) => this.deps.reportFault(error, source, args));
  }

  private nameField(): string {
    return byId(this.deps.document, "accName")?.value ?? "";
  }

  private updateSave(): void {
    const save = byId(this.deps.document, "accSave");
    if (save) save.disabled = this.nameField().trim() === this.savedName;
  }

  private setAvatar(name: string, email: string): void {
    const avatar = byId(this.deps.document, "accAvatar");
    if (avatar) avatar.textContent = avatarLetter(name, email, this.deps.locale);
  }

  private message(text: string): void {
    const line = byId(this.deps.document, "accMsg");
    if (line) line.textContent = text;
  }

  async loadAccountProfile(email: string): Promise<void> {
    const load = ++this.loads;
    this.email = email;
    const name = (await this.deps.data.readDisplayName()) ?? "";
    // A sign-out or another sign-in while the name was on its way: the
    // answer belongs to an account this page no longer shows.
    if (load !== this.loads) return;
    const field = byId(this.deps.document, "accName");
    if (field) field.value = name;
    this.savedName = name;
    this.updateSave();
    this.setAvatar(name, email);
    await this.renderAccountPlan();
  }

  async saveName(): Promise<void> {
    const name = this.nameField().trim();
    this.message(ACCOUNT_TEXTS.saving);
    const error = await this.deps.data.saveDisplayName(name);
    if (error !== null) return this.message(`Could not save: ${error}`);
    this.message(ACCOUNT_TEXTS.saved);
    this.savedName = name;
    this.updateSave();
    const email = this.deps.signedInEmail();
    if (email !== null) {
      this.setAvatar(name, email);
      await this.deps.showGreeting(email);
    }
  }

  /** The e-mail the page was last filled for. */
  filledFor(): string {
    return this.email;
  }

  private planBody(): HTMLElement | null {
    return byId(this.deps.document, "accPlanBody");
  }

  private stateLine(text: string): HTMLElement {
    return element(this.deps.document, "p", { class: "plan-state", role: "status", text });
  }

  /**
   * Signed out: the plan card's signed-out state, and nothing of the last
   * account left in the hidden profile card for the next one to see.
   */
  showSignedOut(): void {
    this.loads++;
    this.email = "";
    this.savedName = "";
    const field = byId(this.deps.document, "accName");
    if (field) field.value = "";
    for (const id of ["accAvatar", "accMsg", "userEmail"] as const) {
      const node = byId(this.deps.document, id);
      if (node) node.textContent = "";
    }
    this.updateSave();
    this.planBody()?.replaceChildren(this.stateLine(ACCOUNT_TEXTS.signedOut));
  }

  async renderAccountPlan(): Promise<void> {
    const doc = this.deps.document;
    const card = byId(this.deps.document, "accPlanCard");
    const body = this.planBody();
    if (!card || !body) return;
    card.style.display = "";
    const skeleton = element(doc, "div", { class: "plan-skel", "aria-hidden": "true" });
    for (let i = 0; i < 3; i++) skeleton.append(element(doc, "div", { class: "plan-skel-bar" }));
    body.replaceChildren(skeleton, element(doc, "p", { class: "sr-only", role: "status", text: ACCOUNT_TEXTS.loading }));

    const [summary, catalogue] = await Promise.all([
      this.deps.data.readPlanSummary(),
      this.deps.data.readPlanCatalogue(),
    ]);
    if (summary.state === "signed_out") return body.replaceChildren(this.stateLine(ACCOUNT_TEXTS.signedOut));
    if (summary.state === "error") {
      const retry = element(doc, "button", { type: "button", class: "ghost", text: ACCOUNT_TEXTS.retry });
      retry.addEventListener("click", () => void this.renderAccountPlan());
      return body.replaceChildren(element(doc, "div", { class: "plan-state-row" }, [this.stateLine(ACCOUNT_TEXTS.failed), retry]));
    }
    body.replaceChildren(...this.planContent(summary.summary, catalogue));
  }

  private planContent(summary: PlanSummary, catalogue: PlanOffer[]): Node[] {
    const doc = this.deps.document;
    const view = planView(summary, this.deps.locale);
    const label = element(doc, "span", { class: "alabel" }, [`${view.planName} plan`]);
    if (view.statusAbnormal) label.append(element(doc, "span", { class: "plan-status", text: view.statusSuffix }));
    const nodes: Node[] = [element(doc, "div", { class: "arow" }, [label, element(doc, "span", { class: "avalue", text: view.walletText })])];

    for (const bar of view.bars) {
      const head = element(doc, "div", { class: "usebar-head" }, [element(doc, "span", { text: bar.label })]);
      if (bar.period !== "") head.firstChild?.appendChild(element(doc, "small", {}, [` ${bar.period}`]));
      head.append(element(doc, "span", { class: bar.over ? "usebar-val over" : "usebar-val", text: bar.value }));
      const row = element(doc, "div", { class: "usebar" }, [head]);
      if (bar.fillPct !== null) {
        const fill = element(doc, "div", { class: bar.over ? "usebar-fill over" : "usebar-fill" });
        fill.style.width = `${bar.fillPct}%`;
        row.append(element(doc, "div", { class: "usebar-track" }, [fill]));
      }
      nodes.push(row);
    }

    if (catalogue.length > 0) {
      const grid = element(doc, "div", { class: "plan-grid" });
      for (const offer of planCards(catalogue, summary.planId, this.deps.locale)) {
        // The plans' names and descriptions are the service's text, in either direction.
        const name = element(doc, "div", { class: "plan-card-name", dir: "auto" }, [offer.name]);
        if (offer.isCurrent) name.append(element(doc, "small", { text: " \u00b7 current" }));
        const card = element(doc, "div", { class: offer.isCurrent ? "plan-card plan-card--current" : "plan-card" }, [name]);
        if (offer.description !== "") card.append(element(doc, "p", { class: "plan-card-desc", dir: "auto", text: offer.description }));
        card.append(element(doc, "div", { class: "plan-card-price", text: offer.priceText }));
        if (offer.allowanceLines.length > 0) {
          const list = element(doc, "ul", { class: "plan-card-list" });
          for (const line of offer.allowanceLines) list.append(element(doc, "li", { text: line }));
          card.append(list);
        }
        grid.append(card);
      }
      nodes.push(element(doc, "h3", { class: "plan-title", text: ACCOUNT_TEXTS.plans }), grid);
    }

    const manage = element(doc, "button", { type: "button", class: "ghost", text: ACCOUNT_TEXTS.managePlan });
    manage.addEventListener("click", () => this.openPortal("/plan", "desktop.openManagePlan"));
    nodes.push(manage);
    return nodes;
  }
}
