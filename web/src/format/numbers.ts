/** A value counts as missing when it is absent, null or not a finite number. */
export function isMissing(value: number | null | undefined): value is null | undefined {
  return typeof value !== 'number' || !Number.isFinite(value);
}

/** round(v × 10^k) / 10^k, halves going up. */
export function roundTo(value: number, decimals: number): number {
  const scale = 10 ** decimals;
  return Math.round(value * scale) / scale;
}

/**
 * The value with `decimals` decimals, never "-0.0": a small negative value
 * that rounds to zero reads as zero (a plan "-0.0°" behind says nothing).
 */
export function fixed(value: number, decimals: number): string {
  const text = value.toFixed(decimals);
  return /^-0(\.0*)?$/.test(text) ? text.slice(1) : text;
}
