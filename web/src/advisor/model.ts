// The advisor drawer's state changes and display sums; no React here.
import type { AdvisorState, Answer, PlannedRoast } from '../api/types';

export type AdvisorTab = 'purchase' | 'week' | 'brief' | 'ask';

export const MAX_SHOWN_ASKS = 10;

export type JobReply =
  | { tab: 'purchase'; value: NonNullable<AdvisorState['purchase']> }
  | { tab: 'week'; value: NonNullable<AdvisorState['week']> }
  | { tab: 'brief'; value: NonNullable<AdvisorState['brief']> }
  | { tab: 'ask'; value: Answer };

/** The state with a job's reply merged in: a result replaces the stored one, an answer goes first. */
export function mergeReply(state: AdvisorState, reply: JobReply): AdvisorState {
  if (reply.tab === 'ask') return { ...state, asks: [reply.value, ...state.asks].slice(0, MAX_SHOWN_ASKS) };
  return { ...state, [reply.tab]: reply.value };
}

/** The roasts grouped by day, the days in the order they first occur. */
export function roastDays(roasts: readonly PlannedRoast[]): Array<[string, PlannedRoast[]]> {
  const days = new Map<string, PlannedRoast[]>();
  for (const r of roasts) {
    const day = days.get(r.day);
    if (day) day.push(r);
    else days.set(r.day, [r]);
  }
  return [...days];
}

/** Grams out of roasted stock over every use; a missing value counts 0. */
export function outGrams(out: Record<string, number | null | undefined> | null | undefined): number {
  return Object.values(out ?? {}).reduce<number>((sum, g) => sum + (g ?? 0), 0);
}

/** A weekday with month and day, in the page's language, of a YYYY-MM-DD date read as local midnight. */
export function dayLabel(date: string, language: 'zh' | 'en'): string {
  const [y, m, d] = date.split('-').map(Number);
  const day = new Date(y, m - 1, d);
  if (Number.isNaN(day.getTime())) return date;
  return day.toLocaleDateString(language === 'en' ? 'en' : 'zh-CN', { weekday: 'short', month: 'numeric', day: 'numeric' });
}

/** A lead-days entry worth sending: a whole number from 1 to 365; a cleared field is none. */
export function leadDaysEntry(value: number | string | null | undefined): number | null {
  const days = typeof value === 'string' ? Number(value) : value;
  if (days == null || !Number.isFinite(days) || days === 0) return null;
  return Math.min(365, Math.max(1, Math.round(days)));
}
