import { describe, expect, it } from 'vitest';
import type { Delta, Summary } from '../api/types';
import { changeArrowShape } from './changeArrow';
import { consistencyScore } from './consistency';
import { versionStats, type VersionRow } from './versions';
import { roastedCostPerKg, unusualLoss, weightLossStats, type LossRow } from './weightLoss';

const delta = (key: string, value: number): Delta => ({ key, label: key, planned: 0, actual: value, delta: value, unit: 's' });

function summary(deltas: [string, number][], extra: Partial<Summary> = {}): Summary {
  return {
    total_time: 600,
    charge_bt: 200,
    tp: null,
    yellow: null,
    first_crack: null,
    drop: null,
    drying_time: null,
    maillard_time: null,
    dev_time: null,
    dtr: null,
    ror_at_fc: null,
    ror_at_drop: null,
    peak_ror: null,
    et_at_drop: null,
    deltas: deltas.map(([k, v]) => delta(k, v)),
    avg_abs_dev: null,
    in_band_pct: null,
    ror_gap_maillard: null,
    flags: [],
    ...extra,
  };
}

const FULL: [string, number][] = [
  ['yellow_t', 25],
  ['fc_t', 10],
  ['drop_t', -40],
  ['dev_t', 5],
  ['drop_bt', 1.5],
];

describe('consistencyScore', () => {
  it.each([
    ['all five deltas and the band share', summary(FULL, { in_band_pct: 80 }), 81, 'drop_t'],
    ['without the band share', summary(FULL), 81, 'drop_t'],
    ['all within tolerance', summary([['fc_t', -15], ['drop_bt', 2]]), 100, null],
    ['three tolerances out scores zero', summary([['fc_t', 45], ['drop_t', -60]]), 0, 'drop_t'],
    ['band share above 100 is clamped', summary([['fc_t', 0], ['drop_t', 0]], { in_band_pct: 150 }), 100, null],
    ['keys outside the table are ignored', summary([['fc_t', 0], ['drop_t', 0], ['charge_bt', 99]]), 100, null],
  ])('%s', (_name, input, score, worst) => {
    const result = consistencyScore(input);
    expect(result?.score).toBe(score);
    expect(result?.worst?.key ?? null).toBe(worst);
  });

  it.each([
    ['no summary', null],
    ['only one known delta', summary([['drop_bt', 1.5], ['charge_bt', 4]], { in_band_pct: 90 })],
    ['an interrupted roast', summary(FULL, { in_band_pct: 100, interrupted: true })],
  ])('gives nothing for %s', (_name, input) => {
    expect(consistencyScore(input)).toBeNull();
  });
});

const lossRow = (id: string, loss: number | null, doubts: string[] = []): LossRow => ({ id, weight_loss_pct: loss, doubts });

describe('weight-loss figures', () => {
  it.each([
    ['nothing weighed', [lossRow('a', null)], null, { n: 0, mean: null, sd: null }],
    ['two roasts: mean, no sd', [lossRow('a', 13), lossRow('b', 14)], null, { n: 2, mean: 13.5, sd: null }],
    ['three roasts: sd', [lossRow('a', 13), lossRow('b', 14), lossRow('c', 15)], null, { n: 3, mean: 14, sd: 1 }],
    [
      'doubtful and excluded roasts left out',
      [lossRow('a', 13), lossRow('b', 14), lossRow('c', 15), lossRow('d', 30, ['x']), lossRow('e', 40)],
      'e',
      { n: 3, mean: 14, sd: 1 },
    ],
  ])('%s', (_name, rows, exclude, expected) => {
    expect(weightLossStats(rows, exclude)).toEqual(expected);
  });

  it.each([
    [16.2, { diff: 2.2, unusual: true }],
    [15.9, { diff: 1.9, unusual: false }],
    [12.5, { diff: -1.5, unusual: false }],
    [null, null],
  ])('a roast at %s against 13/14/15', (loss, expected) => {
    const figures = weightLossStats([lossRow('a', 13), lossRow('b', 14), lossRow('c', 15)]);
    expect(unusualLoss(loss, figures)).toEqual(expected);
  });

  it('judges nothing before three weighed roasts', () => {
    expect(unusualLoss(20, weightLossStats([lossRow('a', 13), lossRow('b', 14)]))).toBeNull();
  });

  it('counts a missing sd as zero, so the floor of 1 applies', () => {
    expect(unusualLoss(15.1, { n: 3, mean: 14, sd: null })).toEqual({ diff: 1.1, unusual: true });
  });

  it.each([
    [120, 15, 141.2],
    [120, 0, 120],
    [0, 15, null],
    [null, 15, null],
    [120, null, null],
    [120, -1, null],
    [120, 100, null],
  ])('roasted cost of %s at %s %% loss', (price, loss, expected) => {
    expect(roastedCostPerKg(price, loss)).toBe(expected);
  });
});

const vrow = (version: number | null, over: Partial<VersionRow> = {}): VersionRow => ({
  plan_version: version,
  summary: summary([['fc_t', 0], ['drop_t', 0]]),
  score: null,
  weight_loss_pct: null,
  doubts: [],
  ...over,
});

describe('versionStats', () => {
  it('groups by version, newest first, leaving out unversioned and doubtful rows', () => {
    const stats = versionStats([
      vrow(1, { score: 80, weight_loss_pct: 13 }),
      vrow(2, { score: 84, weight_loss_pct: 14 }),
      vrow(2, { score: 85, summary: summary([['fc_t', 45], ['drop_t', -60]]) }),
      vrow(2, { doubts: ['时间'], score: 10 }),
      vrow(null, { score: 99 }),
      vrow(3, { summary: summary(FULL, { interrupted: true }) }),
    ]);
    expect(stats).toEqual([
      { version: 3, roasts: 1, consistency: null, cupping: null, loss: null },
      { version: 2, roasts: 2, consistency: 50, cupping: 84.5, loss: 14 },
      { version: 1, roasts: 1, consistency: 100, cupping: 80, loss: 13 },
    ]);
  });
});

describe('changeArrowShape', () => {
  it.each([
    [78.6, 78.0, true, 0, null],
    [80.0, 78.0, true, 0, { up: true, text: '2', good: true }],
    [13.6, 13.5, true, 1, { up: true, text: '0.1', good: true }],
    [13.55, 13.5, true, 1, null],
    [12, 14, true, 0, { up: false, text: '2', good: false }],
    [12, 14, false, 0, { up: false, text: '2', good: true }],
    [null, 14, true, 0, null],
  ])('%s against %s', (now, before, higher, digits, expected) => {
    expect(changeArrowShape(now, before, higher, digits)).toEqual(expected);
  });
});
