// How the versions of one bean's plan compare over the roasts made with them.
import type { RoastRow } from '../api/types';
import { isMissing } from '../format/numbers';
import { consistencyScore } from './consistency';
import { meanOf, presentValues } from './stats';
import { hasDoubts } from './weightLoss';

export interface VersionFigures {
  version: number;
  roasts: number;
  consistency: number | null;
  cupping: number | null;
  loss: number | null;
}

export type VersionRow = Pick<RoastRow, 'plan_version' | 'summary' | 'score' | 'weight_loss_pct'> & {
  doubts?: string[] | null;
};

export function versionStats(rows: readonly VersionRow[]): VersionFigures[] {
  const byVersion = new Map<number, VersionRow[]>();
  for (const row of rows) {
    if (isMissing(row.plan_version) || hasDoubts(row)) continue;
    const group = byVersion.get(row.plan_version) ?? [];
    group.push(row);
    byVersion.set(row.plan_version, group);
  }
  return [...byVersion.entries()]
    .sort(([a], [b]) => b - a)
    .map(([version, group]) => ({
      version,
      roasts: group.length,
      consistency: meanOf(presentValues(group.map((row) => consistencyScore(row.summary)?.score))),
      cupping: meanOf(presentValues(group.map((row) => row.score))),
      loss: meanOf(presentValues(group.map((row) => row.weight_loss_pct))),
    }));
}
