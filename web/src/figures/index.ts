// Front-end figures that judge roasts: plan consistency, plan-version
// comparison and weight loss.
export { consistencyScore, CONSISTENCY_TOLERANCES, type Consistency } from './consistency';
export { versionStats, type VersionFigures, type VersionRow } from './versions';
export {
  weightLossStats,
  roastedCostPerKg,
  unusualLoss,
  type WeightLossStats,
  type LossCheck,
  type LossRow,
} from './weightLoss';
export { changeArrowShape, type ArrowShape } from './changeArrow';
export { ChangeArrow, type ChangeArrowProps } from './ChangeArrow';
export { VersionTable, type VersionTableProps } from './VersionTable';
