import type { ControlScale, DrumSetting } from '../api/types';
import { isMissing, roundTo } from './numbers';

/** "power" reads the power scale; any other kind reads the airflow scale. */
export type ControlKind = 'power' | 'airflow' | (string & {});

/** What the control formats need of the machine profile. */
export interface ControlProfile {
  power_scale?: ControlScale | null;
  airflow_scale?: ControlScale | null;
  drum?: DrumSetting | null;
}

export const PLAIN_PERCENT: ControlScale = { unit: '%', max: 100 };

export const DEFAULT_DRUM: DrumSetting = { enabled: false, unit: '', max: 10, step: 0.5, usual: 7.5 };

const MINUS = '\u2212';

function scaleCounts(scale: ControlScale | null | undefined): scale is ControlScale {
  return !!scale && !isMissing(scale.max) && scale.max > 0 && !!scale.unit && scale.unit.trim() !== '';
}

export function isPlainPercent(scale: ControlScale): boolean {
  return scale.unit === '%' && scale.max === 100;
}

export function isControlUnit(unit: string): unit is 'power' | 'airflow' {
  return unit === 'power' || unit === 'airflow';
}

/** A calibration row in "%" of a power or airflow kind is shown on that control's dial. */
export function calUnitForScale<T extends { kind: string; unit: string }>(row: T): T {
  if (row.unit !== '%') return row;
  if (row.kind.startsWith('power')) return { ...row, unit: 'power' };
  if (row.kind.startsWith('airflow')) return { ...row, unit: 'airflow' };
  return row;
}

/** The first of o, 2o, 5o, 10o that is at least max / 40. */
function dialStep(max: number): number {
  const wanted = max / 40;
  const order = 10 ** Math.trunc(Math.log10(wanted));
  return [1, 2, 5, 10].map((f) => f * order).find((step) => step >= wanted) ?? 10 * order;
}

/**
 * Power and airflow travel as percentages; these show them on the roaster's
 * own dials. The profile is read at each call so a saved profile applies at
 * the next render.
 */
export function controlFormats(profile: () => ControlProfile | null | undefined) {
  const controlScale = (kind: ControlKind): ControlScale => {
    const machine = profile();
    const scale = kind === 'power' ? machine?.power_scale : machine?.airflow_scale;
    return scaleCounts(scale) ? scale : PLAIN_PERCENT;
  };

  const drumScale = (): DrumSetting => profile()?.drum ?? DEFAULT_DRUM;

  const dialOf = (scale: ControlScale, percent: number): number =>
    roundTo((percent * scale.max) / 100, scale.max >= 20 ? 0 : 1);

  const toDialValue = (kind: ControlKind, percent: number): number => dialOf(controlScale(kind), percent);

  const fromDialValue = (kind: ControlKind, dial: number): number => {
    const percent = roundTo((dial * 100) / controlScale(kind).max, 2);
    return Math.min(100, Math.max(0, percent));
  };

  const formatControl = (kind: ControlKind, percent: number | null | undefined): string => {
    if (isMissing(percent)) return '--';
    const scale = controlScale(kind);
    const dial = dialOf(scale, percent);
    return isPlainPercent(scale) ? `${dial}%` : `${dial} ${scale.unit}`;
  };

  const formatControlDelta = (kind: ControlKind, change: number | null | undefined): string => {
    if (isMissing(change)) return '--';
    const scale = controlScale(kind);
    const shown = (change >= 0 ? '+' : MINUS) + dialOf(scale, Math.abs(change));
    return isPlainPercent(scale) ? shown : `${shown} ${scale.unit}`;
  };

  const controlUnit = (kind: ControlKind): string => {
    const scale = controlScale(kind);
    return isPlainPercent(scale) ? '%' : scale.unit;
  };

  const controlStep = (kind: ControlKind): number => {
    const scale = controlScale(kind);
    return isPlainPercent(scale) ? 5 : dialStep(scale.max);
  };

  const controlBalance = (kind: ControlKind): number | null => {
    const { balance, max } = controlScale(kind);
    return !isMissing(balance) && balance > 0 && balance < max ? balance : null;
  };

  const formatDrum = (value: number | null | undefined): string => {
    if (isMissing(value)) return '--';
    const unit = (drumScale().unit ?? '').trim();
    return unit ? `${value} ${unit}` : `${value}`;
  };

  return {
    controlScale,
    drumScale,
    toDialValue,
    fromDialValue,
    formatControl,
    formatControlDelta,
    controlUnit,
    controlStep,
    controlBalance,
    formatDrum,
  };
}

export type ControlFormats = ReturnType<typeof controlFormats>;
