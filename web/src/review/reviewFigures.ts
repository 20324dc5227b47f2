// Display values of the automatic review: which tiles count as on or off the
// plan, how the phases share the roast, and how a deviation is judged. The
// roast figures themselves come computed with the record's summary.
import type { Delta, Summary } from '../api/types';
import { isMissing } from '../format/numbers';

export type Judgement = 'ok' | 'warn' | null;

export function deltaOf(summary: Summary, key: string): Delta | undefined {
  return (summary.deltas ?? []).find((d) => d.key === key);
}

/** ok within the limit, warn beyond it, nothing to judge without a delta. */
export function judge(delta: number | null | undefined, limit: number): Judgement {
  if (isMissing(delta)) return null;
  return Math.abs(delta) <= limit ? 'ok' : 'warn';
}

/** "+" for zero or more; the figure in whole units. */
export function signedWhole(value: number): [string, number] {
  return [value >= 0 ? '+' : '', Math.round(value)];
}

// Tolerances of the tiles' detail lines, by delta key.
export const TILE_LIMITS = { drop_t: 10, fc_t: 10, dev_t: 8, dtr: 1.5, drop_bt: 1.5 } as const;

/** A deviation row stands out beyond 10 s, or 1.5 of any other unit. */
export function deviationStandsOut(delta: Delta): boolean {
  return Math.abs(delta.delta) > (delta.unit === 's' ? 10 : 1.5);
}

export interface PhaseShare {
  name: 'drying' | 'maillard' | 'development';
  seconds: number;
  pct: number;
}

/** The three phases' shares of the roast, or null when yellowing or first crack was not marked. */
export function phaseShares(summary: Summary): PhaseShare[] | null {
  if (!summary.yellow || !summary.first_crack) return null;
  const total = summary.total_time || 1;
  const part = (name: PhaseShare['name'], seconds: number | null): PhaseShare => {
    const s = isMissing(seconds) ? 0 : seconds;
    return { name, seconds: s, pct: (s / total) * 100 };
  };
  return [
    part('drying', summary.drying_time),
    part('maillard', summary.maillard_time),
    part('development', summary.dev_time),
  ];
}

/** Green cost of the roast spread over its green weight, else the bean's own price. */
export function greenPricePerKg(
  roastCost: number | null | undefined,
  batchG: number | null | undefined,
  beanPrice: number | null | undefined,
): number | null {
  if (!isMissing(roastCost) && !isMissing(batchG) && batchG > 0) return (roastCost * 1000) / batchG;
  return isMissing(beanPrice) ? null : beanPrice;
}

/** Share of the bar, %, below which a segment shows only its time, and below which nothing. */
export const SEGMENT_FULL_PCT = 24;
export const SEGMENT_TIME_PCT = 11;

/**
 * What a phase segment can hold without its text spilling into the next:
 * name and time, the time alone, or nothing (the legend below names it).
 */
export function segmentText(name: string, clock: string, pct: number): string {
  if (pct >= SEGMENT_FULL_PCT) return `${name} ${clock}`;
  if (pct >= SEGMENT_TIME_PCT) return clock;
  return '';
}
