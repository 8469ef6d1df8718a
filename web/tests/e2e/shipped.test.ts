// What only the shipped bundle can break, in the main page as the real
// backend serves it: minified, split into hashed chunks, without source maps.
// The unit tests run the same modules in Node; here they run as they ship.

import { strict as assert } from "node:assert";
import { after, before, describe, it } from "node:test";
import type { Browser, Page } from "playwright-core";
import { Backend, entryModuleUrl, launchBrowser, openWindow } from "./harness";

interface Report {
  name: string;
  message: string;
  stack?: string;
  source: string;
  metadata: Record<string, unknown>;
}

type ReportLog = { e2eReports: Report[] };

// A module of the page's own, at the page's origin beside the shipped chunks,
// that calls the shipped reporter the way the main page's modules do.
const REPORTING_MODULE = "/assets/reporting-module.js";

function reportingModule(reporterUrl: string): { source: string; callLine: number } {
  const lines = [
    `import { reportFault } from "${reporterUrl}";`,
    "export function reportWithoutErrorObject() {",
    '  reportFault({}, "desktop.e2eProbe");',
    "}",
  ];
  return { source: lines.join("\n"), callLine: lines.findIndex((l) => l.includes("reportFault({}")) + 1 };
}

describe("the shipped main page's fault reporter", () => {
  let backend: Backend;
  let browser: Browser;
  let page: Page;
  let callLine: number;

  before(async () => {
    backend = await Backend.start();
    browser = await launchBrowser();
    const context = await browser.newContext();
    const reporterUrl = entryModuleUrl("errors");
    const probe = reportingModule(reporterUrl);
    callLine = probe.callLine;
    await context.route(`**${REPORTING_MODULE}`, (route) => route.fulfill({ contentType: "text/javascript", body: probe.source }));
    ({ page } = await openWindow(context, backend, "main"));
    // The page's one reporter (the module instance the page loaded) hands its reports to the test.
    await page.evaluate(async (url) => {
      const reporter = (await import(url)) as { setErrorSender(sender: (report: Report) => boolean): void };
      const reports: Report[] = [];
      (window as unknown as ReportLog).e2eReports = reports;
      reporter.setErrorSender((report) => reports.push(report) > 0);
    }, reporterUrl);
  });

  after(async () => {
    await browser?.close();
    await backend?.dispose();
  });

  it("names the caller's frame as the origin of a report without an error object, never its own", async () => {
    // The stack is the error's own: a thrown value that is no error gets one made inside the reporter.
    const cases: { what: string; cause: (module: string) => unknown; expected: Pick<Report, "name" | "message" | "source"> }[] = [
      {
        what: "a page module reports a thrown empty object",
        cause: async (module) => ((await import(module)) as { reportWithoutErrorObject(): void }).reportWithoutErrorObject(),
        expected: {
          name: "Error",
          message: `no error object (reported from reporting-module.js:${callLine})`,
          source: "desktop.e2eProbe",
        },
      },
      {
        // The hooks the page installed are the reporter's own: no caller.
        what: "an unhandled rejection with an empty object",
        cause: () => {
          // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- the fault under test
          void Promise.reject({});
        },
        expected: { name: "Error", message: "no error object", source: "desktop.unhandledRejection" },
      },
      {
        what: "an empty object thrown by a timer",
        cause: () => {
          setTimeout(() => {
            // eslint-disable-next-line @typescript-eslint/only-throw-error -- the fault under test
            throw {};
          });
        },
        expected: { name: "Error", message: "no error object", source: "desktop.window" },
      },
    ];
    // The page's own start reports too (an update check this build refuses): each case looks for its source.
    for (const c of cases) {
      await page.evaluate(c.cause, REPORTING_MODULE);
      await page.waitForFunction((source) => (window as unknown as ReportLog).e2eReports.some((r) => r.source === source), c.expected.source);
      const report = await page.evaluate((source) => (window as unknown as ReportLog).e2eReports.find((r) => r.source === source)!, c.expected.source);
      assert.deepEqual({ name: report.name, message: report.message, source: report.source }, c.expected, c.what);
    }
  });
});
