// The statistics reply, computed from the roasts in memory.
import type { Analysis, AnalysisFilter, AnalysisSummary, GroupStat, MetricStat, RoastFact, RoastRecord } from '../api/types';
import { analysisMetricKeys, dayNumber, leastSquaresFit } from '../figures/analysisMetrics';
import { weightLossPct } from '../format/time';
import { simulateAi } from './aiSim';
import { doubtsOf } from './records';
import { beanById, db } from './state';
import { fail, round1, round2 } from './util';

function quantile(sorted: number[], q: number): number | null {
  if (!sorted.length) return null;
  const at = (sorted.length - 1) * q;
  const lo = Math.floor(at);
  const hi = Math.ceil(at);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (at - lo);
}

function spread(values: number[]): number | null {
  if (values.length < 3) return null;
  const mean = values.reduce((s, v) => s + v, 0) / values.length;
  return round2(Math.sqrt(values.reduce((s, v) => s + (v - mean) ** 2, 0) / (values.length - 1)));
}

function valuesOf(r: RoastRecord): Record<string, number | null> {
  const s = r.summary;
  const loss = weightLossPct(r.batch_g, r.outcome?.roasted_g);
  const all: Record<string, number | null> = {
    total: s.total_time,
    yellow_t: s.yellow?.t ?? null,
    fc_t: s.first_crack?.t ?? null,
    fc_bt: s.first_crack?.bt ?? null,
    dev: s.dev_time,
    dtr: s.dtr,
    drop_bt: s.drop?.bt ?? null,
    weight_loss: loss,
    score: r.cupping?.overall ?? null,
    in_band: s.in_band_pct,
  };
  return Object.fromEntries(analysisMetricKeys.map((k) => [k, all[k] ?? null]));
}

function factOf(r: RoastRecord): RoastFact {
  const bean = beanById(r.bean_id);
  const name = bean?.info.name ?? r.source?.label ?? '未命名';
  const doubts = r.source ? doubtsOf(r) : [];
  return {
    id: r.id,
    number: r.number,
    day: r.created_at.slice(0, 10),
    group: bean ? `bean:${bean.id}` : `label:${name}`,
    name,
    linked: Boolean(bean),
    imported: r.source !== null,
    folder: r.source?.folder ?? null,
    batch_g: r.batch_g,
    interrupted: Boolean(r.summary.interrupted),
    doubtful: doubts.length > 0,
    values: valuesOf(r),
    flags: r.summary.flags.map((f) => f.kind),
  };
}

function inFilter(f: RoastFact, filter: AnalysisFilter): boolean {
  if (filter.from && f.day < filter.from) return false;
  if (filter.to && f.day > filter.to) return false;
  if (filter.source === 'imported' && !f.imported) return false;
  if (filter.source === 'live' && f.imported) return false;
  if (filter.folder && f.folder !== filter.folder) return false;
  if (filter.group && f.group !== filter.group) return false;
  if (!filter.include_doubtful && f.doubtful) return false;
  return true;
}

function metricStat(key: string, facts: RoastFact[]): MetricStat {
  const values = facts.map((f) => f.values[key]).filter((v): v is number => v != null).sort((a, b) => a - b);
  const r = (v: number | null) => (v === null ? null : round2(v));
  return {
    key,
    n: values.length,
    median: r(quantile(values, 0.5)),
    mean: values.length ? r(values.reduce((s, v) => s + v, 0) / values.length) : null,
    p10: r(quantile(values, 0.1)),
    p90: r(quantile(values, 0.9)),
    min: values[0] ?? null,
    max: values[values.length - 1] ?? null,
  };
}

const medians = (facts: RoastFact[]) =>
  Object.fromEntries(analysisMetricKeys.map((k) => [k, metricStat(k, facts).median]));

export function analysis(filter: AnalysisFilter): Analysis {
  const all = db.roasts.map(factOf);
  const facts = all.filter((f) => inFilter(f, filter ?? {}));
  const days = facts.map((f) => f.day).sort();
  const today = dayNumber(new Date().toISOString());
  const groups = new Map<string, RoastFact[]>();
  for (const f of facts) groups.set(f.group, [...(groups.get(f.group) ?? []), f]);
  const months = new Map<string, RoastFact[]>();
  for (const f of facts) months.set(f.day.slice(0, 7), [...(months.get(f.day.slice(0, 7)) ?? []), f]);
  const groupStats: GroupStat[] = [...groups.entries()].map(([key, list]) => {
    const scored = list.filter((f) => f.values.score != null).sort((a, b) => (b.values.score ?? 0) - (a.values.score ?? 0));
    const ds = list.map((f) => f.day).sort();
    return {
      key,
      name: list[0].name,
      linked: list[0].linked,
      roasts: list.length,
      first_day: ds[0] ?? null,
      last_day: ds[ds.length - 1] ?? null,
      medians: medians(list),
      spread: Object.fromEntries(analysisMetricKeys.map((k) => [k, spread(list.map((f) => f.values[k]).filter((v): v is number => v != null))])),
      score_avg: scored.length ? round1(scored.reduce((s, f) => s + (f.values.score ?? 0), 0) / scored.length) : null,
      best: scored[0] ? { id: scored[0].id, number: scored[0].number, score: scored[0].values.score ?? 0 } : null,
    };
  });
  const pairs: Analysis['pairs'] = [];
  for (let i = 0; i < analysisMetricKeys.length; i++)
    for (let j = i + 1; j < analysisMetricKeys.length; j++) {
      const [x, y] = [analysisMetricKeys[i], analysisMetricKeys[j]];
      const pts = facts.filter((f) => f.values[x] != null && f.values[y] != null).map((f) => [f.values[x]!, f.values[y]!] as const);
      const fit = leastSquaresFit(pts);
      if (fit) pairs.push({ x, y, n: fit.n, r: fit.r, slope: round2(fit.slope), intercept: round2(fit.intercept) });
    }
  const flagCounts = new Map<string, number>();
  for (const f of facts) for (const k of new Set(f.flags)) flagCounts.set(k, (flagCounts.get(k) ?? 0) + 1);
  const green = (list: RoastFact[]) => round2(list.reduce((s, f) => s + (f.batch_g ?? 0), 0) / 1000);
  return {
    overview: {
      roasts: facts.length,
      interrupted: facts.filter((f) => f.interrupted).length,
      doubtful: all.filter((f) => f.doubtful).length,
      groups: groups.size,
      green_kg: green(facts),
      cupped: facts.filter((f) => f.values.score != null).length,
      weighed: facts.filter((f) => f.values.weight_loss != null).length,
      first_day: days[0] ?? null,
      last_day: days[days.length - 1] ?? null,
      recent_30: facts.filter((f) => today - dayNumber(f.day) < 30).length,
      previous_30: facts.filter((f) => today - dayNumber(f.day) >= 30 && today - dayNumber(f.day) < 60).length,
    },
    metrics: analysisMetricKeys.map((k) => metricStat(k, facts)).filter((m) => m.n > 0),
    monthly: [...months.entries()].sort().map(([month, list]) => ({ month, roasts: list.length, green_kg: green(list), medians: medians(list) })),
    groups: groupStats,
    pairs,
    flags: [...flagCounts.entries()].map(([kind, n]) => ({ kind, roasts: n, share_pct: round1((n / Math.max(1, facts.length)) * 100) })),
    points: facts,
    folders: [...new Set(all.map((f) => f.folder).filter((f): f is string => f !== null))].sort(),
    summary: null,
  };
}

export async function analysisSummary(filter: AnalysisFilter, requestId: string): Promise<AnalysisSummary> {
  const done = analysis(filter).points.filter((f) => !f.interrupted).length;
  if (done < 5) fail(`这个范围里只有 ${done} 锅烘完的记录，至少要 5 锅才值得让 AI 总结。`);
  await simulateAi(requestId, 10, 200, false);
  return {
    headline: '一爆时间稳定，发展比偏短的几锅杯测分更低',
    observations: [
      { title: '一爆时间集中', detail: '大多数炉次的一爆落在 8:10 到 8:50 之间。' },
      { title: '发展比', detail: '发展比低于 15% 的炉次杯测分平均低 2 分。' },
    ],
    suggestions: [{ title: '延长发展', detail: '一爆后多留 10–15 秒，看看酸感是否更柔和。' }],
    caveats: ['这是预览模式的示例总结，没有真正调用 AI。'],
    model: db.ai.model,
    ms: 2400,
    created_at: new Date().toISOString(),
    roasts: done,
    filter,
  };
}
