/** A value counts as missing when it is absent, null or not a finite number. */
export function isMissing(value: number | null | undefined): value is null | undefined {
  return typeof value !== 'number' || !Number.isFinite(value);
}

/** round(v × 10^k) / 10^k, halves going up. */
export function roundTo(value: number, decimals: number): number {
  const scale = 10 ** decimals;
  return Math.round(value * scale) / scale;
}
