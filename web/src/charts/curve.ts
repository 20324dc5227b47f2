// The planned bean-temperature curve of a plan. The back end fits the same
// curve (core/curve.cpp) for a roast's summary, so what the charts draw and
// what the summary measures agree; keep the formulas and constants in step.
import type { Plan } from '../api/types';

export interface PlanCurve {
  /** Planned bean temperature, °C, at t seconds from charge. */
  bt(t: number): number;
  /** Planned rate of rise, °C per minute, at t seconds from charge. */
  ror(t: number): number;
}

// Time constant of the rate of rise's start-up just after the turning point, s.
const LAG = 8;

const FIRST_TAU = 30;
const TAU_GROWTH = 1.05;
const LAST_TAU = 3000;
const TAU_WITHOUT_BRACKET = 250;
const BISECTIONS = 60;

// Integral over [0, x] of e^(−u/τ)·(1 − e^(−u/L)).
function decaying(x: number, tau: number): number {
  const k = 1 / tau + 1 / LAG;
  return tau * (1 - Math.exp(-x / tau)) - (1 - Math.exp(-x * k)) / k;
}

// Integral over [0, x] of (1 − e^(−u/L)).
function lasting(x: number): number {
  return x - LAG * (1 - Math.exp(-x / LAG));
}

interface Weights {
  a: number;
  b: number;
}

// The milestones measured from the turning point.
interface Fit {
  s1: number;
  r1: number;
  s2: number;
  r2: number;
  sd: number;
  tpBt: number;
  dropBt: number;
}

// A and B that put the curve through yellowing and first crack for this τ.
function weightsFor(fit: Fit, tau: number): Weights {
  const m1 = decaying(fit.s1, tau);
  const p1 = lasting(fit.s1);
  const m2 = decaying(fit.s2, tau);
  const p2 = lasting(fit.s2);
  const d = m1 * p2 - p1 * m2;
  if (Math.abs(d) < 1e-12) return { a: 0, b: 0 };
  return { a: (fit.r1 * p2 - p1 * fit.r2) / d, b: (m1 * fit.r2 - m2 * fit.r1) / d };
}

// How far above the planned drop the curve ends for this τ.
function dropResidual(fit: Fit, tau: number): number {
  const w = weightsFor(fit, tau);
  return fit.tpBt + w.a * decaying(fit.sd, tau) + w.b * lasting(fit.sd) - fit.dropBt;
}

// −1, 0 or 1; an exact 0 is a sign of its own, and NaN matches nothing.
function sameSign(x: number, y: number): boolean {
  return Math.sign(x) === Math.sign(y);
}

export function searchTau(fit: Fit): number {
  let lo = FIRST_TAU;
  let loResidual = dropResidual(fit, lo);
  let hi = lo;
  for (;;) {
    const next = lo * TAU_GROWTH;
    if (next > LAST_TAU) return TAU_WITHOUT_BRACKET;
    const nextResidual = dropResidual(fit, next);
    if (!sameSign(nextResidual, loResidual)) {
      hi = next;
      break;
    }
    lo = next;
    loResidual = nextResidual;
  }
  for (let i = 0; i < BISECTIONS; i++) {
    const mid = (lo + hi) / 2;
    if (sameSign(dropResidual(fit, mid), dropResidual(fit, lo))) lo = mid;
    else hi = mid;
  }
  return (lo + hi) / 2;
}

/** The fitted constants, for tests and for comparing with the back end. */
export interface CurveFit {
  tau: number;
  a: number;
  b: number;
}

export function fitPlan(plan: Plan): CurveFit {
  const tpT = plan.tp.t;
  const tpBt = plan.tp.bt;
  const fit: Fit = {
    s1: plan.yellow.t - tpT,
    r1: plan.yellow.bt - tpBt,
    s2: plan.first_crack.t - tpT,
    r2: plan.first_crack.bt - tpBt,
    sd: plan.drop.t - tpT,
    tpBt,
    dropBt: plan.drop.bt,
  };
  const tau = searchTau(fit);
  const { a, b } = weightsFor(fit, tau);
  return { tau, a, b };
}

export function planCurve(plan: Plan): PlanCurve {
  const { tau, a, b } = fitPlan(plan);
  const charge = plan.charge_temp;
  const tpT = plan.tp.t;
  const tpBt = plan.tp.bt;
  const fall = (t: number) => Math.max(0, 1 - Math.max(t, 0) / tpT);
  return {
    bt(t) {
      if (t < tpT) return tpBt + (charge - tpBt) * fall(t) ** 2.5;
      const x = t - tpT;
      return tpBt + a * decaying(x, tau) + b * lasting(x);
    },
    ror(t) {
      if (t < tpT) return ((-(charge - tpBt) * 2.5 * fall(t) ** 1.5) / tpT) * 60;
      const x = t - tpT;
      return (a * Math.exp(-x / tau) + b) * (1 - Math.exp(-x / LAG)) * 60;
    },
  };
}

type Milestones = Pick<Plan, 'tp' | 'drop'>;

/**
 * The planned moment near `now` at which the curve first reaches `bt`, s;
 * undefined when it does not within three minutes either side.
 */
export function planTimeAt(
  curve: PlanCurve,
  bt: number,
  now: number,
  plan: Milestones,
): number | undefined {
  const a = Math.max(plan.tp.t, now - 180);
  const b = Math.min(plan.drop.t + 120, now + 180);
  let prev = a;
  let prevBt = curve.bt(a);
  if (prevBt > bt) return undefined;
  for (let u = a + 1; u <= b; u++) {
    const ub = curve.bt(u);
    if (ub >= bt) {
      if (ub === prevBt) return prev;
      return prev + (bt - prevBt) / (ub - prevBt);
    }
    prev = u;
    prevBt = ub;
  }
  return undefined;
}
