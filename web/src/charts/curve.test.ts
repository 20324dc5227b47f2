import { describe, expect, it } from 'vitest';
import type { Plan } from '../api/types';
import { fitPlan, planCurve, planTimeAt } from './curve';

function plan(charge: number, tp: [number, number], yellow: [number, number], fc: [number, number], drop: [number, number]): Plan {
  const pt = ([t, bt]: [number, number]) => ({ t, bt });
  return {
    charge_temp: charge,
    tp: pt(tp),
    yellow: pt(yellow),
    first_crack: pt(fc),
    drop: pt(drop),
    ops: [],
    rationale: [],
    watch: [],
    source: 'rules',
    model: null,
    applied: [],
  };
}

// Fitted by the back end's curve (core/curve.cpp) for the same plans; the
// two must agree so the summary measures what the charts draw.
const backEndFits = [
  {
    name: 'bracketed, medium roast',
    plan: plan(200, [90, 95], [300, 150], [480, 196], [600, 226]),
    tau: 201.40830369999412,
    a: 0.044658532258557739,
    b: 0.24514734745778605,
    bt400: 175.75558984711478,
    ror400: 15.283759168735784,
  },
  {
    name: 'bracketed, fast roast',
    plan: plan(215, [75, 100], [240, 155], [420, 198], [540, 222]),
    tau: 165.75934420353866,
    a: 0.28457983968099704,
    b: 0.17473411164094879,
    bt400: 193.75059504378427,
    ror400: 12.887554727291665,
  },
  {
    name: 'bracketed, declining rate',
    plan: plan(205, [60, 92], [200, 150], [400, 195], [540, 204]),
    tau: 506.5191560414562,
    a: 0.89212455631527832,
    b: -0.33406813086702186,
    bt400: 194.99999999999994,
    ror400: 7.3122158458569322,
  },
  {
    name: 'no sign change: τ falls back to 250',
    plan: plan(200, [90, 95], [300, 150], [480, 196], [600, 210]),
    tau: 250,
    a: 0.046811837567775259,
    b: 0.24114957324048969,
    bt400: 175.78059629759588,
    ror400: 15.281770814719811,
  },
];

describe('planCurve', () => {
  it.each(backEndFits)('matches the back end: $name', ({ plan: p, tau, a, b, bt400, ror400 }) => {
    const fit = fitPlan(p);
    expect(fit.tau).toBeCloseTo(tau, 9);
    expect(fit.a).toBeCloseTo(a, 12);
    expect(fit.b).toBeCloseTo(b, 12);
    const curve = planCurve(p);
    expect(curve.bt(400)).toBeCloseTo(bt400, 9);
    expect(curve.ror(400)).toBeCloseTo(ror400, 9);
  });

  it.each(backEndFits)('starts at the charge and passes the turning point, yellow and first crack: $name', ({ plan: p }) => {
    const curve = planCurve(p);
    expect(curve.bt(0)).toBeCloseTo(p.charge_temp, 9);
    expect(curve.bt(p.tp.t)).toBeCloseTo(p.tp.bt, 9);
    expect(curve.bt(p.yellow.t)).toBeCloseTo(p.yellow.bt, 6);
    expect(curve.bt(p.first_crack.t)).toBeCloseTo(p.first_crack.bt, 6);
  });

  it('hits the drop when τ was bracketed, and misses it only in the fallback', () => {
    for (const { plan: p, tau } of backEndFits) {
      const atDrop = planCurve(p).bt(p.drop.t);
      if (tau === 250) expect(Math.abs(atDrop - p.drop.bt)).toBeGreaterThan(10);
      else expect(atDrop).toBeCloseTo(p.drop.bt, 6);
    }
  });

  it('falls before the turning point with a negative rate that reaches 0 at it', () => {
    const p = backEndFits[0].plan;
    const curve = planCurve(p);
    for (const t of [0, 30, 60, 89]) expect(curve.ror(t)).toBeLessThan(0);
    expect(curve.ror(p.tp.t)).toBe(0);
    expect(curve.ror(p.tp.t + 30)).toBeGreaterThan(0);
    // A negative time is the charge itself.
    expect(curve.bt(-5)).toBe(curve.bt(0));
  });

  it('gives A = B = 0 for a degenerate plan (yellow on the turning point)', () => {
    const p = plan(200, [90, 95], [90, 95], [90, 95], [600, 226]);
    const fit = fitPlan(p);
    expect(fit.a).toBe(0);
    expect(fit.b).toBe(0);
    expect(planCurve(p).bt(300)).toBe(95);
  });

  it('is consistent: the RoR is the derivative of the BT, per minute', () => {
    const curve = planCurve(backEndFits[1].plan);
    for (const t of [20, 150, 300, 500]) {
      const slope = (curve.bt(t + 0.001) - curve.bt(t - 0.001)) / 0.002;
      expect(curve.ror(t)).toBeCloseTo(slope * 60, 3);
    }
  });
});

describe('planTimeAt', () => {
  const p = backEndFits[0].plan;
  const curve = planCurve(p);

  it('finds the planned moment of a temperature, interpolated between seconds', () => {
    const x = planTimeAt(curve, curve.bt(300.5), 310, p);
    expect(x).toBeDefined();
    expect(x!).toBeCloseTo(300.5, 2);
    expect(planTimeAt(curve, p.first_crack.bt, 470, p)!).toBeCloseTo(480, 2);
  });

  it.each([
    { name: 'already above at the window start', bt: 120, now: 400 },
    { name: 'not reached within three minutes ahead', bt: 200, now: 300 },
    { name: 'beyond the planned drop + 2 minutes', bt: 260, now: 650 },
  ])('gives none when $name', ({ bt, now }) => {
    expect(planTimeAt(curve, bt, now, p)).toBeUndefined();
  });

  it('starts no earlier than the turning point', () => {
    // Before the turning point the curve is above the turning-point BT.
    expect(planTimeAt(curve, p.tp.bt + 0.5, 60, p)).toBeGreaterThan(p.tp.t);
  });

  it('answers the earlier second when two curve values are equal', () => {
    const flat = { bt: (t: number) => (t < 105 ? 100 : 110), ror: () => 0 };
    expect(planTimeAt(flat, 100, 100, { tp: { t: 90, bt: 100 }, drop: { t: 600, bt: 200 } })).toBe(90);
  });
});
