import { describe, expect, it } from 'vitest';
import type { StockAlert } from '../api/types';
import { autoStockView, currentLot, filterStock, groupStock, stockOrder, stockSearchMatch } from './list';
import { stockTexts } from './texts';
import { bean, lot } from './testRecords';
import { countChange, GRAM_COUNT, KG_COUNT } from './count';
import { countDiffers, gramsText, moneyText, signedGramsText } from './weights';

// Fills the slots so the tests read the Chinese texts with their values.
const fill = (text: string, ...values: unknown[]) => text.replace(/\{(\d+)\}/g, (_, i) => String(values[Number(i)]));
const { lotLabel, moveKindName, stockAlertText } = stockTexts(fill);

const alert = (kind: StockAlert['kind'], value: number, lot_id: string | null = null): StockAlert => ({ kind, value, lot_id });

describe('weights and money', () => {
  it.each([
    [950, '950 g'],
    [999.6, '1000 g'],
    [1234, '1.23 kg'],
    [12_345_678, '12,345.68 kg'],
    [-1500, '-1.5 kg'],
    [1000, '1 kg'],
    [null, '--'],
    [Number.NaN, '--'],
  ])('gramsText(%s) = %s', (grams, text) => {
    expect(gramsText(grams)).toBe(text);
  });

  it.each([
    [250, '+250 g'],
    [-250, '\u2212250 g'],
    [-2500, '\u22122.5 kg'],
    [0, '0 g'],
  ])('signedGramsText(%s) = %s', (grams, text) => {
    expect(signedGramsText(grams)).toBe(text);
  });

  it.each([
    [1234.5, '¥1,235'],
    [100, '¥100'],
    [38.5, '¥38.50'],
    [12, '¥12'],
    [Number.POSITIVE_INFINITY, '--'],
    [undefined, '--'],
  ])('moneyText(¥, %s) = %s', (amount, text) => {
    expect(moneyText('¥', amount)).toBe(text);
  });

  it.each([
    [10_000, 9_600, false],
    [10_000, 9_400, true],
    [0, 0.4, false],
    [0, 1, true],
  ])('counting against %s booked: %s counted differs = %s', (booked, counted, differs) => {
    expect(countDiffers(booked, counted)).toBe(differs);
  });
});

describe('stock texts', () => {
  it('labels a lot by its label or its arrival', () => {
    expect(lotLabel({ label: 'A-12', received_on: '2024-03-01' })).toBe('A-12');
    expect(lotLabel({ label: '', received_on: '2024-03-01' })).toBe('2024-03-01 到货');
  });

  it('names move kinds', () => {
    expect(moveKindName('opening')).toBe('期初库存');
    expect(moveKindName('undo')).toBe('撤销');
  });

  const withLots = bean({ batch_g: 500, low_stock_g: 1500, lots: [lot({ id: 'l1', label: 'G1 2024' })] });
  it.each([
    ['out with a batch size', alert('out', 300), withLots, '只剩 300 g，不够烘一锅（500 g）'],
    ['out without a batch size', alert('out', 0), bean(), '库存已经用完'],
    ['low', alert('low', 1200), withLots, '只剩 1.2 kg，低于提醒线 1.5 kg'],
    ['soon', alert('soon', 2.345), withLots, '按最近 30 天的用量，大约 2.3 周后用完'],
    ['old', alert('old', 200, 'l1'), withLots, '批次「G1 2024」到货已经 200 天，留意新鲜度，先烘它'],
    ['old lot gone', alert('old', 200, 'gone'), withLots, '批次「」到货已经 200 天，留意新鲜度，先烘它'],
  ])('%s', (_name, a, b, text) => {
    expect(stockAlertText(a, b)).toBe(text);
  });
});

describe('stock list', () => {
  it('switches to a table above six beans', () => {
    expect(autoStockView(6)).toBe('cards');
    expect(autoStockView(7)).toBe('table');
  });

  const yirga = bean({ name: 'Yirgacheffe', process: 'Natural', suppliers: ['Royal'], lots: [lot({ label: 'Konga' })] });
  it.each([
    ['', true],
    ['  ', true],
    ['yirga natural', true],
    ['YIRGA   konga', true],
    ['royal', true],
    ['yirga washed', false],
  ])('search %j', (query, match) => {
    expect(stockSearchMatch(yirga, query)).toBe(match);
  });

  it('filters by view and search', () => {
    const live = bean({ name: 'live' });
    const alerted = bean({ name: 'alerted', alerts: [alert('low', 1)] });
    const archived = bean({ name: 'archived', archived: true, alerts: [alert('low', 1)] });
    const all = [live, alerted, archived];
    expect(filterStock(all, '', 'stock').map((b) => b.name)).toEqual(['live', 'alerted']);
    expect(filterStock(all, '', 'attention').map((b) => b.name)).toEqual(['alerted']);
    expect(filterStock(all, '', 'archived').map((b) => b.name)).toEqual(['archived']);
    expect(filterStock(all, 'live', 'stock').map((b) => b.name)).toEqual(['live']);
  });

  it('sorts live, alerted, soonest out, most stock', () => {
    const beans = [
      bean({ name: 'archived', archived: true, alerts: [alert('low', 1)], weeks_left: 0.1 }),
      bean({ name: 'no-weeks-small', stock_g: 100 }),
      bean({ name: 'no-weeks-big', stock_g: 900 }),
      bean({ name: 'four-weeks', weeks_left: 4 }),
      bean({ name: 'alert-late', alerts: [alert('old', 200)], weeks_left: 9 }),
      bean({ name: 'alert-soon', alerts: [alert('soon', 1)], weeks_left: 1 }),
    ];
    expect([...beans].sort(stockOrder).map((b) => b.name)).toEqual([
      'alert-soon',
      'alert-late',
      'four-weeks',
      'no-weeks-big',
      'no-weeks-small',
      'archived',
    ]);
  });

  it('takes the current lot, else the first', () => {
    expect(currentLot(bean())).toBeNull();
    expect(currentLot(bean({ lots: [lot({ id: 'a' }), lot({ id: 'b', current: true })] }))?.id).toBe('b');
    expect(currentLot(bean({ lots: [lot({ id: 'a' }), lot({ id: 'b' })] }))?.id).toBe('a');
  });

  it('groups origins by their country, biggest first, the unnamed last', () => {
    const beans = [
      bean({ name: 'none', origin: '', stock_g: 99_999 }),
      bean({ name: 'guji', origin: 'Ethiopia · Guji', stock_g: 100 }),
      bean({ name: 'kenya', origin: 'Kenya/Nyeri', stock_g: 500 }),
      bean({ name: 'sidamo', origin: 'Ethiopia, Sidamo', stock_g: 300 }),
      bean({ name: 'brazil', origin: 'Brazil', stock_g: 350 }),
    ];
    const groups = groupStock(beans, 'origin').map(([key, list]) => [key, list.map((b) => b.name)]);
    expect(groups).toEqual([
      ['Kenya', ['kenya']],
      ['Ethiopia', ['guji', 'sidamo']],
      ['Brazil', ['brazil']],
      ['', ['none']],
    ]);
    expect(groupStock(beans, 'none')).toEqual([['', beans]]);
  });

  it('groups by the current lot supplier before the bean suppliers, ties by key', () => {
    const beans = [
      bean({ name: 'a', suppliers: ['Zeta'], lots: [lot({ supplier: ' Alpha ', current: true })] }),
      bean({ name: 'b', suppliers: ['Alpha'] }),
      bean({ name: 'c', suppliers: [' Beta'] }),
    ];
    expect(groupStock(beans, 'supplier').map(([key, list]) => [key, list.length])).toEqual([
      ['Alpha', 2],
      ['Beta', 1],
    ]);
  });
});

describe('a count of one lot', () => {
  it.each([
    ['count, same as the books', 'count', KG_COUNT, 10, 10_000, 0],
    ['count, less', 'count', KG_COUNT, 9.4, 10_000, -600],
    ['count, odd kilograms', 'count', KG_COUNT, 1.005, 1000, 5],
    ['adjust by nothing', 'adjust', KG_COUNT, 0, 10_000, 0],
    ['adjust, take a sample', 'adjust', KG_COUNT, -0.2, 10_000, -200],
    ['nothing entered', 'count', KG_COUNT, null, 10_000, null],
    ['grams, same as the books', 'count', GRAM_COUNT, 250, 250, 0],
    ['grams, a tenth less, no float dust', 'count', GRAM_COUNT, 249.9, 250.2, -0.3],
    ['grams, nothing entered', 'count', GRAM_COUNT, null, 250, null],
  ] as const)('%s', (_name, mode, unit, entered, left, change) => {
    expect(countChange(mode, entered, left, unit)).toBe(change);
  });
});
