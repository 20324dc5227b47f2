import { describe, expect, it } from 'vitest';
import type { Analysis, GroupStat, RoastFact } from '../api/types';
import {
  analysisMetricKeys,
  dayNumber,
  dayText,
  isFilterActive,
  leastSquaresFit,
  mergeFilter,
  monthKeys,
  axisTicks,
  monthTicks,
  niceTicks,
  relationStrength,
} from '../figures/analysisMetrics';
import { pairText } from './AnalysisPage';
import { paddedRange } from './StatChart';
import { sortGroups } from './BeanTable';
import { analysisFindings, choosePair, formatMetric, formatSpread, monthBars, pointColumns, scatterSeries, trendSeries } from './view';

function result(extra: Partial<Analysis> = {}, overview: Partial<Analysis['overview']> = {}): Analysis {
  return {
    overview: {
      roasts: 10,
      interrupted: 0,
      doubtful: 0,
      groups: 0,
      green_kg: 0,
      cupped: 10,
      weighed: 0,
      first_day: null,
      last_day: null,
      recent_30: 0,
      previous_30: 0,
      ...overview,
    },
    metrics: [],
    monthly: [],
    groups: [],
    pairs: [],
    flags: [],
    points: [],
    folders: [],
    summary: null,
    ...extra,
  };
}

function point(id: number, day: string, values: Record<string, number | null>): RoastFact {
  return {
    id: `r${id}`,
    number: id,
    day,
    group: 'g',
    name: 'Kenya',
    linked: true,
    imported: false,
    folder: null,
    batch_g: 200,
    interrupted: false,
    doubtful: false,
    values,
    flags: [],
  };
}

function group(key: string, name: string, dropSpread: number | null, extra: Partial<GroupStat> = {}): GroupStat {
  return {
    key,
    name,
    linked: true,
    roasts: 4,
    first_day: null,
    last_day: null,
    medians: {},
    spread: { drop_bt: dropSpread },
    score_avg: null,
    best: null,
    ...extra,
  };
}

describe('metric keys', () => {
  it('lists every metric once, in picker order', () => {
    expect(analysisMetricKeys).toEqual([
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
    ]);
  });

  it.each([
    ['total', 605, '10:05'],
    ['drop_bt', 205.04, '205.0°'],
    ['dtr', 21.26, '21.3%'],
    ['score', 84.25, '84.3'],
    ['dtr', null, '--'],
    ['total', Number.NaN, '--'],
    ['total', Infinity, '--'],
  ] as const)('formats %s %s as %s', (key, value, text) => {
    expect(formatMetric(key, value)).toBe(text);
  });

  it.each([
    ['total', 12.4, '±12 秒'],
    ['drop_bt', 1.26, '±1.3'],
    ['weight_loss', 0.44, '±0.4'],
    ['total', null, ''],
  ] as const)('writes the spread of %s %s as "%s"', (key, spread, text) => {
    expect(formatSpread(key, spread)).toBe(text);
  });
});

describe('day numbers', () => {
  it.each([
    ['1970-01-01', 0],
    ['1970-01-02', 1],
    ['1969-12-31', -1],
    ['2024-02-29', 19782],
    ['2024-03-01', 19783],
    // Local time never moves the day: summer-time changes fall inside it.
    ['2025-03-30', 20177],
    ['2025-10-26', 20387],
  ])('%s is day %i and back', (date, day) => {
    expect(dayNumber(date)).toBe(day);
    expect(dayText(day)).toBe(date);
  });

  it.each(['', 'soon', '24-05-01'])('"%s" is no day', (text) => {
    expect(dayNumber(text)).toBeNaN();
  });
});

describe('least-squares fit', () => {
  const line = (n: number, f: (x: number) => number) => Array.from({ length: n }, (_, x) => [x, f(x)] as const);

  it('finds an exact line', () => {
    const fit = leastSquaresFit(line(8, (x) => 3 * x + 2));
    expect(fit).not.toBeNull();
    expect(fit!.slope).toBeCloseTo(3, 12);
    expect(fit!.intercept).toBeCloseTo(2, 12);
    expect(fit).toMatchObject({ r: 1, n: 8 });
  });

  it('rounds r to 2 decimals and keeps its sign', () => {
    const fit = leastSquaresFit([
      [0, 10],
      [1, 9],
      [2, 9.5],
      [3, 7],
      [4, 8],
      [5, 5],
      [6, 6.5],
      [7, 4],
    ]);
    expect(fit!.r).toBe(-0.91);
    expect(fit!.slope).toBeLessThan(0);
  });

  it.each([
    ['no points', []],
    ['7 points', line(7, (x) => x)],
    ['8 points with one x', Array.from({ length: 8 }, (_, i) => [5, i] as const)],
    ['8 points with one y', line(8, () => 4)],
  ])('gives none for %s', (_name, points) => {
    expect(leastSquaresFit(points)).toBeNull();
  });
});

describe('relation strength', () => {
  it.each([
    [0.7, 'strong', '关系很明显'],
    [-0.95, 'strong', '关系很明显'],
    [0.4, 'some', '有一定关系'],
    [0.69, 'some', '有一定关系'],
    [0.39, 'weak', '关系很弱'],
    [-0.2, 'weak', '关系很弱'],
    [0.19, 'none', '看不出关系'],
  ])('r = %f is %s', (r, strength, text) => {
    expect(relationStrength(r)).toEqual({ strength, text });
  });

  it.each([
    ['total', 'drop_bt', 12, 0.41, '横轴总时长，纵轴出豆温，12 锅两项都有。有一定关系（r = 0.41）：总时长越高，出豆温也越高。一起变化不等于因果。'],
    ['total', 'drop_bt', 12, -0.2, '横轴总时长，纵轴出豆温，12 锅两项都有。关系很弱（r = -0.20）：总时长越高，出豆温越低。一起变化不等于因果。'],
    ['total', 'drop_bt', 12, 0.1, '横轴总时长，纵轴出豆温，12 锅两项都有。看不出关系（r = 0.10）。一起变化不等于因果。'],
    ['total', 'total', 12, null, '横轴总时长，纵轴总时长，12 锅两项都有。换一个指标来比。'],
    ['total', 'dtr', 7, null, '横轴总时长，纵轴发展比 DTR，7 锅两项都有。不到 8 锅，或者其中一项没有变化，算不出关系。'],
  ])('describes %s against %s (n %i, r %s)', (x, y, n, r, text) => {
    expect(pairText(x, y, n, r)).toBe(text);
  });
});

describe('ticks', () => {
  it.each([
    ['flat range', 5, 5, 5, '', [5]],
    ['reversed range', 9, 5, 5, '', [9]],
    ['plain', 0, 10, 5, '', [0, 2, 4, 6, 8, 10]],
    ['fractions', 0.13, 0.92, 4, '', [0.2, 0.4, 0.6, 0.8]],
    ['clock', 530, 700, 4, 's', [540, 600, 660]],
    ['clock beyond the steps', 0, 10000, 5, 's', [0, 900, 1800, 2700, 3600, 4500, 5400, 6300, 7200, 8100, 9000, 9900]],
    ['counts stay whole', 0, 2, 4, 'count', [0, 1, 2]],
    ['negative', -7, 7, 5, '', [-5, 0, 5]],
  ])('%s', (_name, low, high, n, kind, ticks) => {
    expect(niceTicks(low, high, n, kind)).toEqual(ticks);
  });

  // The over-time chart's y axis: total times of 6:56 to 14:08, padded as
  // the chart pads them, fall between two 5-minute ticks but one.
  it.each([
    ['total times 6:56 to 14:08', ...paddedRange([416, 848], 0.08), 's', [480, 600, 720, 840]],
    ['clock already plenty', 530, 700, 's', [540, 600, 660]],
    ['a span that holds one tick of its step', 1.05, 1.89, '', [1.2, 1.4, 1.6, 1.8]],
    ['flat range', 5, 5, '', [5]],
    ['counts stay whole', 0, 1, 'count', [0, 1]],
  ] as const)('axis ticks: %s', (_name, low, high, kind, ticks) => {
    expect(axisTicks(low, high, 4, kind)).toEqual(ticks);
  });

  it('labels the total-time range once without the finer step', () => {
    expect(niceTicks(...paddedRange([416, 848], 0.08), 4, 's')).toEqual([600]);
  });

  // A plot 630 to 719 px wide has room for 7 month ticks.
  it.each([
    // Steps count from January: 2 months gives the odd months, 6 January and July.
    ['2024-01-10', '2024-08-20', ['2024-03', '2024-05', '2024-07']],
    ['2023-01-05', '2025-06-01', ['2023-07', '2024-01', '2024-07', '2025-01']],
    ['2016-01-01', '2023-03-01', ['2016', '2018', '2020', '2022']],
    ['2024-05-02', '2024-05-30', []],
  ])('month ticks from %s to %s', (first, last, labels) => {
    expect(monthTicks(dayNumber(first), dayNumber(last), 7).map((t) => t.label)).toEqual(labels);
  });

  it('puts month ticks on the first of the month', () => {
    expect(monthTicks(dayNumber('2024-01-01'), dayNumber('2024-03-01')).map((t) => dayText(t.value))).toEqual([
      '2024-01-01',
      '2024-02-01',
      '2024-03-01',
    ]);
  });
});

describe('filter', () => {
  it.each([
    ['a date range', {}, { from: '2024-01-01', to: '2024-02-01' }, { from: '2024-01-01', to: '2024-02-01' }],
    ['a cleared range stays as null', { from: '2024-01-01', to: '2024-02-01' }, { from: null, to: null }, { from: null, to: null }],
    ['a source beside a group', { group: 'g1' }, { source: 'imported' }, { group: 'g1', source: 'imported' }],
    ['the doubtful switch on', { folder: 'a' }, { include_doubtful: true }, { folder: 'a', include_doubtful: true }],
    ['the doubtful switch off leaves the filter', { include_doubtful: true }, { include_doubtful: false }, {}],
  ])('%s', (_name, before, change, after) => {
    expect(mergeFilter(before, change)).toEqual(after);
  });

  it('never changes the filter it was given, so each change is a new request', () => {
    const before = { source: 'app' };
    const after = mergeFilter(before, { source: null });
    expect(before).toEqual({ source: 'app' });
    expect(after).not.toBe(before);
  });

  it.each([
    [{}, false],
    [{ from: null, to: null, source: null }, false],
    [{ group: 'g' }, true],
    [{ include_doubtful: true }, true],
  ])('%j is active: %s', (filter, active) => {
    expect(isFilterActive(filter)).toBe(active);
  });
});

describe('month series', () => {
  it('fills a month without roasts with a zero bar', () => {
    const bars = monthBars(
      result({
        monthly: [
          { month: '2024-11', roasts: 3, green_kg: 0.6, medians: {} },
          { month: '2025-01', roasts: 2, green_kg: 0.45, medians: {} },
        ],
      }),
      'roasts',
    );
    expect(bars.map((b) => [b.label, b.value])).toEqual([
      ['24-11', 3],
      ['24-12', 0],
      ['25-01', 2],
    ]);
    expect(bars[1].lines).toEqual(['2024-12', '没有烘']);
    expect(bars[2].lines).toEqual(['2025-01', '2 锅 · 0.5 kg 生豆']);
  });

  it('stops at 600 months', () => {
    expect(monthKeys('1900-01', '2100-12')).toHaveLength(600);
  });
});

describe('chart series', () => {
  const points = Array.from({ length: 8 }, (_, i) =>
    point(i + 1, `2024-0${(i % 2) + 1}-1${i}`, { total: 600 + i * 10, drop_bt: 200 + i, dtr: i === 0 ? null : 20 }),
  );

  it('plots the roasts that have the metric, with the monthly median at the mean day of its dots', () => {
    const series = trendSeries(
      result({
        points,
        monthly: [
          { month: '2024-01', roasts: 4, green_kg: 1, medians: { dtr: 20 } },
          { month: '2024-03', roasts: 0, green_kg: 0, medians: { dtr: 21 } },
        ],
      }),
      'dtr',
    );
    expect(series.dots.map((d) => d.id)).toEqual(['r2', 'r3', 'r4', 'r5', 'r6', 'r7', 'r8']);
    // January's dots that have a DTR: days 12, 14 and 16.
    expect(series.line).toEqual([
      { x: dayNumber('2024-01-14'), y: 20 },
      { x: dayNumber('2024-03-15'), y: 21 },
    ]);
  });

  it('writes the tooltip of the dot pointed at from its own roast, in the display unit on the axis', () => {
    const r = result({ points });
    const columns = pointColumns(r.points);
    const trend = trendSeries({ ...r, monthly: [] }, 'drop_bt', columns);
    expect(trend.dots[3]).toMatchObject({ id: 'r4', x: dayNumber('2024-02-13'), y: 203 });
    expect(trend.tip(trend.dots[3])).toEqual(['#4 · Kenya', '2024-02-13', expect.stringMatching(/203/)]);
    const scatter = scatterSeries(r, 'dtr', 'total', columns);
    // Roast 1 has no DTR: the dots start at roast 2.
    expect(scatter.dots[0]).toMatchObject({ id: 'r2', x: 20, y: 610 });
    expect(scatter.tip(scatter.dots[0])[0]).toBe('#2 · Kenya');
    expect(scatter.tip({ x: 20, y: 610, id: 'r2' })).toEqual([]);
  });

  it('reads every metric of every point in the one walk the charts share', () => {
    const columns = pointColumns(points);
    expect([...columns.values.keys()].sort()).toEqual(['drop_bt', 'dtr', 'total']);
    expect(Number.isNaN(columns.values.get('dtr')![0])).toBe(true);
    expect(columns.month.slice(0, 2)).toEqual(['2024-01', '2024-02']);
    expect(trendSeries(result({ points }), 'score', columns).dots).toEqual([]);
  });

  it('fits the scatter of two metrics, never a metric against itself', () => {
    const r = result({ points });
    expect(scatterSeries(r, 'total', 'drop_bt').fit).toMatchObject({ r: 1, n: 8 });
    expect(scatterSeries(r, 'total', 'dtr').fit).toBeNull();
    expect(scatterSeries(r, 'total', 'total').fit).toBeNull();
  });

  it.each([
    ['the user’s pair', ['total', 'dtr', 'drop_bt'], ['dtr', 'total'], [], ['dtr', 'total']],
    ['the strongest pair when one is not offered', ['total', 'dtr'], ['score', 'total'], [0.3, -0.8], ['fc_t', 'dev']],
    ['total against drop temp', ['total', 'dtr', 'drop_bt'], null, [], ['total', 'drop_bt']],
    ['the first two offered', ['dtr', 'score'], null, [], ['dtr', 'score']],
    ['one offered metric on both axes', ['dtr'], null, [], ['dtr', 'dtr']],
  ] as const)('chooses %s', (_name, offered, wanted, rs, pair) => {
    const pairs = rs.map((r, i) => ({ x: i ? 'fc_t' : 'total', y: i ? 'dev' : 'dtr', n: 9, r, slope: 1, intercept: 0 }));
    expect(choosePair(result({ pairs }), offered, wanted ? [...wanted] : null)).toEqual(pair);
  });
});

describe('findings', () => {
  it('writes each rule in order', () => {
    const found = analysisFindings(
      result(
        {
          groups: [group('a', 'Kenya', 2.5), group('b', '', 0.8, { roasts: 6 }), group('c', 'Laos', null)],
          metrics: [{ key: 'dtr', n: 5, median: 20.04, mean: 20, p10: 18.5, p90: 22.26, min: 17, max: 23 }],
          flags: [{ kind: 'crash', roasts: 3, share_pct: 30.4 }],
          pairs: [
            { x: 'total', y: 'drop_bt', n: 10, r: 0.39, slope: 1, intercept: 0 },
            { x: 'dev', y: 'weight_loss', n: 9, r: -0.4, slope: -1, intercept: 0 },
          ],
        },
        { recent_30: 4, previous_30: 0, roasts: 10, cupped: 2 },
      ),
      {},
    );
    expect(found).toEqual([
      '最近 30 天烘了 4 锅，再往前 30 天是 0 锅。',
      '出豆温最稳的是「未关联豆子」（6 锅，±0.8°），波动最大的是「Kenya」（4 锅，±2.5°）。',
      '发展比的中位数是 20.0%，八成的炉次在 18.5% 到 22.3% 之间。',
      '30% 的炉次有「RoR 骤降」（3 锅）。',
      '发展时间和失重率有一定关系（r = -0.40，9 锅）：发展时间越高，失重率越低。这只是一起变化，不一定是因果。',
      '10 锅里只有 2 锅有杯测分数。分数多了，才看得出哪种烘法更好喝。',
    ]);
  });

  it('leaves out the flag and cupping findings below 5 roasts, and weak pairs', () => {
    const found = analysisFindings(
      result(
        {
          flags: [{ kind: 'odd_kind', roasts: 2, share_pct: 50 }],
          pairs: [{ x: 'total', y: 'drop_bt', n: 10, r: 0.39, slope: 1, intercept: 0 }],
          metrics: [{ key: 'dtr', n: 4, median: 20, mean: 20, p10: 18, p90: 22, min: 17, max: 23 }],
        },
        { roasts: 4, cupped: 0 },
      ),
      {},
    );
    expect(found).toEqual([]);
  });

  it('speaks of the chosen bean only', () => {
    const r = result({ groups: [group('a', 'Kenya', 2.5), group('b', 'Laos', 0.8)] }, { roasts: 4 });
    expect(analysisFindings(r, { group: 'a' })).toEqual(['「Kenya」4 锅的出豆温波动是 ±2.5°。']);
    expect(analysisFindings(r, { group: 'gone' })[0]).toMatch(/^出豆温最稳的是「Laos」/);
  });
});

describe('bean table order', () => {
  const groups = [
    group('a', 'A', null, { roasts: 3, medians: { total: 610 }, score_avg: 84 }),
    group('b', 'B', null, { roasts: 9, medians: {}, score_avg: null }),
    group('c', 'C', null, { roasts: 5, medians: { total: 590 }, score_avg: 86 }),
  ];
  const keys = (gs: GroupStat[]) => gs.map((g) => g.key).join('');

  it.each([
    ['as given', null, 'abc'],
    ['by roasts', { column: 1, down: false }, 'acb'],
    ['by total, a missing median lowest', { column: 3, down: false }, 'bca'],
    ['by total, descending', { column: 3, down: true }, 'acb'],
    ['by cupping, missing as -1', { column: 9, down: true }, 'cab'],
  ])('%s', (_name, sort, order) => {
    expect(keys(sortGroups(groups, sort))).toBe(order);
  });
});
