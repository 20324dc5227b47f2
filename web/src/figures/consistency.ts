// How closely a roast followed its plan, as one 0–100 figure.
import type { Delta, Summary } from '../api/types';
import { isMissing } from '../format/numbers';

/** Allowed deviation per summary delta key (seconds, or °C for drop_bt). */
export const CONSISTENCY_TOLERANCES: Readonly<Record<string, number>> = {
  yellow_t: 20,
  fc_t: 15,
  drop_t: 15,
  dev_t: 10,
  drop_bt: 2,
};

export interface Consistency {
  score: number;
  worst: Delta | null;
}

function toleranceOf(delta: Delta): number | undefined {
  return Object.hasOwn(CONSISTENCY_TOLERANCES, delta.key) ? CONSISTENCY_TOLERANCES[delta.key] : undefined;
}

// Full marks within the tolerance, falling to nothing at three times it.
function deltaPart(miss: number, tolerance: number): number {
  if (miss <= tolerance) return 1;
  return Math.max(0, 1 - (miss - tolerance) / (2 * tolerance));
}

export function consistencyScore(summary: Summary | null | undefined): Consistency | null {
  if (!summary || summary.interrupted) return null;
  const judged = (summary.deltas ?? []).filter((d) => toleranceOf(d) !== undefined && !isMissing(d.delta));
  if (judged.length < 2) return null;

  const parts = judged.map((d) => deltaPart(Math.abs(d.delta), toleranceOf(d)!));
  if (!isMissing(summary.in_band_pct)) {
    parts.push(Math.min(1, Math.max(0, summary.in_band_pct / 100)));
  }
  const score = Math.round((parts.reduce((total, part) => total + part, 0) / parts.length) * 100);

  let worst: Delta | null = null;
  let worstRatio = 1;
  for (const d of judged) {
    const ratio = Math.abs(d.delta) / toleranceOf(d)!;
    if (ratio > worstRatio) {
      worst = d;
      worstRatio = ratio;
    }
  }
  return { score, worst };
}
