// Chart data for one roast: eight equally long columns, one slot per whole
// second from 0, null where there is nothing to draw. Everything comes in
// the system's units and is converted to the display unit here, once.
import type { Plan, RoastEvent, Sample } from '../api/types';
import { planCurve } from './curve';

export type Column = (number | null)[];

/** time, ref BT, ref RoR, plan BT, BT, ET, plan RoR, RoR */
export type ChartData = [number[], Column, Column, Column, Column, Column, Column, Column];

export const COL = {
  time: 0,
  refBt: 1,
  refRor: 2,
  planBt: 3,
  bt: 4,
  et: 5,
  planRor: 6,
  ror: 7,
} as const;

export interface TimedValue {
  t: number;
  v: number | null | undefined;
}

export interface LinkGap {
  from: number;
  to: number;
}

/** Conversions into the display unit: a temperature, and a difference or rate. */
export interface DisplayUnits {
  temp: (celsius: number) => number;
  delta: (celsius: number) => number;
}

/**
 * A column filled one point at a time, one value per whole second.
 * Neighbouring points up to maxGap seconds apart are joined linearly; longer
 * stretches stay empty so the line breaks there. Values are stored through
 * `display` (a conversion into the display unit). A copy goes on from where
 * its original stopped, so a live chart extends a column by the new samples
 * alone.
 */
export class SecondsColumn {
  private pt = NaN;
  private pv = NaN;
  private havePrev = false;

  private constructor(
    readonly values: Column,
    private readonly display: (v: number) => number,
    private readonly maxGap: number,
  ) {}

  static empty(length: number, display: (v: number) => number = (v) => v, maxGap = 10): SecondsColumn {
    return new SecondsColumn(new Array(Math.max(0, length)).fill(null), display, maxGap);
  }

  copy(): SecondsColumn {
    const next = new SecondsColumn(this.values.slice(), this.display, this.maxGap);
    next.pt = this.pt;
    next.pv = this.pv;
    next.havePrev = this.havePrev;
    return next;
  }

  push(t: number, v: number | null | undefined): void {
    if (v == null || !Number.isFinite(v) || !Number.isFinite(t)) return;
    const { values: out, pt, pv, display } = this;
    const length = out.length;
    const r = Math.round(t);
    if (this.havePrev && t > pt && t - pt <= this.maxGap) {
      const span = t - pt;
      const last = Math.min(length - 1, r);
      for (let s = Math.max(0, Math.round(pt) + 1); s <= last; s++) {
        const f = Math.min(1, Math.max(0, (s - pt) / span));
        out[s] = display(pv + (v - pv) * f);
      }
    }
    if (r >= 0 && r < length) out[r] = display(v);
    this.pt = t;
    this.pv = v;
    this.havePrev = true;
  }
}

/**
 * One value per whole second. Neighbouring points up to maxGap seconds apart
 * are joined linearly; longer stretches stay empty so the line breaks there.
 */
export function resampleSeconds(points: readonly TimedValue[], length: number, maxGap = 10): Column {
  const column = SecondsColumn.empty(length, undefined, maxGap);
  for (const { t, v } of points) column.push(t, v);
  return column.values;
}

/** Stretches of more than minGap seconds between two consecutive samples. */
export function linkGaps(samples: readonly Pick<Sample, 't'>[], minGap = 10): LinkGap[] {
  const gaps: LinkGap[] = [];
  let prev: number | undefined;
  for (const s of samples) {
    if (!Number.isFinite(s.t)) continue;
    if (prev !== undefined && s.t - prev > minGap) gaps.push({ from: prev, to: s.t });
    prev = s.t;
  }
  return gaps;
}

export function gapSeconds(gaps: readonly LinkGap[]): number {
  return gaps.reduce((sum, g) => sum + (g.to - g.from), 0);
}

export interface ChartInput {
  samples: readonly Sample[];
  plan?: Plan | null;
  events: readonly RoastEvent[];
  pad: number;
  reference?: readonly Sample[] | null;
}

function lastTime(samples: readonly Sample[] | null | undefined): number {
  const t = samples && samples.length > 0 ? samples[samples.length - 1].t : 0;
  return Number.isFinite(t) ? t : 0;
}

/** Number of one-second slots: at least ten minutes, and the planned drop plus pad. */
export function chartLength({ samples, plan, pad, reference }: ChartInput): number {
  const end = Math.max(
    plan ? plan.drop.t + pad : 0,
    lastTime(samples) + (samples.length > 0 ? 30 : pad),
    lastTime(reference) + 30,
    600,
  );
  return Math.floor(end) + 1;
}

// The RoR starts this long after the turning point; earlier it is mostly noise.
const ROR_AFTER_TP = 30;
const ROR_WITHOUT_TP = 60;
const REF_ROR_FROM = 90;
const PLAN_ROR_AFTER_TP = 15;

function planColumns(plan: Plan, length: number, units: DisplayUnits): [Column, Column] {
  const curve = planCurve(plan);
  const bt: Column = new Array(length).fill(null);
  const ror: Column = new Array(length).fill(null);
  const last = Math.min(length - 1, Math.round(plan.drop.t));
  const rorFrom = plan.tp.t + PLAN_ROR_AFTER_TP;
  for (let s = 0; s <= last; s++) {
    bt[s] = units.temp(curve.bt(s));
    if (s >= rorFrom) ror[s] = units.delta(curve.ror(s));
  }
  return [bt, ror];
}

function referenceColumns(reference: readonly Sample[], length: number, units: DisplayUnits): [Column, Column] {
  const bt = SecondsColumn.empty(length, units.temp);
  const ror = SecondsColumn.empty(length, units.delta);
  for (const s of reference) {
    bt.push(s.t, s.bt);
    if (s.t >= REF_ROR_FROM) ror.push(s.t, s.ror);
  }
  return [bt.values, ror.values];
}

/**
 * The time, plan and reference columns, in the display unit. They change only with
 * the plan, the reference or the chart's length, so a live chart keeps them
 * (and the layer they are drawn into) from tick to tick.
 */
export interface StaticColumns {
  length: number;
  time: number[];
  refBt: Column;
  refRor: Column;
  planBt: Column;
  planRor: Column;
}

export function buildStaticColumns(
  { plan, reference }: Pick<ChartInput, 'plan' | 'reference'>,
  length: number,
  units: DisplayUnits,
): StaticColumns {
  const empty = (): Column => new Array(length).fill(null);
  const [planBt, planRor] = plan ? planColumns(plan, length, units) : [empty(), empty()];
  const [refBt, refRor] = reference ? referenceColumns(reference, length, units) : [empty(), empty()];
  return { length, time: Array.from({ length }, (_, i) => i), refBt, refRor, planBt, planRor };
}

/**
 * The sample columns of a chart as built so far, for the samples they were
 * built from; the next samples extend them when they only add to these.
 */
export interface SampleColumns {
  samples: readonly Sample[];
  fixed: StaticColumns;
  rorFrom: number;
  bt: SecondsColumn;
  et: SecondsColumn;
  ror: SecondsColumn;
}

function rorStart(events: readonly RoastEvent[]): number {
  const tp = events.find((e) => e.kind === 'turning_point');
  return tp ? tp.t + ROR_AFTER_TP : ROR_WITHOUT_TP;
}

/** True when `next` holds the samples of `before` (the same ones) and perhaps more. */
function onlyAdds(before: readonly Sample[], next: readonly Sample[]): boolean {
  if (next.length < before.length) return false;
  for (let i = before.length - 1; i >= 0; i--) if (next[i] !== before[i]) return false;
  return true;
}

function pushSamples(columns: SampleColumns, samples: readonly Sample[], from: number): SampleColumns {
  const { bt, et, ror, rorFrom } = columns;
  for (let i = from; i < samples.length; i++) {
    const s = samples[i];
    bt.push(s.t, s.bt);
    et.push(s.t, s.et);
    if (s.t >= rorFrom) ror.push(s.t, s.ror);
  }
  return { ...columns, samples };
}

/**
 * The sample columns for `input`. A live tick adds a sample or two to the
 * samples `before` was built from: then only those are resampled, into
 * copies, so columns handed out earlier never change under their holder.
 */
export function sampleColumns(
  before: SampleColumns | null,
  input: ChartInput,
  units: DisplayUnits,
  fixed: StaticColumns,
): SampleColumns {
  const rorFrom = rorStart(input.events);
  if (before && before.fixed === fixed && before.rorFrom === rorFrom && onlyAdds(before.samples, input.samples)) {
    const grown = { ...before, bt: before.bt.copy(), et: before.et.copy(), ror: before.ror.copy() };
    return pushSamples(grown, input.samples, before.samples.length);
  }
  const { length } = fixed;
  const fresh: SampleColumns = {
    samples: [],
    fixed,
    rorFrom,
    bt: SecondsColumn.empty(length, units.temp),
    et: SecondsColumn.empty(length, units.temp),
    ror: SecondsColumn.empty(length, units.delta),
  };
  return pushSamples(fresh, input.samples, 0);
}

export function chartDataOf({ fixed, bt, et, ror }: SampleColumns): ChartData {
  return [fixed.time, fixed.refBt, fixed.refRor, fixed.planBt, bt.values, et.values, fixed.planRor, ror.values];
}

/** `kept` is reused when it was built for the same plan, reference and length. */
export function buildChartData(input: ChartInput, units: DisplayUnits, kept?: StaticColumns): ChartData {
  const length = chartLength(input);
  const fixed = kept && kept.length === length ? kept : buildStaticColumns(input, length, units);
  return chartDataOf(sampleColumns(null, input, units, fixed));
}

/** The smallest visible ranges, in the display unit. */
export interface RangeFloor {
  low: number;
  high: number;
  ror: number;
}

export const CELSIUS_FLOOR: RangeFloor = { low: 50, high: 240, ror: 30 };
export const FAHRENHEIT_FLOOR: RangeFloor = { low: 120, high: 460, ror: 55 };

export function columnsExtent(columns: readonly Column[]): [number, number] | null {
  let min = Infinity;
  let max = -Infinity;
  for (const column of columns) {
    for (const v of column) {
      if (v === null || !Number.isFinite(v)) continue;
      if (v < min) min = v;
      if (v > max) max = v;
    }
  }
  return min <= max ? [min, max] : null;
}

export function tempRange(extent: [number, number] | null, floor: RangeFloor): [number, number] {
  const [min, max] = extent ?? [floor.low, floor.high];
  return [
    Math.min(floor.low, Math.floor(min / 10) * 10),
    Math.max(floor.high, Math.ceil((max + 5) / 10) * 10),
  ];
}

export function rorRange(max: number | null, floor: RangeFloor): [number, number] {
  if (max === null) return [0, floor.ror];
  return [0, Math.max(floor.ror, Math.ceil((max + 2) / 5) * 5)];
}
