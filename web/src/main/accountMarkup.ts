// The markup of the sign-in gate, the profile gate and the Account page,
// built with DOM calls into an element the main window gives, under the ids
// the account modules look their elements up by.

export type Child = Node | string;

/** An element with attributes (`class`, `id`, …; `text` sets its text) and children. */
export function h(
  doc: Document,
  tag: string,
  attrs: Record<string, string | boolean | undefined> = {},
  ...children: Child[]
): HTMLElement {
  const node = doc.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) {
    if (value === undefined || value === false) continue;
    if (name === "text") node.textContent = String(value);
    else node.setAttribute(name, value === true ? "" : value);
  }
  for (const child of children) node.append(child);
  return node;
}

function wordmark(doc: Document): HTMLElement {
  return h(
    doc,
    "picture",
    { class: "gate-mark" },
    h(doc, "source", { srcset: "/img/wordmark-cream.png", media: "(prefers-color-scheme: dark)" }),
    h(doc, "img", { src: "/img/wordmark-ink.png", alt: "Mirevo" }),
  );
}

const SVG = "http://www.w3.org/2000/svg";

// The four-colour G, drawn here so the button needs no network.
function googleMark(doc: Document): Element {
  const svg = doc.createElementNS(SVG, "svg");
  svg.setAttribute("viewBox", "0 0 18 18");
  svg.setAttribute("width", "18");
  svg.setAttribute("height", "18");
  svg.setAttribute("aria-hidden", "true");
  const paths: [string, string][] = [
    ["#4285F4", "M17.64 9.2c0-.64-.06-1.25-.16-1.84H9v3.48h4.84a4.14 4.14 0 0 1-1.8 2.72v2.26h2.92c1.7-1.57 2.68-3.88 2.68-6.62z"],
    ["#34A853", "M9 18c2.43 0 4.47-.8 5.96-2.18l-2.92-2.26c-.8.54-1.84.86-3.04.86-2.34 0-4.32-1.58-5.03-3.7H.96v2.33A9 9 0 0 0 9 18z"],
    ["#FBBC05", "M3.97 10.72a5.4 5.4 0 0 1 0-3.44V4.95H.96a9 9 0 0 0 0 8.1l3.01-2.33z"],
    ["#EA4335", "M9 3.58c1.32 0 2.5.45 3.44 1.35l2.58-2.58A9 9 0 0 0 .96 4.95l3.01 2.33C4.68 5.16 6.66 3.58 9 3.58z"],
  ];
  for (const [fill, d] of paths) {
    const path = doc.createElementNS(SVG, "path");
    path.setAttribute("fill", fill);
    path.setAttribute("d", d);
    svg.append(path);
  }
  return svg;
}

/** The sign-in gate `authGate`, shown until someone signs in. */
export function buildSignInGate(doc: Document): HTMLElement {
  return h(
    doc,
    "div",
    { id: "authGate", class: "gate", style: "display:flex" },
    h(
      doc,
      "div",
      { class: "gate-inner" },
      wordmark(doc),
      h(doc, "p", { class: "gate-tagline", text: "Yiddish dictation, in every app." }),
      h(
        doc,
        "form",
        { class: "gate-card", novalidate: true },
        h(doc, "h2", { id: "gateTitle", text: "Sign in" }),
        h(doc, "input", { id: "gateEmail", type: "email", placeholder: "Email", autocomplete: "username" }),
        h(
          doc,
          "div",
          { class: "gate-password" },
          h(doc, "input", {
            id: "gatePassword",
            type: "password",
            placeholder: "Password",
            autocomplete: "current-password",
          }),
          h(doc, "button", { id: "gatePasswordReveal", type: "button", class: "ghost", "aria-label": "Show password", text: "Show" }),
        ),
        h(doc, "div", { id: "gateForgotRow", class: "gate-row" }, h(doc, "a", { id: "gateForgot", href: "#", text: "Forgot password?" })),
        h(doc, "button", { id: "gateSubmit", type: "button", class: "primary", text: "Sign in" }),
        h(doc, "div", { class: "gate-or", text: "or" }),
        h(doc, "button", { id: "gateGoogle", type: "button", class: "google" }, googleMark(doc), h(doc, "span", { text: "Continue with Google" })),
        h(
          doc,
          "label",
          { id: "gateTerms", class: "gate-terms", style: "display:none" },
          h(doc, "input", { id: "gateTermsChk", type: "checkbox" }),
          h(doc, "span", {}, "I agree to the ", h(doc, "a", { id: "gateTermsLink", href: "#", text: "Terms & Conditions" }), "."),
        ),
        h(doc, "p", { id: "gateMsg", class: "gate-msg", role: "status" }),
        h(
          doc,
          "p",
          { class: "gate-switch" },
          h(doc, "span", { id: "gateToggleText", text: "New here?" }),
          " ",
          h(doc, "a", { id: "gateToggle", href: "#", text: "Create an account" }),
        ),
      ),
      h(doc, "p", { id: "gateVersion", class: "gate-version" }),
    ),
  );
}

export const COUNTRY_CODES: readonly (readonly [string, string])[] = [
  ["+1", "US / Canada (+1)"],
  ["+44", "UK (+44)"],
  ["+972", "Israel (+972)"],
  ["+32", "Belgium (+32)"],
  ["+61", "Australia (+61)"],
  ["+33", "France (+33)"],
];

/** The profile gate `completeGate`, hidden until an account lacks its details. */
export function buildProfileGate(doc: Document): HTMLElement {
  const select = h(doc, "select", { id: "cpCc", "aria-label": "Country code" });
  for (const [value, label] of COUNTRY_CODES) select.append(h(doc, "option", { value, text: label }));
  return h(
    doc,
    "div",
    { id: "completeGate", class: "gate profile-gate", style: "display:none" },
    h(
      doc,
      "div",
      { class: "gate-inner" },
      wordmark(doc),
      h(
        doc,
        "div",
        { class: "gate-card" },
        h(doc, "h2", { text: "One more thing" }),
        h(doc, "p", { class: "gate-sub", text: "A couple of details and you're in." }),
        h(doc, "input", { id: "cpFirst", placeholder: "First name", autocomplete: "given-name" }),
        h(doc, "input", { id: "cpLast", placeholder: "Last name", autocomplete: "family-name" }),
        h(doc, "div", { class: "gate-phone" }, select, h(doc, "input", { id: "cpPhone", type: "tel", placeholder: "Phone number", autocomplete: "tel-national" })),
        h(doc, "button", { id: "cpSubmit", type: "button", class: "primary", text: "Continue" }),
        h(doc, "p", { id: "cpMsg", class: "gate-msg", role: "status" }),
      ),
    ),
  );
}

/** The Account page's content: the profile card, the plan card and where to find Mirevo. */
export function buildAccountSection(doc: Document): DocumentFragment {
  const frag = doc.createDocumentFragment();
  frag.append(
    h(doc, "h1", { text: "Account" }),
    h(
      doc,
      "div",
      { id: "userRow", class: "card", style: "display:none" },
      h(
        doc,
        "div",
        { class: "acct-head" },
        h(doc, "div", { id: "accAvatar", class: "avatar", "aria-hidden": "true", text: "?" }),
        h(
          doc,
          "div",
          { class: "acct-who" },
          h(doc, "input", { id: "accName", placeholder: "Your name", "aria-label": "Your name", dir: "auto" }),
          h(doc, "div", { id: "userEmail", class: "acct-email" }),
        ),
        h(doc, "button", { id: "accSave", type: "button", class: "primary", disabled: true, text: "Save" }),
      ),
      h(doc, "p", { id: "accMsg", class: "acct-msg", role: "status" }),
      h(
        doc,
        "div",
        { class: "arow" },
        h(doc, "span", { class: "alabel", text: "We email you a link; you pick the new password in the browser." }),
        h(doc, "button", { id: "accChangePw", type: "button", class: "ghost", text: "Change password" }),
      ),
      h(
        doc,
        "div",
        { class: "acct-actions" },
        h(doc, "button", { id: "switchAcctBtn", type: "button", class: "ghost", text: "Switch account" }),
        h(doc, "button", { id: "logoutBtn", type: "button", class: "ghost", text: "Sign out" }),
      ),
    ),
    h(doc, "div", { id: "accPlanCard", class: "card", style: "display:none" }, h(doc, "div", { id: "accPlanBody" })),
    h(
      doc,
      "div",
      { class: "card" },
      h(doc, "h2", { text: "Where to find Mirevo" }),
      h(
        doc,
        "p",
        {},
        "Closing this window doesn\u2019t quit Mirevo, it keeps listening for your keys from the corner of the taskbar, next to the clock. If the ",
        h(doc, "b", { text: "\u05D0" }),
        " icon isn\u2019t there, click the ",
        h(doc, "b", { text: "^" }),
        " button and drag it out so it\u2019s always visible. Click the icon anytime to open this window again.",
      ),
    ),
  );
  return frag;
}
