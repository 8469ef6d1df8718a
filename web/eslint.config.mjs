// Lint with the types: above all, no promise may go unhandled, since a
// rejection nobody awaits is a failure the pages would never report.

import tseslint from "typescript-eslint";

const AREAS = ["shared", "account", "dictation", "settings", "history", "help", "maintenance", "bridges", "boot"];

export default tseslint.config(
  { ignores: ["dist/", ".test-build/", "node_modules/"] },
  {
    files: ["**/*.ts", "**/*.mts", "**/*.mjs"],
    extends: [tseslint.configs.recommendedTypeChecked],
    languageOptions: {
      parserOptions: {
        // Each file by its folder's tsconfig.json: src/, tests/ and scripts/
        // (plain JavaScript, typed by its declarations and Node's). The
        // scripts' own program takes a declared module's declaration in place
        // of its code, so that code is linted beside it under the same options.
        projectService: {
          allowDefaultProject: ["eslint.config.mjs", "scripts/build-config.mjs", "scripts/pageIds.mjs", "scripts/wordmark.mjs"],
          defaultProject: "scripts/tsconfig.json",
        },
        tsconfigRootDir: import.meta.dirname,
      },
    },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    rules: {
      // node:test's own runner awaits what describe, it and test start.
      "@typescript-eslint/no-floating-promises": [
        "error",
        { allowForKnownSafeCalls: [{ from: "package", package: "node:test", name: ["describe", "suite", "it", "test"] }] },
      ],
      "@typescript-eslint/no-misused-promises": "error",
      "@typescript-eslint/await-thenable": "error",
      // A promise returned from inside try escapes its catch unless awaited there.
      "@typescript-eslint/return-await": ["error", "in-try-catch"],
      // A parameter that an interface asks for but the code does not use is named with "_".
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    // The pages insert every text, the servers' above all, as text: markup
    // is the page's own, written in the HTML files.
    files: ["src/**/*.ts"],
    rules: {
      "no-restricted-properties": [
        "error",
        { property: "innerHTML", message: "Insert text with textContent; markup belongs in the page's HTML." },
        { property: "outerHTML", message: "Insert text with textContent; markup belongs in the page's HTML." },
        { property: "insertAdjacentHTML", message: "Insert text with textContent; markup belongs in the page's HTML." },
      ],
      // Presentation lives in the style sheets, where the themes, the narrow
      // layout and right-to-left text reach it. Inline, only what the code
      // holds as state (display, for the layers shown and hidden by it) and
      // what is measured at run time (a width, a height, a menu's left and top).
      "no-restricted-syntax": [
        "error",
        {
          selector:
            "AssignmentExpression > MemberExpression.left[object.property.name='style']:not([property.name=/^(display|width|height|left|top)$/])",
          message: "Give the element a class styled in the style sheets; inline styles are for display state and run-time sizes only.",
        },
        {
          selector: "CallExpression[callee.property.name='setAttribute'][arguments.0.value=/^style$/i]",
          message: "Give the element a class styled in the style sheets; no style attribute from code.",
        },
        {
          selector: "CallExpression[callee.object.name='Object'][callee.property.name='assign'][arguments.0.property.name='style']",
          message: "Give the element a class styled in the style sheets; no style blocks from code.",
        },
      ],
    },
  },
  // The main window's areas and what each may import (web/README.md, "The
  // main window's areas"): an area sees only the areas below it, so that the
  // dictation road never depends on a page and the boot alone sees everything.
  ...Object.entries({
    shared: [],
    account: ["shared"],
    dictation: ["shared"],
    settings: ["shared", "account", "dictation"],
    history: ["shared", "account", "dictation"],
    help: ["shared", "account", "dictation", "history"],
    maintenance: ["shared", "account", "dictation"],
    bridges: ["shared", "account", "settings"],
  }).map(([area, may]) => ({
    files: [`src/main/${area}/**/*.ts`],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              group: AREAS.filter((other) => other !== area && !may.includes(other)).map((other) => `../${other}/*`),
              message: `The ${area} area may import only from ${may.length ? may.join(", ") : "no other area"} (web/README.md, "The main window's areas").`,
            },
          ],
        },
      ],
    },
  })),
  {
    // What every page shares (src/dom.ts, src/timers.ts, the host library)
    // and the pill's and the clipboard panel's pages see nothing of the main
    // window's areas: a helper all pages use lives beside the pages' folders,
    // not in src/main/.
    files: ["src/*.ts", "src/host/**/*.ts", "src/pill/**/*.ts", "src/clipboard/**/*.ts"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              group: ["./main/*", "../main/*"],
              message: "Only the main page's own code imports from src/main/; what every page uses lives beside the pages' folders (web/README.md).",
            },
          ],
        },
      ],
    },
  },
  {
    // Plain JavaScript declares no types, so everything unannotated is `any`:
    // the rules about `any` would flag every line and catch nothing.
    files: ["**/*.mjs"],
    rules: {
      "@typescript-eslint/no-unsafe-argument": "off",
      "@typescript-eslint/no-unsafe-assignment": "off",
      "@typescript-eslint/no-unsafe-call": "off",
      "@typescript-eslint/no-unsafe-member-access": "off",
      "@typescript-eslint/no-unsafe-return": "off",
    },
  },
);
