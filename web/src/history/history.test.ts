import { describe, expect, it } from 'vitest';
import type { RoastEvent, Sample } from '../api/types';
import {
  COMPARE_CELSIUS,
  compareColumn,
  compareData,
  compareLength,
  differenceText,
  lastValueIndex,
  placeEndLabels,
  shownBeanName,
  valueRange,
  type CompareRoast,
} from './compare';
import { filterRows, folderOptions, isFiltered, NO_FILTERS, toggleSelection, topFolder, type FilterRow, type HistoryFilters } from './filters';

const row = (over: Partial<FilterRow> & { number: number }): FilterRow => ({
  bean_id: null,
  bean_name: null,
  created_at: '2026-03-01T10:00:00',
  flavor: null,
  has_cupping: false,
  label: null,
  folder: null,
  ...over,
});

const ROWS: FilterRow[] = [
  row({ number: 12, bean_id: 'b1', bean_name: 'Yirga Cheffe', flavor: { style: 'bright', notes: '' }, has_cupping: true }),
  row({ number: 120, bean_id: 'b2', bean_name: 'Huila', created_at: '2026-03-02T23:59:00' }),
  row({ number: 121, label: 'Kenya AA', folder: 'Artisan/2025', created_at: '2026-03-03T00:00:00' }),
  row({ number: 7, bean_id: 'b1', bean_name: 'Yirga Cheffe', folder: 'Beta', flavor: { style: 'sweet', notes: '' } }),
  row({ number: 3, folder: '', label: null }),
];

const localDay = (at: string) => at.slice(0, 10);
const numbers = (filters: Partial<HistoryFilters>) =>
  filterRows(ROWS, { ...NO_FILTERS, ...filters }, localDay).map((r) => r.number);

describe('history filters', () => {
  it.each<[string, Partial<HistoryFilters>, number[]]>([
    ['nothing set keeps every row', {}, [12, 120, 121, 7, 3]],
    ['a roast number finds its prefixes', { search: '#12' }, [12, 120, 121]],
    ['bean names, case-insensitive and trimmed', { search: '  yirga ' }, [12, 7]],
    ['an import label', { search: 'kenya' }, [121]],
    ['a folder', { search: 'artisan/20' }, [121]],
    ['a bean', { beanId: 'b1' }, [12, 7]],
    ['the first folder segment', { folder: 'Artisan' }, [121]],
    ['a style, rows without flavour never pass', { style: 'sweet' }, [7]],
    ['cupped only', { cuppedOnly: true }, [12]],
    ['a one-day range keeps that day', { dates: ['2026-03-02', '2026-03-02'] }, [120]],
    ['both ends of a range are kept', { dates: ['2026-03-02', '2026-03-03'] }, [120, 121]],
    ['filters combine', { beanId: 'b1', style: 'bright' }, [12]],
  ])('%s', (_name, filters, expected) => {
    expect(numbers(filters)).toEqual(expected);
  });

  it('counts as filtered only when something narrows the list', () => {
    expect(isFiltered(NO_FILTERS)).toBe(false);
    expect(isFiltered({ ...NO_FILTERS, search: '   ' })).toBe(false);
    expect(isFiltered({ ...NO_FILTERS, cuppedOnly: true })).toBe(true);
  });

  it('lists the distinct first folder segments, empty ones left out, sorted', () => {
    expect(topFolder('a/b/c')).toBe('a');
    expect(topFolder(null)).toBe('');
    expect(folderOptions([...ROWS, row({ number: 1, folder: 'Artisan' }), row({ number: 2, folder: '/x' })])).toEqual([
      'Artisan',
      'Beta',
    ]);
  });
});

describe('comparison selection', () => {
  it.each<[string, string[], string, boolean, string[]]>([
    ['ticking adds at the end', ['a'], 'b', true, ['a', 'b']],
    ['unticking removes', ['a', 'b', 'c'], 'b', false, ['a', 'c']],
    ['a fourth keeps only the last three', ['a', 'b', 'c'], 'd', true, ['b', 'c', 'd']],
    ['ticking twice does not duplicate', ['a', 'b'], 'a', true, ['b', 'a']],
  ])('%s', (_name, held, id, ticked, expected) => {
    expect(toggleSelection(held, id, ticked)).toEqual(expected);
  });
});

const sample = (t: number, bt: number, ror: number | null = 10): Sample => ({ t, bt, et: bt + 40, ror, power: 50, airflow: 50 });
const roast = (samples: Sample[], events: RoastEvent[] = [], tp: number | null = null): CompareRoast => ({
  samples,
  events,
  summary: { tp: tp === null ? null : { t: tp, bt: 90 } },
});
const CELSIUS = { temp: (c: number) => c, delta: (c: number) => c };
const FAHRENHEIT = { temp: (c: number) => c * 1.8 + 32, delta: (c: number) => c * 1.8 };

describe('comparison series', () => {
  it('covers ten minutes at least, else the longest roast and half a minute', () => {
    expect(compareLength([roast([sample(0, 200), sample(300, 190)])])).toBe(601);
    expect(compareLength([roast([sample(0, 200), sample(700.6, 210)]), roast([sample(0, 200)])])).toBe(731);
  });

  it('aligns every roast at the charge on one grid of seconds', () => {
    const a = roast([sample(0, 200), sample(4, 100)]);
    const b = roast([sample(2, 150), sample(3, 140)]);
    const [x, colA, colB] = compareData([a, b], 'bt', CELSIUS);
    expect(x.length).toBe(601);
    expect(colA.slice(0, 6)).toEqual([200, 175, 150, 125, 100, null]);
    expect(colB.slice(0, 5)).toEqual([null, null, 150, 140, null]);
  });

  it('leaves gaps longer than ten seconds open and converts to the display unit', () => {
    const col = compareColumn(roast([sample(0, 100), sample(11, 100), sample(15, 100)]), 'bt', 20, FAHRENHEIT);
    expect(col[5]).toBeNull();
    expect(col[11]).toBe(212);
    expect(col[13]).toBe(212);
  });

  it.each<[string, RoastEvent[], number | null, number]>([
    ['30 s after a marked turning point', [{ kind: 'turning_point', t: 60, bt: 90, et: 200 }], null, 90],
    ['30 s after the summary turning point', [], 70, 100],
    ['from 90 s without a turning point', [], null, 90],
  ])('draws the RoR %s', (_name, events, tp, from) => {
    const samples = Array.from({ length: 200 }, (_, t) => sample(t, 150, 12));
    const col = compareColumn(roast(samples, events, tp), 'ror', 230, CELSIUS);
    expect(col.findIndex((v) => v !== null)).toBe(from);
    expect(lastValueIndex(col)).toBe(199);
  });

  it.each<[string, 'bt' | 'ror', number[], [number, number]]>([
    ['temperatures within the floor', 'bt', [90, 200], [50, 230]],
    ['hotter roasts widen the top', 'bt', [40, 228], [40, 240]],
    ['a RoR within the floor', 'ror', [3, 17], [0, 20]],
    ['a steep RoR', 'ror', [3, 24], [0, 30]],
  ])('scales the axis: %s', (_name, measure, values, expected) => {
    expect(valueRange([values], measure, COMPARE_CELSIUS)).toEqual(expected);
  });
});

describe('comparison differences', () => {
  it.each<[string, number | null, number | null, 'temp' | 'seconds' | 'percent', 0 | 1, typeof CELSIUS, string | null]>([
    ['a 0.04 °C charge difference is not shown', 200.04, 200, 'temp', 1, CELSIUS, null],
    ['0.3 °C reads +0.5° in Fahrenheit', 200.3, 200, 'temp', 1, FAHRENHEIT, '+0.5°'],
    ['a lower value carries the minus sign', 198, 200, 'temp', 1, CELSIUS, '\u22122.0°'],
    ['seconds have no decimals', 487, 480, 'seconds', 0, CELSIUS, '+7 s'],
    ['less than half a second is nothing', 480.4, 480, 'seconds', 0, CELSIUS, null],
    ['a percentage keeps one decimal', 21.25, 20, 'percent', 1, CELSIUS, '+1.3%'],
    ['a missing value has no difference', null, 480, 'seconds', 0, CELSIUS, null],
  ])('%s', (_name, a, b, kind, decimals, units, expected) => {
    expect(differenceText(a, b, kind, decimals, units, ' s')).toBe(expected);
  });
});

describe('end labels', () => {
  it.each<[string, { x: number; y: number }[], number[]]>([
    ['apart labels stay', [{ x: 0, y: 0 }, { x: 40, y: 0 }], [0, 0]],
    ['a crowded label moves a row below', [{ x: 0, y: 0 }, { x: 20, y: 5 }], [0, 13]],
    ['a third one moves below both', [{ x: 0, y: 0 }, { x: 10, y: 0 }, { x: 5, y: 2 }], [0, 13, 26]],
  ])('%s', (_name, spots, expected) => {
    expect(placeEndLabels(spots, 36, 13)).toEqual(expected);
  });
});

describe('the bean name of a row', () => {
  it.each<[string, { bean_name: string | null; label: string | null } | undefined, string | null]>([
    ['a linked bean', { bean_name: 'Huila', label: 'huila-0312' }, 'Huila'],
    ['an imported roast not linked yet', { bean_name: null, label: 'Sumatra Mandheling' }, 'Sumatra Mandheling'],
    ['neither', { bean_name: '', label: null }, null],
    ['a row not in the list', undefined, null],
  ])('%s', (_name, row, shown) => {
    expect(shownBeanName(row)).toBe(shown);
  });
});
