// Small helpers of the list pages (History, Archive, Dictionary): day
// headings in the user's own calendar, grouping by them, and the search box.

function startOfDay(date: Date): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

/** "Today", "Yesterday", or the written-out date (with the year only when it is not this year). */
export function dayLabel(time: string, now: Date, locale?: string): string {
  const date = new Date(time);
  if (Number.isNaN(date.getTime())) return "unknown";
  const today = startOfDay(now);
  const day = startOfDay(date);
  if (day === today) return "Today";
  // The calendar day before today, whatever the length of that day (a
  // daylight-saving change) and however soon after midnight it is now.
  const yesterday = startOfDay(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1));
  if (day === yesterday) return "Yesterday";
  const options: Intl.DateTimeFormatOptions = { weekday: "long", day: "numeric", month: "long" };
  if (date.getFullYear() !== now.getFullYear()) options.year = "numeric";
  return date.toLocaleDateString(locale, options);
}

/** Consecutive rows with the same day label, in the rows' own order. */
export function groupByDay<T extends { created_at: string }>(
  rows: readonly T[],
  now: Date,
  locale?: string,
): { label: string; rows: T[] }[] {
  const groups: { label: string; rows: T[] }[] = [];
  for (const row of rows) {
    const label = dayLabel(row.created_at, now, locale);
    const last = groups[groups.length - 1];
    if (last && last.label === label) last.rows.push(row);
    else groups.push({ label, rows: [row] });
  }
  return groups;
}

export function matchesFilter(text: string, filter: string): boolean {
  const wanted = filter.trim().toLowerCase();
  return wanted === "" || text.toLowerCase().includes(wanted);
}
