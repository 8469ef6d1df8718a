// The clock and timers a page's logic runs on: the browser's in the pages, a
// clock the tests move by hand in the tests.

export interface Timers {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/** The window's timers, with `now` telling the time the logic counts in. */
export function windowTimers(now: () => number): Timers {
  return {
    now,
    setTimeout: (run, ms) => window.setTimeout(run, ms),
    clearTimeout: (handle) => window.clearTimeout(handle as number | undefined),
  };
}
