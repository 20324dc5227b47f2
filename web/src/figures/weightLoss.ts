// What a bean's roasts usually lose in weight, and what that makes the
// roasted coffee cost.
import type { RoastRow } from '../api/types';
import { isMissing, roundTo } from '../format/numbers';
import { meanOf, sampleSd } from './stats';

export interface WeightLossStats {
  n: number;
  mean: number | null;
  sd: number | null;
}

export interface LossRow {
  id: string;
  weight_loss_pct: number | null;
  doubts?: string[] | null;
}

export function hasDoubts(row: { doubts?: string[] | null }): boolean {
  return (row.doubts?.length ?? 0) > 0;
}

export function weightLossStats(
  rows: readonly LossRow[] | readonly RoastRow[],
  excludeId?: string | null,
): WeightLossStats {
  const losses = (rows as readonly LossRow[])
    .filter((row) => row.id !== excludeId && !isMissing(row.weight_loss_pct) && !hasDoubts(row))
    .map((row) => row.weight_loss_pct as number);
  if (losses.length === 0) return { n: 0, mean: null, sd: null };
  const sd = losses.length >= 3 ? sampleSd(losses) : null;
  return { n: losses.length, mean: meanOf(losses), sd: sd == null ? null : roundTo(sd, 1) };
}

/** Green price per kg carried over to the roasted weight, or null when it cannot be told. */
export function roastedCostPerKg(
  price: number | null | undefined,
  loss: number | null | undefined,
): number | null {
  if (isMissing(price) || price <= 0) return null;
  if (isMissing(loss) || loss < 0 || loss >= 100) return null;
  return roundTo(price / (1 - loss / 100), 1);
}

export interface LossCheck {
  diff: number;
  unusual: boolean;
}

/** How far one roast's loss lies from the bean's usual loss; needs three weighed roasts. */
export function unusualLoss(loss: number | null | undefined, figures: WeightLossStats): LossCheck | null {
  if (isMissing(loss) || isMissing(figures.mean) || figures.n < 3) return null;
  const diff = roundTo(loss - figures.mean, 1);
  return { diff, unusual: Math.abs(diff) > Math.max(1, 2 * (figures.sd ?? 0)) };
}
