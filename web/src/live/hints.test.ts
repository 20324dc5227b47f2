import { describe, expect, it } from 'vitest';
import type { Plan, RoastEvent, Sample } from '../api/types';
import { planCurve } from '../charts/curve';
import { liveHint } from './hints';
import { BUILTIN_LIVE_PARAMS, liveParamsFrom } from './params';
import { samplePlan } from '../testing/plans';

const H = BUILTIN_LIVE_PARAMS.hints;

const PLAN: Plan = samplePlan();
const curve = planCurve(PLAN);

const ev = (kind: RoastEvent['kind'], t: number): RoastEvent => ({ kind, t, bt: 0, et: 0 });
const TP = [ev('turning_point', 92)];

/** One sample per second up to `now`; the last one off the plan by dBt and dRor. */
function roastAt(now: number, dBt: number, dRor: number | null, rorAt: (t: number) => number | null = (t) => curve.ror(t)): Sample[] {
  const out: Sample[] = [];
  for (let t = 0; t <= now; t++) out.push({ t, bt: curve.bt(t), et: 250, ror: rorAt(t), power: 60, airflow: 40 });
  const last = out[out.length - 1];
  last.bt = curve.bt(now) + dBt;
  last.ror = dRor === null ? null : curve.ror(now) + dRor;
  return out;
}

describe('liveHint', () => {
  it.each([
    { name: '2.9 °C below with RoR 1.0 below is on plan', dBt: -2.9, dRor: -1.0, level: 'ok', text: '跟住方案，偏差 -2.9°C。' },
    { name: 'on the curve shows +0.0', dBt: 0, dRor: 0, level: 'ok', text: '跟住方案，偏差 +0.0°C。' },
    { name: '3.1 °C below with RoR 1.6 below is behind', dBt: -3.1, dRor: -1.6, level: 'warn', text: /^比方案慢 \d+ 秒，RoR 低 1\.6。可以加火 5%。$/ },
    { name: '3.5 °C above with RoR 2 above is ahead', dBt: 3.5, dRor: 2, level: 'warn', text: /^比方案快 \d+ 秒，RoR 高 2\.0。可以降火 5%。$/ },
    { name: 'below but RoR above: pulling back', dBt: -4, dRor: 1, level: 'info', text: '偏离方案 -4.0°C，但 RoR 正在往回拉，先观察。' },
    { name: 'below and RoR a little below: closing in', dBt: -4, dRor: -1, level: 'info', text: '偏离方案 -4.0°C，但 RoR 正在接近方案，先观察。' },
  ])('$name', ({ dBt, dRor, level, text }) => {
    const r = liveHint(PLAN, curve, roastAt(300, dBt, dRor), TP, H);
    expect(r.hint?.level).toBe(level);
    if (typeof text === 'string') expect(r.hint?.text).toBe(text);
    else expect(r.hint?.text).toMatch(text);
    expect(r.btDelta).toBeCloseTo(dBt, 9);
    expect(r.planRor).toBeCloseTo(curve.ror(300), 9);
  });

  it('says by how many seconds the roast is behind, from the plan time of its BT', () => {
    const r = liveHint(PLAN, curve, roastAt(300, curve.bt(280) - curve.bt(300), -1.6), TP, H);
    expect(r.aheadSec).toBeCloseTo(-20, 1);
    expect(r.hint?.text).toBe('比方案慢 20 秒，RoR 低 1.6。可以加火 5%。');
  });

  it('waits for the turning point, and computes no lead before 20 s after it', () => {
    const early = liveHint(PLAN, curve, roastAt(100, 0, 0), [], H);
    expect(early.hint).toEqual({ level: 'info', text: '等待回温点。入豆后豆温先降后升，回温点会自动标记。' });
    expect(early.aheadSec).toBeNull();
    expect(liveHint(PLAN, curve, roastAt(112, 0, 0), TP, H).aheadSec).toBeNull();
    expect(liveHint(PLAN, curve, roastAt(113, 0, 0), TP, H).aheadSec).toBeCloseTo(0, 1);
  });

  it('gives no hint without a sample RoR or before the plan RoR counts', () => {
    expect(liveHint(PLAN, curve, roastAt(300, 0, null), TP, H).hint).toBeNull();
    const beforePlanRor = liveHint(PLAN, curve, roastAt(104, 0, 0), TP, H);
    expect(beforePlanRor.planRor).toBeNull();
    expect(beforePlanRor.hint).toBeNull();
  });

  it('gives nothing at all without a plan or samples', () => {
    const nothing = { btDelta: null, aheadSec: null, planRor: null, hint: null };
    expect(liveHint(null, null, roastAt(300, 0, 0), TP, H)).toEqual(nothing);
    expect(liveHint(PLAN, curve, [], TP, H)).toEqual(nothing);
  });

  describe('during development', () => {
    const FC = [...TP, ev('first_crack', 480)];

    it('warns of a flick when the RoR climbs over the last 20 s', () => {
      const rising = (t: number) => (t >= 480 ? 6 + (t - 480) * 0.1 : curve.ror(t));
      const samples = roastAt(520, 0, 0, rising);
      samples[samples.length - 1].ror = rising(520);
      const r = liveHint(PLAN, curve, samples, FC, H);
      expect(r.hint).toEqual({ level: 'warn', text: '发展阶段 RoR 在回升（flick），考虑降火或加大风门。' });
    });

    it('warns of a RoR too low to develop', () => {
      const low = (t: number) => (t >= 480 ? 2.2 : curve.ror(t));
      const samples = roastAt(520, 0, 0, low);
      samples[samples.length - 1].ror = 2.2;
      expect(liveHint(PLAN, curve, samples, FC, H).hint).toEqual({
        level: 'warn',
        text: 'RoR 只有 2.2，太低会烤平。可以准备出豆，或略加火。',
      });
    });

    it('falls back to the plan comparison in the first 20 s after first crack', () => {
      const low = (t: number) => (t >= 480 ? 2.2 : curve.ror(t));
      const samples = roastAt(500, 0, 0, low);
      samples[samples.length - 1].ror = 2.2;
      expect(liveHint(PLAN, curve, samples, FC, H).hint?.level).not.toBe('warn');
    });
  });
});

describe('liveParamsFrom', () => {
  it('takes finite numbers and keeps the built-in value for anything else', () => {
    const p = liveParamsFrom({
      alerts: { op_lead: '12', op_late: 20, fc_near: null, surprise: 5 },
      hints: { band: 4, ror_gap: Infinity },
    });
    expect(p.alerts).toEqual({ ...BUILTIN_LIVE_PARAMS.alerts, op_late: 20 });
    expect(p.hints).toEqual({ ...BUILTIN_LIVE_PARAMS.hints, band: 4 });
    expect('surprise' in p.alerts).toBe(false);
  });

  it('gives the built-in values for a reply without groups', () => {
    expect(liveParamsFrom(null)).toEqual(BUILTIN_LIVE_PARAMS);
    expect(liveParamsFrom({ alerts: 3 })).toEqual(BUILTIN_LIVE_PARAMS);
  });
});
