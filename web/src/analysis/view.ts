// What the analysis page writes and draws from one result: metric texts,
// the rule-written findings, the chart series and the pair to plot.
import type { Analysis, AnalysisFilter, GroupStat, MetricStat, RoastFact } from '../api/types';
import { formatClock, formatDelta, formatTempShort, isMissing, toDisplayTemp } from '../format';
import { markText, translate } from '../i18n';
import { dayNumber, leastSquaresFit, metricInfo, monthKeys, relationStrength, type Fit } from '../figures/analysisMetrics';

export const flagLabels: Record<string, string> = {
  flick: markText('发展段 RoR 回升'),
  crash: markText('RoR 骤降'),
  maillard_rise: markText('梅纳段 RoR 回升'),
  low_end_ror: markText('出豆前 RoR 太低'),
  fast_drying: markText('脱水太快'),
};

export const flagLabel = (kind: string): string => (flagLabels[kind] ? translate(flagLabels[kind]) : kind);
export const metricLabel = (key: string): string => translate(metricInfo(key)?.label ?? key);
export const metricUnit = (key: string): string => metricInfo(key)?.unit ?? '';
export const groupName = (g: { name: string } | undefined): string => g?.name || translate('未关联豆子');

export function formatMetric(key: string, value: number | null | undefined): string {
  if (isMissing(value) || !Number.isFinite(value)) return '--';
  const unit = metricUnit(key);
  if (unit === 's') return formatClock(value);
  if (unit === '°C') return formatTempShort(value);
  if (unit === '%') return `${value.toFixed(1)}%`;
  return value.toFixed(1);
}

export function formatSpread(key: string, spread: number | null | undefined): string {
  if (isMissing(spread)) return '';
  const unit = metricUnit(key);
  if (unit === 's') return translate('±{0} 秒', Math.round(spread));
  return `±${unit === '°C' ? formatDelta(spread) : spread.toFixed(1)}`;
}

/** A °C metric is plotted in the display unit. */
export function chartValue(key: string, value: number): number {
  return metricUnit(key) === '°C' ? toDisplayTemp(value) : value;
}

export const metricRow = (result: Analysis, key: string): MetricStat | undefined =>
  result.metrics.find((m) => m.key === key);

/** The group the filter names, when the result knows it. */
export const chosenGroup = (result: Analysis, filter: AnalysisFilter): GroupStat | undefined =>
  filter.group ? result.groups.find((g) => g.key === filter.group) : undefined;

function spreadFinding(groups: readonly GroupStat[]): string | null {
  const steady = groups
    .filter((g) => !isMissing(g.spread.drop_bt))
    .sort((a, b) => (a.spread.drop_bt as number) - (b.spread.drop_bt as number));
  const quoted = (g: GroupStat) => translate('「{0}」', groupName(g));
  if (steady.length === 0) return null;
  const first = steady[0];
  if (steady.length === 1) {
    return translate('{0}{1} 锅的出豆温波动是 ±{2}°。', quoted(first), first.roasts, formatDelta(first.spread.drop_bt));
  }
  const last = steady[steady.length - 1];
  return translate(
    '出豆温最稳的是{0}（{1} 锅，±{2}°），波动最大的是{3}（{4} 锅，±{5}°）。',
    quoted(first),
    first.roasts,
    formatDelta(first.spread.drop_bt),
    quoted(last),
    last.roasts,
    formatDelta(last.spread.drop_bt),
  );
}

const higherOrLower = (r: number) => translate(r > 0 ? '也越高' : '越低');

/** The sentences the page writes itself about a result. */
export function analysisFindings(result: Analysis, filter: AnalysisFilter): string[] {
  const { overview } = result;
  const found: Array<string | null> = [];
  if (overview.recent_30 !== 0 || overview.previous_30 !== 0) {
    found.push(translate('最近 30 天烘了 {0} 锅，再往前 30 天是 {1} 锅。', overview.recent_30, overview.previous_30));
  }
  const group = chosenGroup(result, filter);
  found.push(spreadFinding(group ? [group] : result.groups));
  const dtr = metricRow(result, 'dtr');
  if (dtr && dtr.n >= 5) {
    const one = (v: number | null) => (isMissing(v) ? '--' : v.toFixed(1));
    found.push(translate('发展比的中位数是 {0}%，八成的炉次在 {1}% 到 {2}% 之间。', one(dtr.median), one(dtr.p10), one(dtr.p90)));
  }
  const flag = result.flags[0];
  if (flag && overview.roasts >= 5) {
    found.push(translate('{0}% 的炉次有「{1}」（{2} 锅）。', Math.round(flag.share_pct), flagLabel(flag.kind), flag.roasts));
  }
  const pair = [...result.pairs].sort((a, b) => Math.abs(b.r) - Math.abs(a.r))[0];
  if (pair && Math.abs(pair.r) >= 0.4) {
    const [x, y] = [metricLabel(pair.x), metricLabel(pair.y)];
    found.push(
      translate(
        '{0}和{1}{2}（r = {3}，{4} 锅）：{5}越高，{6}{7}。这只是一起变化，不一定是因果。',
        x,
        y,
        translate(relationStrength(pair.r).text),
        pair.r.toFixed(2),
        pair.n,
        x,
        y,
        higherOrLower(pair.r),
      ),
    );
  }
  if (overview.roasts >= 5 && overview.cupped < overview.roasts * 0.3) {
    found.push(translate('{0} 锅里只有 {1} 锅有杯测分数。分数多了，才看得出哪种烘法更好喝。', overview.roasts, overview.cupped));
  }
  return found.filter((s): s is string => s !== null);
}

export interface Dot {
  x: number;
  y: number;
  id?: string;
}

export interface Series {
  dots: Dot[];
  line: Array<{ x: number; y: number }>;
  fit: Fit | null;
  /** The tooltip of a dot, written only when it is pointed at. */
  tip(dot: Dot): string[];
}

/**
 * The reply's points read once for every chart of the page: each point's day
 * number and month, and per metric its values in the display unit (NaN where
 * a point has none). Ten thousand points are walked here once, not by every
 * chart on every change of a picker.
 */
export interface PointColumns {
  day: Float64Array;
  month: string[];
  values: Map<string, Float64Array>;
}

export function pointColumns(points: Analysis['points']): PointColumns {
  const n = points.length;
  const day = new Float64Array(n);
  const month: string[] = new Array(n);
  const values = new Map<string, Float64Array>();
  const days = new Map<string, number>();
  points.forEach((p, i) => {
    let d = days.get(p.day);
    if (d === undefined) days.set(p.day, (d = dayNumber(p.day)));
    day[i] = d;
    month[i] = p.day.slice(0, 7);
    for (const key in p.values) {
      const v = p.values[key];
      if (isMissing(v)) continue;
      let column = values.get(key);
      if (!column) values.set(key, (column = new Float64Array(n).fill(NaN)));
      column[i] = chartValue(key, v);
    }
  });
  return { day, month, values };
}

const roastHead = (p: RoastFact) => `#${p.number} · ${p.name || translate('未关联豆子')}`;

const present = (columns: PointColumns, key: string) => columns.values.get(key);

/** One dot per roast with the metric, and the monthly medians as a line. */
export function trendSeries(result: Pick<Analysis, 'points' | 'monthly'>, key: string, columns = pointColumns(result.points)): Series {
  const label = metricLabel(key);
  const dots: Dot[] = [];
  const at = new Map<Dot, number>();
  const byMonth = new Map<string, { sum: number; count: number }>();
  const ys = present(columns, key);
  if (ys) {
    for (let i = 0; i < ys.length; i++) {
      if (Number.isNaN(ys[i])) continue;
      const dot = { x: columns.day[i], y: ys[i], id: result.points[i].id };
      dots.push(dot);
      at.set(dot, i);
      const month = byMonth.get(columns.month[i]);
      if (month) {
        month.sum += dot.x;
        month.count += 1;
      } else byMonth.set(columns.month[i], { sum: dot.x, count: 1 });
    }
  }
  const line = result.monthly.flatMap((row) => {
    const median = row.medians[key];
    if (isMissing(median)) return [];
    const days = byMonth.get(row.month);
    const x = days ? days.sum / days.count : dayNumber(`${row.month}-15`);
    return [{ x, y: chartValue(key, median) }];
  });
  const tip = (dot: Dot) => {
    const p = result.points[at.get(dot) ?? -1];
    return p ? [roastHead(p), p.day, `${label} ${formatMetric(key, p.values[key])}`] : [];
  };
  return { dots, line, fit: null, tip };
}

/** The user's pair while both are offered, else the strongest pair the back end found, else total against drop temp. */
export function choosePair(result: Analysis, offered: readonly string[], wanted: [string, string] | null): [string, string] {
  if (wanted && offered.includes(wanted[0]) && offered.includes(wanted[1])) return wanted;
  const strongest = [...result.pairs].sort((a, b) => Math.abs(b.r) - Math.abs(a.r))[0];
  if (strongest) return [strongest.x, strongest.y];
  const x = offered.includes('total') ? 'total' : offered[0] ?? 'total';
  const y = offered.includes('drop_bt') ? 'drop_bt' : offered[1] ?? offered[0] ?? 'drop_bt';
  return [x, y];
}

export function scatterSeries(result: Pick<Analysis, 'points'>, x: string, y: string, columns = pointColumns(result.points)): Series {
  const [xLabel, yLabel] = [metricLabel(x), metricLabel(y)];
  const dots: Dot[] = [];
  const at = new Map<Dot, number>();
  const [xs, ys] = [present(columns, x), present(columns, y)];
  if (xs && ys) {
    for (let i = 0; i < xs.length; i++) {
      if (Number.isNaN(xs[i]) || Number.isNaN(ys[i])) continue;
      const dot = { x: xs[i], y: ys[i], id: result.points[i].id };
      dots.push(dot);
      at.set(dot, i);
    }
  }
  const fit = x === y ? null : leastSquaresFit(dots.map((d) => [d.x, d.y] as const));
  const tip = (dot: Dot) => {
    const p = result.points[at.get(dot) ?? -1];
    return p ? [roastHead(p), `${xLabel} ${formatMetric(x, p.values[x])}`, `${yLabel} ${formatMetric(y, p.values[y])}`] : [];
  };
  return { dots, line: [], fit, tip };
}

export interface Bar {
  key: string;
  label: string;
  value: number;
  lines: string[];
}

export type MonthMeasure = 'roasts' | 'green_kg';

/** Every calendar month from the first to the last roasted one; a month without roasts is a 0 bar. */
export function monthBars(result: Analysis, measure: MonthMeasure): Bar[] {
  const rows = result.monthly;
  if (rows.length === 0) return [];
  const byMonth = new Map(rows.map((r) => [r.month, r]));
  return monthKeys(rows[0].month, rows[rows.length - 1].month).map((key) => {
    const row = byMonth.get(key);
    return {
      key,
      label: key.slice(2),
      value: row ? row[measure] : 0,
      lines: [key, row ? translate('{0} 锅 · {1} kg 生豆', row.roasts, row.green_kg.toFixed(1)) : translate('没有烘')],
    };
  });
}

/** The metrics the result has values for, in the picker order. */
export const offeredMetrics = (result: Analysis, order: readonly string[]): string[] =>
  order.filter((key) => result.metrics.some((m) => m.key === key));
