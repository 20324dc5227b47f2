// The arithmetic of the date range field: local calendar dates as
// "YYYY-MM-DD" texts, which sort as they read.
export type DateRange = [string, string];

const pad = (n: number) => String(n).padStart(2, '0');
const textOf = (d: Date) => `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;

/** Whether the text is a real calendar date written YYYY-MM-DD. */
export function isDateText(text: string): boolean {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(text)) return false;
  const [y, m, d] = text.split('-').map(Number);
  const date = new Date(Date.UTC(y, m - 1, d));
  return date.getUTCFullYear() === y && date.getUTCMonth() === m - 1 && date.getUTCDate() === d;
}

/** Both ends in order, the earlier first; null unless both are whole dates. */
export function orderedRange([a, b]: DateRange): DateRange | null {
  if (!isDateText(a) || !isDateText(b)) return null;
  return a <= b ? [a, b] : [b, a];
}

/**
 * Whether an end as typed is wrong: not while empty or whole, nor while it is
 * still being typed and short of a date's ten characters.
 */
export function isBadEnd(text: string, typing: boolean): boolean {
  if (text === '' || isDateText(text)) return false;
  return !typing || text.length >= 10;
}

/** The ends as the fields should show them: whole and reversed, swapped. */
export function placedEnds(ends: DateRange): { ends: DateRange; swapped: boolean } {
  const ordered = orderedRange(ends);
  return ordered && ordered[0] !== ends[0] ? { ends: ordered, swapped: true } : { ends, swapped: false };
}

/** Today's local date. */
export function todayText(now: Date = new Date()): string {
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

/** The month ("YYYY-MM") `step` months after `month`. */
export function shiftMonth(month: string, step: number): string {
  const [y, m] = month.split('-').map(Number);
  return textOf(new Date(Date.UTC(y, m - 1 + step, 1))).slice(0, 7);
}

/** The 42 days of a month's calendar page: whole weeks from Monday, the month's days among them. */
export function calendarDays(month: string): string[] {
  const [y, m] = month.split('-').map(Number);
  const first = new Date(Date.UTC(y, m - 1, 1));
  const back = (first.getUTCDay() + 6) % 7;
  return Array.from({ length: 42 }, (_, i) => textOf(new Date(Date.UTC(y, m - 1, 1 - back + i))));
}
