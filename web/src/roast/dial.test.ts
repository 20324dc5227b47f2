import { describe, expect, it } from 'vitest';
import type { ControlScale, DrumSetting } from '../api/types';
import { controlFormats, DEFAULT_DRUM } from '../format/controls';
import { clampDrum, nudgeControl, nudgedPair, nudgeDrum, sliderStep } from './dial';

const formatsFor = (power: ControlScale, airflow: ControlScale = { unit: '%', max: 100 }) =>
  controlFormats(() => ({ power_scale: power, airflow_scale: airflow }));

const PERCENT: ControlScale = { unit: '%', max: 100 };
const WATTS: ControlScale = { unit: 'W', max: 3300 };
const PASCAL: ControlScale = { unit: 'Pa', max: 60 };
const SMALL: ControlScale = { unit: '档', max: 10 };

describe('one dial step', () => {
  it.each<[string, ControlScale, number, 1 | -1, number]>([
    ['a percent scale moves by 5', PERCENT, 60, 1, 65],
    ['down on a percent scale', PERCENT, 60, -1, 55],
    ['from the rounded dial value', PERCENT, 62.4, 1, 67],
    ['never above 100', PERCENT, 98, 1, 100],
    ['never below 0', PERCENT, 3, -1, 0],
    // 1200 W of 3300 is 36.36 %; +100 W gives 1300 W.
    ['watts move by 100 W', WATTS, 36.36, 1, 39.39],
    // 50 % is 1650 W; the step goes from there.
    ['watts from a rounded dial value', WATTS, 50, -1, 46.97],
    // 60 Pa in steps of 2 Pa.
    ['pascals move by 2 Pa', PASCAL, 50, 1, 53.33],
    // A dial of 10 shows tenths; 5.0 + 1 is 6.0.
    ['a small dial moves by one', SMALL, 50, 1, 60],
    ['a small dial from its rounded tenth', SMALL, 43.33, -1, 33]
  ])('%s', (_name, scale, percent, dir, expected) => {
    expect(nudgeControl(formatsFor(scale), 'power', percent, dir)).toBeCloseTo(expected, 2);
  });

  it('changes only the chosen control of the pair', () => {
    const formats = formatsFor(WATTS, PASCAL);
    expect(nudgedPair(formats, { power: 50, airflow: 40 }, 'airflow', 1)).toEqual({ power: 50, airflow: 43.33 });
    expect(nudgedPair(formats, { power: 50, airflow: 40 }, 'power', 1)).toEqual({ power: 53.03, airflow: 40 });
  });

  it.each([
    [100, 1],
    [20, 1],
    [19.9, 0.1],
    [10, 0.1],
  ])('a dial of %s has slider steps of %s', (max, step) => {
    expect(sliderStep(max)).toBe(step);
  });
});

describe('drum speed', () => {
  const DRUM: DrumSetting = { enabled: true, unit: 'rpm', max: 60, step: 5, usual: 45 };

  it.each<[string, number | null, 1 | -1, number | null]>([
    ['minus without a value starts from the usual speed', null, -1, 40],
    ['plus without a value starts from the usual speed', null, 1, 50],
    ['plus from the current value', 55, 1, 60],
    ['never above max', 58, 1, 60],
    ['never below 0', 3, -1, 0],
  ])('%s', (_name, current, dir, expected) => {
    expect(nudgeDrum(current, DRUM, dir)).toBe(expected);
  });

  it('keeps none as none and rounds to hundredths', () => {
    expect(clampDrum(null, DEFAULT_DRUM)).toBeNull();
    expect(clampDrum(Number.NaN, DEFAULT_DRUM)).toBeNull();
    expect(clampDrum(7.456, DEFAULT_DRUM)).toBe(7.46);
    expect(clampDrum(0.1 + 0.2, DEFAULT_DRUM)).toBe(0.3);
  });
});
