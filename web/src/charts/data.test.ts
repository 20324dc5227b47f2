import { describe, expect, it } from 'vitest';
import type { Plan, RoastEvent, Sample } from '../api/types';
import {
  buildChartData,
  buildStaticColumns,
  CELSIUS_FLOOR,
  chartLength,
  COL,
  columnsExtent,
  FAHRENHEIT_FLOOR,
  gapSeconds,
  linkGaps,
  resampleSeconds,
  rorRange,
  sampleColumns,
  chartDataOf,
  tempRange,
  type ChartInput,
  type DisplayUnits,
} from './data';
import { planCurve } from './curve';
import { samplePlan } from '../testing/plans';

const CELSIUS: DisplayUnits = { temp: (v) => v, delta: (v) => v };
const FAHRENHEIT: DisplayUnits = { temp: (v) => v * 1.8 + 32, delta: (v) => v * 1.8 };

function sample(t: number, bt: number, ror: number | null = null, et = bt + 40): Sample {
  return { t, bt, et, ror, power: 60, airflow: 40 };
}

/** One sample per second over [from, to], BT rising 0.5 °C/s from 100. */
function run(from: number, to: number, skip: (t: number) => boolean = () => false): Sample[] {
  const out: Sample[] = [];
  for (let t = from; t <= to; t++) if (!skip(t)) out.push(sample(t, 100 + t * 0.5, 8));
  return out;
}

const PLAN: Plan = samplePlan();

const tpEvent = (t: number): RoastEvent => ({ kind: 'turning_point', t, bt: 95, et: 150 });

describe('resampleSeconds', () => {
  it.each([
    {
      name: 'joins neighbours linearly, one slot per second',
      points: [{ t: 0, v: 10 }, { t: 4, v: 18 }],
      length: 6,
      want: [10, 12, 14, 16, 18, null],
    },
    {
      name: 'exactly 10 s apart is still joined',
      points: [{ t: 0, v: 0 }, { t: 10, v: 10 }],
      length: 11,
      want: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10],
    },
    {
      name: 'more than 10 s apart leaves the stretch empty',
      points: [{ t: 0, v: 0 }, { t: 11, v: 11 }],
      length: 12,
      want: [0, null, null, null, null, null, null, null, null, null, null, 11],
    },
    {
      name: 'a missing or non-finite point is skipped without breaking the chain',
      points: [{ t: 0, v: 0 }, { t: 1, v: null }, { t: 2, v: NaN }, { t: NaN, v: 3 }, { t: 3, v: 3 }],
      length: 4,
      want: [0, 1, 2, 3],
    },
    {
      name: 'fractional times interpolate at whole seconds and land on the rounded slot',
      points: [{ t: 0.4, v: 0 }, { t: 2.4, v: 2 }],
      length: 4,
      want: [0, 0.6, 2, null],
    },
    {
      name: 'points outside the slots only feed the interpolation',
      points: [{ t: -2, v: -2 }, { t: 2, v: 2 }, { t: 6, v: 6 }],
      length: 4,
      want: [0, 1, 2, 3],
    },
    {
      name: 'a time going backwards is not interpolated',
      points: [{ t: 3, v: 3 }, { t: 1, v: 1 }],
      length: 4,
      want: [null, 1, null, 3],
    },
  ])('$name', ({ points, length, want }) => {
    const got = resampleSeconds(points, length);
    expect(got).toHaveLength(want.length);
    got.forEach((v, i) => (want[i] === null ? expect(v).toBeNull() : expect(v).toBeCloseTo(want[i] as number, 9)));
  });

  it('takes its own gap limit', () => {
    expect(resampleSeconds([{ t: 0, v: 0 }, { t: 3, v: 3 }], 4, 2)).toEqual([0, null, null, 3]);
  });
});

describe('linkGaps', () => {
  it.each([
    { name: 'a 14 s stretch without samples', times: [0, 1, 2, 16, 17], want: [{ from: 2, to: 16 }] },
    { name: 'exactly 10 s is no gap', times: [0, 10, 11], want: [] },
    { name: 'just over 10 s is one', times: [0, 10.5], want: [{ from: 0, to: 10.5 }] },
    { name: 'non-finite times are passed over', times: [0, NaN, 8, 30], want: [{ from: 8, to: 30 }] },
    { name: 'several gaps', times: [0, 20, 21, 45], want: [{ from: 0, to: 20 }, { from: 21, to: 45 }] },
    { name: 'no samples', times: [], want: [] },
  ])('$name', ({ times, want }) => {
    expect(linkGaps(times.map((t) => ({ t })))).toEqual(want);
  });

  it('sums the lost seconds', () => {
    expect(gapSeconds([{ from: 2, to: 16 }, { from: 30, to: 41.5 }])).toBe(25.5);
    expect(gapSeconds([])).toBe(0);
  });
});

describe('chartLength', () => {
  it.each([
    { name: 'a 4-minute roast without plan still spans 10 minutes', samples: run(0, 240), plan: null, pad: 60, reference: null, want: 601 },
    { name: 'a long roast runs 30 s past its last sample', samples: run(0, 700), plan: null, pad: 60, reference: null, want: 731 },
    { name: 'a plan runs to its drop plus pad', samples: [], plan: { ...PLAN, drop: { t: 720, bt: 226 } }, pad: 60, reference: null, want: 781 },
    { name: 'a reference runs 30 s past its end', samples: run(0, 100), plan: null, pad: 60, reference: run(0, 800.6), want: 831 },
  ])('$name', ({ samples, plan, pad, reference, want }) => {
    expect(chartLength({ samples, plan, events: [], pad, reference })).toBe(want);
  });
});

describe('buildChartData', () => {
  it('has eight equally long columns, time counting seconds', () => {
    const data = buildChartData({ samples: run(0, 100), plan: PLAN, events: [], pad: 60 }, CELSIUS);
    expect(data).toHaveLength(8);
    for (const column of data) expect(column).toHaveLength(661);
    expect(data[COL.time].slice(0, 3)).toEqual([0, 1, 2]);
  });

  it('breaks BT and ET over a 14 s loss and joins them over 10 s', () => {
    const samples = run(0, 100, (t) => (t > 20 && t < 34) || (t > 60 && t < 70));
    const data = buildChartData({ samples, events: [], pad: 60 }, CELSIUS);
    for (const col of [COL.bt, COL.et]) {
      expect(data[col].slice(21, 34).every((v) => v === null)).toBe(true);
      expect(data[col].slice(60, 71).every((v) => v !== null)).toBe(true);
    }
    expect(data[COL.bt][65]).toBeCloseTo(100 + 65 * 0.5, 9);
  });

  it('shows no RoR before 60 s without a turning-point mark', () => {
    const data = buildChartData({ samples: run(0, 200), events: [], pad: 60 }, CELSIUS);
    expect(data[COL.ror][59]).toBeNull();
    expect(data[COL.ror][60]).toBe(8);
  });

  it('starts the RoR 30 s after the marked turning point', () => {
    const data = buildChartData({ samples: run(0, 200), events: [tpEvent(80)], pad: 60 }, CELSIUS);
    expect(data[COL.ror][109]).toBeNull();
    expect(data[COL.ror][110]).toBe(8);
  });

  it('draws the plan to its drop, and its RoR only from 15 s after the turning point', () => {
    const data = buildChartData({ samples: [], plan: PLAN, events: [], pad: 60 }, CELSIUS);
    const curve = planCurve(PLAN);
    expect(data[COL.planBt][0]).toBeCloseTo(200, 9);
    expect(data[COL.planBt][300]).toBeCloseTo(curve.bt(300), 9);
    expect(data[COL.planBt][600]).toBeCloseTo(226, 6);
    expect(data[COL.planBt][601]).toBeNull();
    expect(data[COL.planRor][104]).toBeNull();
    expect(data[COL.planRor][105]).toBeCloseTo(curve.ror(105), 9);
    expect(data[COL.bt].every((v) => v === null)).toBe(true);
  });

  it('takes the reference BT whole and its RoR from 90 s', () => {
    const data = buildChartData({ samples: [], events: [], pad: 60, reference: run(0, 300) }, CELSIUS);
    expect(data[COL.refBt][10]).toBe(105);
    expect(data[COL.refRor][89]).toBeNull();
    expect(data[COL.refRor][90]).toBe(8);
  });

  it('converts temperatures and rates into the display unit, nulls staying null', () => {
    const data = buildChartData({ samples: run(0, 100), plan: PLAN, events: [], pad: 60 }, FAHRENHEIT);
    expect(data[COL.bt][0]).toBeCloseTo(212, 9);
    expect(data[COL.et][0]).toBeCloseTo(284, 9);
    expect(data[COL.ror][60]).toBeCloseTo(14.4, 9);
    expect(data[COL.planBt][0]).toBeCloseTo(392, 9);
    expect(data[COL.bt][200]).toBeNull();
  });
});

describe('chart ranges', () => {
  it.each([
    { name: 'never less than 50–240 °C', extent: [90, 220] as [number, number], floor: CELSIUS_FLOOR, want: [50, 240] },
    { name: 'a BT of 243 °C widens it to 250', extent: [90, 243] as [number, number], floor: CELSIUS_FLOOR, want: [50, 250] },
    { name: 'a low reading widens it downwards to the ten below', extent: [37, 200] as [number, number], floor: CELSIUS_FLOOR, want: [30, 240] },
    { name: 'no data: low and high run through the same rule', extent: null, floor: CELSIUS_FLOOR, want: [50, 250] },
    { name: 'Fahrenheit floor 120–460', extent: [200, 440] as [number, number], floor: FAHRENHEIT_FLOOR, want: [120, 460] },
  ])('temperature: $name', ({ extent, floor, want }) => {
    expect(tempRange(extent, floor)).toEqual(want);
  });

  it.each([
    { max: 12, floor: CELSIUS_FLOOR, want: [0, 30] },
    { max: 29, floor: CELSIUS_FLOOR, want: [0, 35] },
    { max: 40, floor: FAHRENHEIT_FLOOR, want: [0, 55] },
    { max: null, floor: CELSIUS_FLOOR, want: [0, 30] },
  ])('RoR up to $max', ({ max, floor, want }) => {
    expect(rorRange(max, floor)).toEqual(want);
  });

  it('takes the extent over every given column, ignoring nulls', () => {
    expect(columnsExtent([[null, 5, 7], [3, null], []])).toEqual([3, 7]);
    expect(columnsExtent([[null], []])).toBeNull();
  });
});

describe('kept plan and reference columns', () => {
  const input = (samples: Sample[]) => ({ samples, plan: PLAN, events: [], pad: 60, reference: run(0, 300) });

  it('are reused while only the samples change, so the lines they draw stay as drawn', () => {
    const length = chartLength(input(run(0, 100)));
    const kept = buildStaticColumns(input([]), length, CELSIUS);
    const a = buildChartData(input(run(0, 100)), CELSIUS, kept);
    const b = buildChartData(input(run(0, 101)), CELSIUS, kept);
    for (const col of [COL.time, COL.refBt, COL.refRor, COL.planBt, COL.planRor]) expect(b[col]).toBe(a[col]);
    expect(b[COL.bt]).not.toBe(a[COL.bt]);
    expect(b[COL.bt][101]).toBe(150.5);
  });

  it('are rebuilt for a chart that grew longer than they are', () => {
    const kept = buildStaticColumns(input([]), chartLength(input([])), CELSIUS);
    const longer = input(run(0, 700));
    const data = buildChartData(longer, CELSIUS, kept);
    for (const column of data) expect(column).toHaveLength(chartLength(longer));
    expect(data[COL.planBt]).not.toBe(kept.planBt);
    expect(data[COL.planBt][0]).toBeCloseTo(200, 9);
  });
});

describe('sample columns extended by a live tick', () => {
  const withPlan = (samples: Sample[], events: RoastEvent[] = []): ChartInput => ({ samples, plan: PLAN, events, pad: 60 });
  const fixedFor = (input: ChartInput, units = CELSIUS) => buildStaticColumns(input, chartLength(input), units);
  const halfSecond = (from: number, to: number) => run(from, to).map((s) => ({ ...s, t: s.t + 0.4 }));

  // Each case: the samples a chart was built from, and the samples that come next.
  it.each<{ name: string; before: Sample[]; next: (before: Sample[]) => Sample[]; events?: RoastEvent[] }>([
    { name: 'one sample more', before: run(0, 200), next: (b) => [...b, ...run(201, 201)] },
    { name: 'several samples more, the RoR starting among them', before: run(0, 40), next: (b) => [...b, ...run(41, 90)] },
    { name: 'a sample after a lost link, left unjoined', before: run(0, 100), next: (b) => [...b, ...run(115, 116)] },
    { name: 'samples between whole seconds', before: halfSecond(0, 100), next: (b) => [...b, ...halfSecond(101, 103)] },
    { name: 'the first samples of a roast', before: [], next: () => run(0, 3) },
    { name: 'nothing new', before: run(0, 100), next: (b) => [...b] },
    {
      name: 'an earlier sample replaced',
      before: run(0, 100),
      next: (b) => b.map((s) => (s.t === 50 ? sample(50, 0, 8) : s)),
    },
    { name: 'fewer samples (a roast started anew)', before: run(0, 100), next: (b) => b.slice(0, 10) },
  ])('hold what a fresh build holds: $name', ({ before, next }) => {
    for (const units of [CELSIUS, FAHRENHEIT]) {
      const fixed = fixedFor(withPlan(before), units);
      const built = sampleColumns(null, withPlan(before), units, fixed);
      const samples = next(before);
      const fresh = buildChartData(withPlan(samples), units, fixed);
      expect(chartDataOf(sampleColumns(built, withPlan(samples), units, fixed))).toEqual(fresh);
    }
  });

  it('never change the columns handed out before', () => {
    const fixed = fixedFor(withPlan(run(0, 100)));
    const first = sampleColumns(null, withPlan(run(0, 100)), CELSIUS, fixed);
    const handedOut = chartDataOf(first);
    const copy = handedOut.map((c) => [...c]);
    const grown = chartDataOf(sampleColumns(first, withPlan([...first.samples, ...run(101, 110)]), CELSIUS, fixed));
    expect(handedOut).toEqual(copy);
    expect(grown[COL.bt][110]).toBe(155);
    expect(handedOut[COL.bt][110]).toBeNull();
  });

  it('start the RoR afresh when the turning point is marked', () => {
    const samples = run(0, 200);
    const fixed = fixedFor(withPlan(samples));
    const before = sampleColumns(null, withPlan(samples), CELSIUS, fixed);
    const marked = chartDataOf(sampleColumns(before, withPlan(samples, [tpEvent(90)]), CELSIUS, fixed));
    expect(marked[COL.ror][100]).toBeNull();
    expect(marked[COL.ror][120]).toBe(8);
    expect(chartDataOf(before)[COL.ror][100]).toBe(8);
  });

  it('are rebuilt for new plan or reference columns', () => {
    const samples = run(0, 100);
    const before = sampleColumns(null, withPlan(samples), CELSIUS, fixedFor(withPlan(samples)));
    const longer = buildStaticColumns(withPlan(samples), 1000, CELSIUS);
    const data = chartDataOf(sampleColumns(before, withPlan([...samples, ...run(101, 101)]), CELSIUS, longer));
    for (const column of data) expect(column).toHaveLength(1000);
    expect(data[COL.bt][101]).toBe(150.5);
  });
});
