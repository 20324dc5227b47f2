// The comparison of two or three roasts: their curves on one 1-second grid
// from the charge, the differences against the first roast, and where the
// end labels of the chart go.
import type { RoastEvent, RoastRow, Sample, Summary } from '../api/types';
import { columnsExtent, resampleSeconds, rorRange, tempRange, type Column, type RangeFloor } from '../charts/data';

export type Measure = 'bt' | 'ror';

export interface CompareRoast {
  samples: readonly Sample[];
  events: readonly RoastEvent[];
  summary: Pick<Summary, 'tp'>;
}

export interface Conversions {
  temp: (celsius: number) => number;
  delta: (celsius: number) => number;
}

/**
 * The bean name the history's table shows for a row: the linked bean's, else
 * the name an imported roast came with; null when it has neither. The
 * comparison shows the same, so an imported roast reads alike in both.
 */
export function shownBeanName(row: Pick<RoastRow, 'bean_name' | 'label'> | undefined): string | null {
  return row?.bean_name || row?.label || null;
}

const MIN_SECONDS = 600;
const TAIL_SECONDS = 30;
const MAX_JOIN_GAP = 10;
// The RoR before this is mostly noise from the charge.
const ROR_AFTER_TP = 30;
const ROR_WITHOUT_TP = 90;

function lastTime(samples: readonly Sample[]): number {
  const t = samples.length > 0 ? samples[samples.length - 1].t : 0;
  return Number.isFinite(t) ? t : 0;
}

/** Number of 1-second slots: x runs over the whole seconds 0 … floor(n). */
export function compareLength(roasts: readonly CompareRoast[]): number {
  const end = roasts.reduce((n, r) => Math.max(n, lastTime(r.samples) + TAIL_SECONDS), MIN_SECONDS);
  return Math.floor(end) + 1;
}

export function turningPointTime(roast: CompareRoast): number | null {
  const marked = roast.events.find((e) => e.kind === 'turning_point');
  return marked?.t ?? roast.summary.tp?.t ?? null;
}

export function compareColumn(roast: CompareRoast, measure: Measure, length: number, units: Conversions): Column {
  let column: Column;
  let convert: (v: number) => number;
  if (measure === 'bt') {
    column = resampleSeconds(roast.samples.map((s) => ({ t: s.t, v: s.bt })), length, MAX_JOIN_GAP);
    convert = units.temp;
  } else {
    const tp = turningPointTime(roast);
    const from = tp === null ? ROR_WITHOUT_TP : tp + ROR_AFTER_TP;
    const points = roast.samples.filter((s) => s.t >= from).map((s) => ({ t: s.t, v: s.ror }));
    column = resampleSeconds(points, length, MAX_JOIN_GAP);
    convert = units.delta;
  }
  for (let i = 0; i < column.length; i++) {
    const v = column[i];
    if (v !== null) column[i] = convert(v);
  }
  return column;
}

/** The chart's columns: the seconds, then one column per roast in order. */
export function compareData(roasts: readonly CompareRoast[], measure: Measure, units: Conversions): [number[], ...Column[]] {
  const length = compareLength(roasts);
  const seconds = Array.from({ length }, (_, i) => i);
  return [seconds, ...roasts.map((r) => compareColumn(r, measure, length, units))];
}

/** The last slot of a column that has a value, or -1. */
export function lastValueIndex(column: readonly (number | null)[]): number {
  for (let i = column.length - 1; i >= 0; i--) if (column[i] !== null) return i;
  return -1;
}

export type DiffKind = 'temp' | 'seconds' | 'percent';

/**
 * The difference a − b as shown under a compared value, or null when one is
 * missing or it rounds away. Temperatures are converted to the display unit
 * first; `seconds` is the translated " s" suffix.
 */
export function differenceText(
  a: number | null | undefined,
  b: number | null | undefined,
  kind: DiffKind,
  decimals: 0 | 1,
  units: Pick<Conversions, 'delta'>,
  seconds: string,
): string | null {
  if (a == null || b == null || !Number.isFinite(a) || !Number.isFinite(b)) return null;
  const diff = kind === 'temp' ? units.delta(a - b) : a - b;
  const size = Math.abs(diff);
  if (size < (decimals === 0 ? 0.5 : 0.05)) return null;
  const sign = diff > 0 ? '+' : '\u2212';
  const suffix = kind === 'seconds' ? seconds : kind === 'temp' ? '°' : '%';
  return `${sign}${size.toFixed(decimals)}${suffix}`;
}

export interface LabelSpot {
  x: number;
  y: number;
}

/**
 * End labels of the chart, in order: one closer than `gapX` across and
 * `rowY` down to a placed label moves a row below it, until it is clear.
 */
export function placeEndLabels(spots: readonly LabelSpot[], gapX: number, rowY: number): number[] {
  const placed: LabelSpot[] = [];
  for (const spot of spots) {
    let y = spot.y;
    for (let moved = true, tries = 0; moved && tries <= placed.length; tries++) {
      moved = false;
      for (const other of placed) {
        if (Math.abs(spot.x - other.x) < gapX && Math.abs(y - other.y) < rowY) {
          y = other.y + rowY;
          moved = true;
        }
      }
    }
    placed.push({ x: spot.x, y });
  }
  return placed.map((p) => p.y);
}

export const COMPARE_CELSIUS: RangeFloor = { low: 50, high: 230, ror: 20 };
export const COMPARE_FAHRENHEIT: RangeFloor = { low: 120, high: 450, ror: 35 };

// The roast chart's range rules with the comparison's own floors; with no
// value at all the floors themselves.
export function valueRange(columns: readonly Column[], measure: Measure, k: RangeFloor): [number, number] {
  const extent = columnsExtent(columns);
  if (measure === 'ror') return rorRange(extent ? extent[1] : null, k);
  return extent ? tempRange(extent, k) : [k.low, k.high];
}
