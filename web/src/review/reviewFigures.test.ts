import { describe, expect, it } from 'vitest';
import type { Delta, Summary } from '../api/types';
import { emptyOutcome, goesIntoStock, heavierThanGreen, toggleTag } from './cupping';
import { deviationStandsOut, greenPricePerKg, judge, phaseShares, segmentText } from './reviewFigures';

const DAY = 86_400_000;
const NOW = Date.parse('2025-06-01T12:00:00Z');

function summary(extra: Partial<Summary>): Summary {
  return {
    total_time: 600,
    charge_bt: 200,
    tp: null,
    yellow: { t: 240, bt: 150 },
    first_crack: { t: 480, bt: 196 },
    drop: { t: 600, bt: 206 },
    drying_time: 240,
    maillard_time: 240,
    dev_time: 120,
    dtr: 20,
    ror_at_fc: null,
    ror_at_drop: null,
    peak_ror: null,
    et_at_drop: null,
    deltas: [],
    avg_abs_dev: null,
    in_band_pct: null,
    ror_gap_maillard: null,
    flags: [],
    ...extra,
  };
}

describe('outcome rules', () => {
  const roast = (daysAgo: number, beanId: string | null = 'b') => ({
    bean_id: beanId,
    batch_g: 200,
    created_at: new Date(NOW - daysAgo * DAY).toISOString(),
  });
  const weighed = (g: number | null) => ({ ...emptyOutcome(), roasted_g: g });

  it.each([
    ['a fresh weighed roast of a bean', weighed(170), roast(3), true],
    ['no bean', weighed(170), roast(3, null), false],
    ['not weighed', weighed(null), roast(3), false],
    ['heavier than green', weighed(201), roast(3), false],
    ['45 days old', weighed(170), roast(45), false],
    ['just under 45 days', weighed(170), roast(44.99), true],
  ])('roasted stock hint: %s', (_name, outcome, r, expected) => {
    expect(goesIntoStock(outcome, r, NOW)).toBe(expected);
  });

  it('only a weight above the green weight is refused', () => {
    expect(heavierThanGreen(weighed(200), 200)).toBe(false);
    expect(heavierThanGreen(weighed(200.5), 200)).toBe(true);
    expect(heavierThanGreen(weighed(300), null)).toBe(false);
  });

  it('keeps tags in the order ticked', () => {
    expect(toggleTag(['花香'], '焦糖', true)).toEqual(['花香', '焦糖']);
    expect(toggleTag(['花香', '焦糖'], '花香', false)).toEqual(['焦糖']);
    expect(toggleTag(['花香'], '花香', true)).toEqual(['花香']);
  });
});

describe('review figures', () => {
  it('shares the phases by time, and none without both marks', () => {
    expect(phaseShares(summary({}))!.map((p) => p.pct)).toEqual([40, 40, 20]);
    expect(phaseShares(summary({ first_crack: null }))).toBeNull();
    expect(phaseShares(summary({ total_time: 0, dev_time: null }))!.map((p) => p.seconds)).toEqual([240, 240, 0]);
  });

  it.each([
    [10, 10, 'ok'],
    [-10.5, 10, 'warn'],
    [null, 10, null],
  ] as const)('judge(%s, %s) is %s', (delta, limit, expected) => {
    expect(judge(delta, limit)).toBe(expected);
  });

  it.each([
    ['s', 10, false],
    ['s', 10.5, true],
    ['°C', 1.5, false],
    ['%', -1.6, true],
  ])('a %s deviation of %s stands out: %s', (unit, delta, expected) => {
    const d: Delta = { key: 'k', label: 'l', planned: 0, actual: 0, delta, unit };
    expect(deviationStandsOut(d)).toBe(expected);
  });

  it('prices the green coffee from the roast’s own cost, else the bean’s price', () => {
    expect(greenPricePerKg(24, 200, 90)).toBe(120);
    expect(greenPricePerKg(null, 200, 90)).toBe(90);
    expect(greenPricePerKg(24, null, null)).toBeNull();
  });
});

describe('phase segment text', () => {
  it.each([
    [45, '脱水 4:00'],
    [24, '脱水 4:00'],
    [23.9, '4:00'],
    [11, '4:00'],
    [10.9, ''],
    [0, ''],
  ])('a %s %% segment shows %j', (pct, expected) => {
    expect(segmentText('脱水', '4:00', pct)).toBe(expected);
  });
});
