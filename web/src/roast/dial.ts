// Power, airflow and drum values as the page changes them: percentages
// moved in whole dial steps, drum speeds kept on the machine's range.
import type { DrumSetting } from '../api/types';
import { isMissing, roundTo } from '../format/numbers';
import type { ControlFormats } from '../format/controls';

export type DialFormats = Pick<ControlFormats, 'toDialValue' | 'fromDialValue' | 'controlStep'>;

export type Control = 'power' | 'airflow';

export interface ControlPair {
  power: number;
  airflow: number;
}

export function clampPercent(value: number): number {
  return Math.min(100, Math.max(0, roundTo(value, 2)));
}

/** One dial step up or down from the rounded dial value of `percent`. */
export function nudgeControl(formats: DialFormats, control: Control, percent: number, dir: 1 | -1): number {
  const dial = formats.toDialValue(control, percent) + dir * formats.controlStep(control);
  return clampPercent(formats.fromDialValue(control, dial));
}

/** The pair after a one-step change of one control; the other stays. */
export function nudgedPair(formats: DialFormats, held: ControlPair, control: Control, dir: 1 | -1): ControlPair {
  const next = { power: clampPercent(held.power), airflow: clampPercent(held.airflow) };
  next[control] = nudgeControl(formats, control, held[control], dir);
  return next;
}

/** Whole dial units on a large dial, tenths on a small one. */
export function sliderStep(max: number): number {
  return max >= 20 ? 1 : 0.1;
}

export function clampDrum(value: number | null | undefined, drum: DrumSetting): number | null {
  if (isMissing(value)) return null;
  return Math.min(drum.max, Math.max(0, roundTo(value, 2)));
}

/** One drum step from the current speed, or from the usual one when none is set yet. */
export function nudgeDrum(current: number | null | undefined, drum: DrumSetting, dir: 1 | -1): number | null {
  const from = isMissing(current) ? drum.usual : current;
  return clampDrum(from + dir * drum.step, drum);
}
