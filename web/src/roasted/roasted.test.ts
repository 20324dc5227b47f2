import { describe, expect, it } from 'vitest';
import type { RoastedBean, RoastedLot } from '../api/types';
import { roastedLotLabel, roastedTexts, shortLotMark } from '../stock/roastedTexts';
import {
  filterRoasted,
  monthDay,
  settingsChanged,
  takeOutMax,
  takeOutPlan,
  wantedEstimate,
} from './roastedView';

const fill = (text: string, ...values: unknown[]) => text.replace(/\{(\d+)\}/g, (_, i) => String(values[Number(i)]));
const texts = roastedTexts(fill);

// Local noon, so the month and day do not depend on the test machine's zone.
const at = (month: number, day: number) => new Date(2025, month - 1, day, 12).toISOString();

function lot(over: Partial<RoastedLot> = {}): RoastedLot {
  return {
    id: 'l',
    bean_id: 'b',
    roast_id: null,
    roast_number: null,
    roasted_at: at(3, 7),
    green_g: null,
    roasted_g: 500,
    left_g: 500,
    loss_pct: null,
    age_days: 3,
    status: 'peak',
    ready_in: null,
    days_left: 10,
    note: '',
    ...over,
  };
}

function bean(over: Partial<RoastedBean> = {}): RoastedBean {
  return {
    bean_id: 'b',
    name: 'Kenya',
    origin: '',
    process: '',
    brew: 'filter',
    rest_days: 5,
    peak_days: 21,
    own_rest_days: null,
    own_peak_days: null,
    min_g: null,
    stock_g: 0,
    ready_g: 0,
    resting_g: 0,
    lots: [],
    loss_pct: null,
    out_30d_g: 0,
    waste_30d_g: 0,
    batch_g: null,
    green_left_g: null,
    need: null,
    alerts: [],
    ...over,
  };
}

describe('roasted labels', () => {
  it.each([
    ['resting without ready_in', { status: 'resting', ready_in: null }, '养豆中，还差 0 天', '还差 0 天养好'],
    ['resting', { status: 'resting', ready_in: 2 }, '养豆中，还差 2 天', '还差 2 天养好'],
    ['peak', { status: 'peak', days_left: 9 }, '最佳赏味，还剩 9 天', '还剩 9 天'],
    ['late', { status: 'late', days_left: 3 }, '快过期，还剩 3 天', '还剩 3 天'],
    ['expired today', { status: 'expired', days_left: 0 }, '今天过赏味期', '今天到期'],
    ['expired three days ago', { status: 'expired', days_left: -3 }, '已过赏味期 3 天', '过了 3 天'],
  ] as const)('%s', (_name, over, long, short) => {
    expect(texts.statusLong(lot(over))).toBe(long);
    expect(texts.statusShort(lot(over))).toBe(short);
  });

  it('labels a lot by its roast number and local roast date', () => {
    expect(roastedLotLabel(lot({ roast_number: 12 }))).toBe('#12 · 03-07');
    expect(roastedLotLabel(lot())).toBe('03-07');
    expect(shortLotMark(lot({ roast_number: 12 }))).toBe('#12');
    expect(shortLotMark(lot())).toBe('03-07');
  });

  it.each([
    ['low', { kind: 'low', lot_id: null, value: 300 }, '只剩 300 g，低于最低量 1 kg，该烘了'],
    ['late', { kind: 'late', lot_id: 'a', value: 2 }, '#7 还剩 2 天就过赏味期，先用它'],
    ['expired, lot gone', { kind: 'expired', lot_id: 'zz', value: 0 }, ' 已过赏味期，喝掉、折价或记报废'],
  ] as const)('alert text: %s', (_name, alert, text) => {
    const b = bean({ min_g: 1000, lots: [lot({ id: 'a', roast_number: 7 })] });
    expect(texts.roastedAlertText(alert, b)).toBe(text);
  });

  it.each([
    ['self', '自己喝'],
    ['waste', '报废'],
    ['unknown', 'unknown'],
  ])('use %s', (reason, label) => {
    expect(texts.reasonLabel(reason)).toBe(label);
  });
});

describe('take-out preview', () => {
  const older = lot({ id: 'old', roast_number: 1, left_g: 200 });
  const newer = lot({ id: 'new', roast_number: 2, left_g: 250, status: 'resting' });
  const crumbs = lot({ id: 'crumbs', roast_number: 0, left_g: 0.4 });
  const steps = (grams: number, only: RoastedLot | null = null, lots = [crumbs, older, newer]) => {
    const plan = takeOutPlan(lots, grams, only);
    return plan.ok ? plan.steps.map((s) => [s.lot.id, s.take]) : 'not enough';
  };

  it.each([
    ['oldest first across two lots', 300, null, [['old', 200], ['new', 100]]],
    ['all of it', 450, null, [['old', 200], ['new', 250]]],
    ['more than there is', 460, null, 'not enough'],
    ['from one given lot', 100, newer, [['new', 100]]],
    ['more than the given lot holds', 230, older, 'not enough'],
    ['a tenth of a gram rounding', 200.04, null, [['old', 200]]],
  ] as const)('%s', (_name, grams, only, expected) => {
    expect(steps(grams, only)).toEqual(expected);
  });

  it('never takes from a lot holding 0.4 g', () => {
    expect(steps(0.3, null, [crumbs])).toBe('not enough');
  });

  it('offers the lot, else the bean, else nothing as the maximum', () => {
    const b = bean({ stock_g: 450 });
    expect(takeOutMax(lot({ left_g: 120 }), b)).toBe(120);
    expect(takeOutMax(null, b)).toBe(450);
    expect(takeOutMax(null, null)).toBe(0);
  });
});

describe('wanted-weight estimate', () => {
  it.each([
    ['no loss on record, a usual batch', 1000, { loss_pct: null, batch_g: 600, green_left_g: null }, [15, 1176.5, 2, null]],
    ['own loss, no batch', 850, { loss_pct: 15, batch_g: null, green_left_g: 5000 }, [15, 1000, null, null]],
    ['more green than there is', 1000, { loss_pct: 20, batch_g: 500, green_left_g: 1000 }, [20, 1250, 3, 1000]],
  ] as const)('%s', (_name, wanted, b, [loss, green, batches, short]) => {
    expect(wantedEstimate(wanted, b)).toEqual({ loss, green, batches, greenShort: short });
  });
});

describe('roasted list', () => {
  const beans = [
    bean({ bean_id: 'k', name: 'Kenya AA', lots: [lot({ roast_number: 112 })] }),
    bean({ bean_id: 'g', name: 'Guji', process: 'Natural', alerts: [{ kind: 'low', lot_id: null, value: 1 }] }),
  ];
  it.each([
    ['', 'all', ['k', 'g']],
    ['', 'attention', ['g']],
    ['#112', 'all', ['k']],
    ['KENYA  aa', 'all', ['k']],
    ['natural', 'all', ['g']],
    ['natural kenya', 'all', []],
  ] as const)('search %j in %s', (query, filter, ids) => {
    expect(filterRoasted(beans, query, filter).map((b) => b.bean_id)).toEqual(ids);
  });

  it.each([
    ['unchanged', {}, false],
    ['brew', { brew: 'espresso' }, true],
    ['rest days', { restDays: 3 }, true],
    ['cleared keep-at-least', { minG: null }, true],
  ] as const)('settings changed: %s', (_name, change, changed) => {
    const b = bean({ own_peak_days: 14, min_g: 500 });
    const local = { brew: b.brew, restDays: null, peakDays: 14, minG: 500, ...change };
    expect(settingsChanged(local, b)).toBe(changed);
  });

  it('takes the month and day from a date-time text', () => {
    expect(monthDay('2025-03-07 09:15')).toBe('03-07');
    expect(monthDay('odd')).toBe('odd');
  });
});
