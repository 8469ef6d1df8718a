// What the main page must do before its module script has loaded: pick the
// theme before the first paint, and let the password field show its text as
// soon as the sign-in gate is drawn. The page server's content-security
// policy refuses inline scripts, so this runs from a small classic script
// loaded in the head, ahead of the style sheet.

import { byId } from "./dom";

/** Writes `theme=dark|light` of the page address into the root's `data-theme`; anything else leaves it alone. */
export function applyThemeParameter(root: HTMLElement, search: string): void {
  const theme = new URLSearchParams(search).get("theme");
  if (theme === "dark" || theme === "light") root.dataset["theme"] = theme;
}

/**
 * Switches `gatePassword` between hidden and shown on a click of
 * `gatePasswordReveal`. Listens on the document, so it works before the gate
 * is parsed; the style sheet swaps the eye icons by `aria-pressed`.
 */
export function wirePasswordReveal(doc: Document): void {
  doc.addEventListener("click", (event) => {
    const view = doc.defaultView;
    const target = event.target;
    if (!view || !(target instanceof view.Element)) return;
    const button = target.closest("#gatePasswordReveal");
    const field = byId(doc, "gatePassword");
    if (!button || !(field instanceof view.HTMLInputElement)) return;
    const show = field.type === "password";
    field.type = show ? "text" : "password";
    const label = show ? "Hide password" : "Show password";
    button.setAttribute("aria-pressed", String(show));
    button.setAttribute("aria-label", label);
    button.setAttribute("title", label);
  });
}
