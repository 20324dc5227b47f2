import { isMissing } from '../format/numbers';

export interface ArrowShape {
  up: boolean;
  text: string;
  good: boolean;
}

// Float noise must not hide a change that reads as exactly one step.
const EPSILON = 1e-9;

/** The arrow between two figures, or null when there is no change worth showing. */
export function changeArrowShape(
  now: number | null | undefined,
  before: number | null | undefined,
  higherIsBetter = true,
  digits = 0,
): ArrowShape | null {
  if (isMissing(now) || isMissing(before)) return null;
  const change = now - before;
  const smallest = digits >= 1 ? 0.1 : 1;
  if (Math.abs(change) < smallest - EPSILON) return null;
  const up = change > 0;
  return { up, text: Math.abs(change).toFixed(digits), good: up === higherIsBetter };
}
