// The summary of a finished roast, from its samples and events, compared
// with its plan when it had one.
import type { Delta, EventKind, Plan, Point, RoastEvent, Sample, Summary } from '../api/types';
import { planCurve } from '../charts/curve';
import { round1 } from './util';

const DELTAS: [key: string, label: string, unit: string][] = [
  ['tp_t', '回温点时间', 's'],
  ['yellow_t', '转黄时间', 's'],
  ['fc_t', '一爆时间', 's'],
  ['fc_bt', '一爆温度', '°C'],
  ['drop_t', '总时长', 's'],
  ['drop_bt', '出豆温', '°C'],
  ['dev_t', '发展时间', 's'],
  ['dtr', '发展比 DTR', '%'],
];

function pointOf(events: RoastEvent[], kind: EventKind): Point | null {
  const e = events.find((x) => x.kind === kind);
  return e ? { t: e.t, bt: e.bt } : null;
}

function rorAt(samples: Sample[], t: number | undefined): number | null {
  if (t === undefined) return null;
  let ror: number | null = null;
  for (const s of samples) {
    if (s.t > t + 0.5) break;
    if (s.ror != null) ror = s.ror;
  }
  return ror === null ? null : round1(ror);
}

export function summarize(samples: Sample[], events: RoastEvent[], plan: Plan | null): Summary {
  const tp = pointOf(events, 'turning_point');
  const yellow = pointOf(events, 'yellow');
  const fc = pointOf(events, 'first_crack');
  const drop = pointOf(events, 'drop');
  const total = drop?.t ?? samples[samples.length - 1]?.t ?? 0;
  const dev = fc ? total - fc.t : null;
  const dtr = dev !== null && total > 0 ? round1((dev / total) * 100) : null;
  const summary: Summary = {
    total_time: total,
    charge_bt: round1(samples[0]?.bt ?? 0),
    tp,
    yellow,
    first_crack: fc,
    drop,
    drying_time: yellow ? yellow.t : null,
    maillard_time: yellow && fc ? fc.t - yellow.t : null,
    dev_time: dev,
    dtr,
    ror_at_fc: rorAt(samples, fc?.t),
    ror_at_drop: rorAt(samples, drop?.t),
    peak_ror: null,
    et_at_drop: events.find((e) => e.kind === 'drop')?.et ?? null,
    deltas: [],
    avg_abs_dev: null,
    in_band_pct: null,
    ror_gap_maillard: null,
    flags: [],
  };
  if (!plan) return summary;
  const planDev = plan.drop.t - plan.first_crack.t;
  const actual: Record<string, number | null> = {
    tp_t: tp?.t ?? null,
    yellow_t: yellow?.t ?? null,
    fc_t: fc?.t ?? null,
    fc_bt: fc?.bt ?? null,
    drop_t: drop ? total : null,
    drop_bt: drop?.bt ?? null,
    dev_t: dev,
    dtr,
  };
  const planned: Record<string, number> = {
    tp_t: plan.tp.t,
    yellow_t: plan.yellow.t,
    fc_t: plan.first_crack.t,
    fc_bt: plan.first_crack.bt,
    drop_t: plan.drop.t,
    drop_bt: plan.drop.bt,
    dev_t: planDev,
    dtr: (planDev / plan.drop.t) * 100,
  };
  summary.deltas = DELTAS.flatMap(([key, label, unit]): Delta[] => {
    const a = actual[key];
    if (a === null || a === undefined) return [];
    const p = planned[key];
    return [{ key, label, unit, planned: round1(p), actual: round1(a), delta: round1(a - p) }];
  });
  const from = tp?.t ?? plan.tp.t;
  const compared = samples.filter((s) => s.t >= from);
  if (compared.length) {
    const curve = planCurve(plan);
    const gaps = compared.map((s) => Math.abs(s.bt - curve.bt(s.t)));
    summary.avg_abs_dev = round1(gaps.reduce((s, g) => s + g, 0) / gaps.length);
    summary.in_band_pct = round1((gaps.filter((g) => g <= 3).length / gaps.length) * 100);
  }
  return summary;
}
