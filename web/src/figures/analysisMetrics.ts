// The statistics figures' own arithmetic: the metric list, calendar day
// numbers, the least-squares fit, chart ticks and the filter. Nothing here
// touches React or the page's texts, so the browser-preview back end can
// compute its statistics with exactly the same rules.
import type { AnalysisFilter } from '../api/types';

export type MetricUnit = 's' | '°C' | '%' | 'pt';

export interface AnalysisMetric {
  key: string;
  label: string;
  unit: MetricUnit;
}

/** Every metric the page can show, in the order of every metric picker. */
export const analysisMetrics: readonly AnalysisMetric[] = [
  { key: 'total', label: '总时长', unit: 's' },
  { key: 'yellow_t', label: '转黄时间', unit: 's' },
  { key: 'fc_t', label: '一爆时间', unit: 's' },
  { key: 'fc_bt', label: '一爆温度', unit: '°C' },
  { key: 'dev', label: '发展时间', unit: 's' },
  { key: 'dtr', label: '发展比 DTR', unit: '%' },
  { key: 'drop_bt', label: '出豆温', unit: '°C' },
  { key: 'weight_loss', label: '失重率', unit: '%' },
  { key: 'score', label: '杯测总分', unit: 'pt' },
  { key: 'in_band', label: '贴合方案', unit: '%' },
];

export const analysisMetricKeys: readonly string[] = analysisMetrics.map((m) => m.key);

export function metricInfo(key: string): AnalysisMetric | undefined {
  return analysisMetrics.find((m) => m.key === key);
}

const DAY_MS = 86_400_000;

/** Days since 1970-01-01 of a YYYY-MM-DD calendar date read as UTC; NaN for anything else. */
export function dayNumber(date: string): number {
  const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(date);
  if (!match) return NaN;
  return Math.round(Date.UTC(Number(match[1]), Number(match[2]) - 1, Number(match[3])) / DAY_MS);
}

/** The YYYY-MM-DD date of a day number. */
export function dayText(day: number): string {
  return new Date(Math.round(day) * DAY_MS).toISOString().slice(0, 10);
}

export interface Fit {
  slope: number;
  intercept: number;
  r: number;
  n: number;
}

export const MIN_FIT_POINTS = 8;
const FLAT = 1e-9;

/** The straight line through the points; none when too few, or when either axis never varies. */
export function leastSquaresFit(points: ReadonlyArray<readonly [number, number]>): Fit | null {
  const n = points.length;
  if (n < MIN_FIT_POINTS) return null;
  let sumX = 0;
  let sumY = 0;
  for (const [x, y] of points) {
    sumX += x;
    sumY += y;
  }
  const meanX = sumX / n;
  const meanY = sumY / n;
  let sxx = 0;
  let syy = 0;
  let sxy = 0;
  for (const [x, y] of points) {
    sxx += (x - meanX) ** 2;
    syy += (y - meanY) ** 2;
    sxy += (x - meanX) * (y - meanY);
  }
  if (sxx < FLAT || syy < FLAT) return null;
  const slope = sxy / sxx;
  const r = Math.round((sxy / Math.sqrt(sxx * syy)) * 100) / 100;
  return { slope, intercept: meanY - slope * meanX, r, n };
}

export type Strength = 'strong' | 'some' | 'weak' | 'none';

const STRENGTH_TEXTS: Record<Strength, string> = {
  strong: '关系很明显',
  some: '有一定关系',
  weak: '关系很弱',
  none: '看不出关系',
};

export function relationStrength(r: number): { strength: Strength; text: string } {
  const size = Math.abs(r);
  const strength: Strength = size >= 0.7 ? 'strong' : size >= 0.4 ? 'some' : size >= 0.2 ? 'weak' : 'none';
  return { strength, text: STRENGTH_TEXTS[strength] };
}

const CLOCK_STEPS = [5, 10, 15, 30, 60, 120, 300, 600];
const round6 = (v: number) => Math.round(v * 1e6) / 1e6;

function tickStep(raw: number, kind: string): number {
  if (kind === 's') return CLOCK_STEPS.find((s) => s >= raw) ?? 900;
  const unit = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 5, 10].map((k) => k * unit).find((s) => s >= raw) ?? 10 * unit;
  return kind === 'count' ? Math.max(1, Math.round(step)) : step;
}

/** Round-numbered ticks from low to high, about n of them. */
export function niceTicks(low: number, high: number, n = 5, kind = ''): number[] {
  if (!(high > low)) return [low];
  const step = tickStep((high - low) / n, kind);
  const ticks: number[] = [];
  const end = high + step * 1e-6;
  for (let v = Math.ceil(low / step) * step; v <= end; v += step) ticks.push(round6(v));
  return ticks;
}

/**
 * Nice ticks, but at least `least` of them where the range allows: a span
 * that falls just short of two of the wanted step (7:00 to 14:00 in steps
 * of 5 minutes) would otherwise carry one label, which reads no scale.
 * The wanted count is raised until a finer step gives enough.
 */
export function axisTicks(low: number, high: number, n: number, kind = '', least = 3): number[] {
  let ticks = niceTicks(low, high, n, kind);
  for (let more = n + 1; ticks.length < least && high > low && more <= 4 * n; more++) ticks = niceTicks(low, high, more, kind);
  return ticks;
}

export interface Tick {
  value: number;
  label: string;
}

const MONTH_STEPS = [1, 2, 3, 6, 12, 24];

/** The first days of the months in the range, every step-th month so that at most n show. */
export function monthTicks(first: number, last: number, n = 7): Tick[] {
  const a = new Date(first * DAY_MS);
  const b = new Date(last * DAY_MS);
  const months = 12 * (b.getUTCFullYear() - a.getUTCFullYear()) + (b.getUTCMonth() - a.getUTCMonth()) + 1;
  const step = MONTH_STEPS.find((s) => months / s <= n) ?? 24;
  const ticks: Tick[] = [];
  for (let index = a.getUTCFullYear() * 12 + a.getUTCMonth(); ; index++) {
    const day = Date.UTC(Math.floor(index / 12), index % 12, 1) / DAY_MS;
    if (day > last) break;
    if (day < first || index % step !== 0) continue;
    const text = dayText(day);
    ticks.push({ value: day, label: step >= 12 ? text.slice(0, 4) : text.slice(0, 7) });
  }
  return ticks;
}

export type FilterChange = Partial<Record<keyof AnalysisFilter, string | boolean | null>>;

/** The filter after a change: a turned-off switch leaves the filter, a cleared field stays as null. */
export function mergeFilter(filter: AnalysisFilter, change: FilterChange): AnalysisFilter {
  const next: AnalysisFilter = { ...filter, ...change } as AnalysisFilter;
  if (!next.include_doubtful) delete next.include_doubtful;
  return next;
}

export function isFilterActive(filter: AnalysisFilter): boolean {
  return Object.values(filter).some((v) => v !== null && v !== undefined);
}

/** The calendar months from the first to the last, as YYYY-MM, at most `most`. */
export function monthKeys(first: string, last: string, most = 600): string[] {
  const start = Number(first.slice(0, 4)) * 12 + Number(first.slice(5, 7)) - 1;
  const end = Number(last.slice(0, 4)) * 12 + Number(last.slice(5, 7)) - 1;
  const keys: string[] = [];
  for (let i = start; i <= end && keys.length < most; i++) {
    keys.push(`${Math.floor(i / 12)}-${String((i % 12) + 1).padStart(2, '0')}`);
  }
  return keys;
}
