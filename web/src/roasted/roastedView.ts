// What the roasted stock page works out itself: which beans are listed, the
// take-out preview, the wanted-weight estimate and whether a bean's settings
// were changed.
import type { Brew, RoastedBean, RoastedLot } from '../api/types';

export type RoastedFilter = 'all' | 'attention';

function searchText(bean: RoastedBean): string {
  const numbers = bean.lots.map((lot) => `#${lot.roast_number ?? ''}`);
  return [bean.name, bean.origin, bean.process, ...numbers].join(' ').toLowerCase();
}

export function filterRoasted(beans: readonly RoastedBean[], query: string, filter: RoastedFilter): RoastedBean[] {
  const words = query.trim().toLowerCase().split(/\s+/).filter(Boolean);
  return beans.filter((bean) => {
    if (filter === 'attention' && bean.alerts.length === 0) return false;
    const text = searchText(bean);
    return words.every((word) => text.includes(word));
  });
}

const tenth = (grams: number) => Math.round(grams * 10) / 10;

export interface TakeStep {
  lot: RoastedLot;
  take: number;
}

export type TakeOutPlan = { ok: true; steps: TakeStep[] } | { ok: false };

/** Oldest lot first, or only the given lot; lots holding 0.5 g or less are never used. */
export function takeOutPlan(lots: readonly RoastedLot[], grams: number, only: RoastedLot | null): TakeOutPlan {
  const kept = lots.filter((lot) => lot.left_g > 0.5 && (!only || lot.id === only.id));
  if (only && kept.length === 0 && only.left_g > 0.5) kept.push(only);
  let rest = grams;
  const steps: TakeStep[] = [];
  for (const lot of kept) {
    if (rest <= 0) break;
    const take = tenth(Math.min(lot.left_g, rest));
    steps.push({ lot, take });
    rest = tenth(rest - take);
  }
  return rest > 0.05 ? { ok: false } : { ok: true, steps };
}

/** The most that can go: the lot's grams, else the bean's, else nothing. */
export function takeOutMax(lot: RoastedLot | null, bean: RoastedBean | null): number {
  return lot ? lot.left_g : (bean?.stock_g ?? 0);
}

export const DEFAULT_LOSS_PCT = 15;

export interface WantedEstimate {
  loss: number;
  green: number;
  batches: number | null;
  /** The green stock when it is less than the green needed. */
  greenShort: number | null;
}

export function wantedEstimate(
  wanted: number,
  bean: Pick<RoastedBean, 'loss_pct' | 'batch_g' | 'green_left_g'>,
): WantedEstimate {
  const loss = bean.loss_pct ?? DEFAULT_LOSS_PCT;
  const green = Math.round((wanted / (1 - loss / 100)) * 10) / 10;
  const batches = bean.batch_g ? Math.ceil(green / bean.batch_g) : null;
  const greenShort = bean.green_left_g != null && green > bean.green_left_g ? bean.green_left_g : null;
  return { loss, green, batches, greenShort };
}

export interface BeanSettings {
  brew: Brew;
  restDays: number | null;
  peakDays: number | null;
  minG: number | null;
}

export function settingsOf(bean: RoastedBean): BeanSettings {
  return { brew: bean.brew, restDays: bean.own_rest_days, peakDays: bean.own_peak_days, minG: bean.min_g };
}

export function settingsChanged(local: BeanSettings, bean: RoastedBean): boolean {
  const own = settingsOf(bean);
  return (
    local.brew !== own.brew ||
    (local.restDays ?? null) !== own.restDays ||
    (local.peakDays ?? null) !== own.peakDays ||
    (local.minG ?? null) !== own.minG
  );
}

export const CANDIDATES_SHOWN = 5;

/** The month and day of a timestamp as its date-time text writes them. */
export function monthDay(dateTimeText: string): string {
  const match = /^\d{4}-(\d{2}-\d{2})/.exec(dateTimeText);
  return match ? match[1] : dateTimeText;
}
