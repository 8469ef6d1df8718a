// The sidebar's navigation: one page of the main area shown at a time. Other
// modules open a page by clicking its button, never by showing a section
// themselves, so that the page's refresh always runs.

import { byId } from "./dom";

/** The pages that reload something each time they are shown, by `data-nav` name. */
export type PageRefreshers = Readonly<Partial<Record<string, () => unknown>>>;

/** The page whose button carries `aria-current="page"`, or null. */
export function currentPage(doc: Document): string | null {
  return doc.querySelector<HTMLElement>("[data-nav][aria-current=page]")?.dataset["nav"] ?? null;
}

/** Where a page refresh that fails is reported, with the page's name. */
export type RefreshReport = (error: unknown, source: string, metadata: { page: string }) => void;

/**
 * Shows `page`: marks its button current, shows its section and hides the
 * others, keeps the floating Save button to the Settings page, then runs the
 * page's refresh (again, when it already was the current page). A refresh
 * that throws or rejects is reported under "desktop.pageRefresh"; the page
 * is shown all the same.
 */
export function showPage(doc: Document, page: string, refreshers: PageRefreshers, report: RefreshReport): void {
  for (const button of doc.querySelectorAll<HTMLElement>("[data-nav]")) {
    if (button.dataset["nav"] === page) button.setAttribute("aria-current", "page");
    else button.removeAttribute("aria-current");
  }
  for (const section of doc.querySelectorAll<HTMLElement>("section[data-sec]")) {
    section.hidden = section.dataset["sec"] !== page;
  }
  const save = byId(doc, "settingsSave");
  if (save) save.hidden = page !== "settings";
  const failed = (error: unknown) => report(error, "desktop.pageRefresh", { page });
  try {
    Promise.resolve(refreshers[page]?.()).catch(failed);
  } catch (error) {
    failed(error);
  }
}

/** Wires every navigation button of the sidebar. */
export function wireNavigation(doc: Document, refreshers: PageRefreshers, report: RefreshReport): void {
  for (const button of doc.querySelectorAll<HTMLElement>("[data-nav]")) {
    const page = button.dataset["nav"];
    if (page === undefined) continue;
    button.addEventListener("click", () => showPage(doc, page, refreshers, report));
  }
}
