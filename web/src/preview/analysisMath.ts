// Stand-in for the statistics page's metric keys, day numbers and pair fit,
// with the same names, until the preview imports the page's own.

export const analysisMetricKeys: readonly string[] = [
  'total',
  'yellow_t',
  'fc_t',
  'fc_bt',
  'dev',
  'dtr',
  'drop_bt',
  'weight_loss',
  'score',
  'in_band',
];

const DAY_MS = 86_400_000;

export function dayNumber(date: string): number {
  const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(date);
  if (!match) return NaN;
  return Math.round(Date.UTC(Number(match[1]), Number(match[2]) - 1, Number(match[3])) / DAY_MS);
}

export interface Fit {
  slope: number;
  intercept: number;
  r: number;
  n: number;
}

export function leastSquaresFit(points: ReadonlyArray<readonly [number, number]>): Fit | null {
  const n = points.length;
  if (n < 8) return null;
  const mx = points.reduce((s, [x]) => s + x, 0) / n;
  const my = points.reduce((s, [, y]) => s + y, 0) / n;
  let sxx = 0;
  let syy = 0;
  let sxy = 0;
  for (const [x, y] of points) {
    sxx += (x - mx) ** 2;
    syy += (y - my) ** 2;
    sxy += (x - mx) * (y - my);
  }
  if (sxx < 1e-9 || syy < 1e-9) return null;
  const slope = sxy / sxx;
  return { slope, intercept: my - slope * mx, r: Math.round((sxy / Math.sqrt(sxx * syy)) * 100) / 100, n };
}
