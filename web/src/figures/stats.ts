import { isMissing, roundTo } from '../format/numbers';

/** Arithmetic mean rounded to 0.1, or null for an empty list. */
export function meanOf(values: readonly number[]): number | null {
  if (values.length === 0) return null;
  const sum = values.reduce((total, value) => total + value, 0);
  return roundTo(sum / values.length, 1);
}

/** Sample standard deviation (n − 1), unrounded; null below two values. */
export function sampleSd(values: readonly number[]): number | null {
  if (values.length < 2) return null;
  const mean = values.reduce((total, value) => total + value, 0) / values.length;
  const squares = values.reduce((total, value) => total + (value - mean) ** 2, 0);
  return Math.sqrt(squares / (values.length - 1));
}

/** The values that are finite numbers. */
export function presentValues(values: readonly (number | null | undefined)[]): number[] {
  return values.filter((value): value is number => !isMissing(value));
}
