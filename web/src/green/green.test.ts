import { describe, expect, it, vi } from 'vitest';
import type { Bean, BeanStock, StockAlert, StockOverview } from '../api/types';
import {
  alertTag,
  allSuppliers,
  batchCounts,
  batchDiff,
  batchRows,
  beansWithoutStock,
  byMissingLast,
  filterCounts,
  landedCost,
  listedGroups,
  NEW_BEAN,
  onFirstBean,
  readViewMode,
  receiveLot,
  receiveRefusal,
  shownView,
  stockSorts,
  supplierMatches,
  typedBean,
  type LotFormValues,
  type ReceiveApi,
} from './greenView';
import { bean, lot } from '../stock/testRecords';

const overview = (beans: BeanStock[]): StockOverview => ({
  beans,
  total_g: 0,
  total_value: null,
  unpriced_g: 0,
  alerts: 0,
});

const alert = (kind: StockAlert['kind']): StockAlert => ({ kind, lot_id: null, value: 1 });

function form(over: Partial<LotFormValues> = {}): LotFormValues {
  return {
    bean: 'b1',
    newName: '',
    kg: 60,
    received_on: '2024-05-01',
    label: 'L-7',
    supplier: 'Royal',
    price_per_kg: 80,
    extra_cost: null,
    moisture: 10.5,
    density: 720,
    note: '',
    ...over,
  };
}

describe('view mode', () => {
  it.each([
    ['table', 'table'],
    ['cards', 'cards'],
    ['auto', 'auto'],
    ['Table', 'auto'],
    ['', 'auto'],
    [null, 'auto'],
  ] as const)('stored %j reads as %s', (stored, mode) => {
    expect(readViewMode(stored)).toBe(mode);
  });

  const beans = (live: number, archived: number) => [
    ...Array.from({ length: live }, (_, i) => bean({ name: `live${i}` })),
    ...Array.from({ length: archived }, (_, i) => bean({ name: `old${i}`, archived: true })),
  ];
  it.each([
    ['auto', 6, 3, 'cards'],
    ['auto', 7, 0, 'table'],
    ['table', 1, 0, 'table'],
    ['cards', 30, 0, 'cards'],
  ] as const)('%s with %i in stock and %i archived shows %s', (mode, live, archived, view) => {
    expect(shownView(mode, beans(live, archived))).toBe(view);
  });
});

describe('bean list', () => {
  it.each([
    ['out with nothing left', alert('out'), 0.3, '缺货', 'red'],
    ['out short of a batch', alert('out'), 120, '不够一锅', 'red'],
    ['low', alert('low'), 900, '偏低', 'orange'],
    ['soon', alert('soon'), 900, '快用完', 'orange'],
    ['old', alert('old'), 900, '放太久', 'orange'],
  ])('alert tag: %s', (_name, a, stock_g, text, color) => {
    expect(alertTag(a, { stock_g })).toEqual({ text, color });
  });

  it('counts the filters over live and archived beans', () => {
    const beans = [
      bean({ name: 'a' }),
      bean({ name: 'b', alerts: [alert('low')] }),
      bean({ name: 'c', archived: true, alerts: [alert('low')] }),
    ];
    expect(filterCounts(beans)).toEqual({ stock: 2, attention: 1, archived: 1 });
  });

  it('filters, orders and groups', () => {
    const beans = [
      bean({ name: 'quiet', process: 'Washed', stock_g: 500 }),
      bean({ name: 'alerted', process: 'Washed', alerts: [alert('soon')] }),
      bean({ name: 'natural', process: 'Natural', stock_g: 9000 }),
      bean({ name: 'gone', archived: true }),
    ];
    const names = (groups: [string, BeanStock[]][]) => groups.map(([key, list]) => [key, list.map((b) => b.name)]);
    expect(names(listedGroups(beans, '', 'stock', 'none'))).toEqual([['', ['alerted', 'natural', 'quiet']]]);
    expect(names(listedGroups(beans, '', 'stock', 'process'))).toEqual([
      ['Natural', ['natural']],
      ['Washed', ['alerted', 'quiet']],
    ]);
    expect(names(listedGroups(beans, 'wash', 'attention', 'none'))).toEqual([['', ['alerted']]]);
  });

  it('names the beans the overview does not hold', () => {
    const list = [{ id: 'b1', info: { name: 'Kenya' } }, { id: 'b2', info: { name: 'Guji' } }] as Bean[];
    expect(beansWithoutStock(list, overview([bean({ bean_id: 'b1' })]))).toEqual(['Guji']);
  });

  it('offers every supplier once and matches anywhere, any case', () => {
    const o = overview([bean({ suppliers: ['Royal', 'Nordic'] }), bean({ suppliers: ['Royal', ' '] })]);
    expect(allSuppliers(o)).toEqual(['Royal', 'Nordic']);
    expect(allSuppliers(null)).toEqual([]);
    expect(supplierMatches('Nordic Approach', 'APPRO')).toBe(true);
    expect(supplierMatches('Royal', 'nord')).toBe(false);
  });

  it('sorts missing values after every number', () => {
    expect([3, null, 1, undefined, 2].sort(byMissingLast)).toEqual([1, 2, 3, null, undefined]);
    const archivedSoon = bean({ name: 'x', archived: true, weeks_left: 0.1 });
    const live = bean({ name: 'y', weeks_left: 5 });
    expect([archivedSoon, live].sort(stockSorts.weeks).map((b) => b.name)).toEqual(['y', 'x']);
  });
});

describe('receive form', () => {
  it.each([
    ['new bean without a name', form({ bean: NEW_BEAN, newName: '  ', kg: null }), '填一下新豆子的名字'],
    ['no bean chosen', form({ bean: null, kg: null }), '选一支豆子'],
    ['new bean named, no weight', form({ bean: NEW_BEAN, newName: 'Guji', kg: null }), '填一下到货重量'],
    ['all there', form(), null],
    ['zero weight is a weight', form({ kg: 0 }), null],
  ])('%s', (_name, values, refusal) => {
    expect(receiveRefusal(values)).toBe(refusal);
  });

  const BEANS = [
    { id: 'b1', name: 'Yirgacheffe Kochere' },
    { id: 'b2', name: 'Huila ' },
  ];
  it.each([
    ['nothing typed', '  ', null],
    ['a new name', ' Kenya Karatu AA ', { bean: NEW_BEAN, newName: 'Kenya Karatu AA' }],
    ['part of a name is still a new name', 'Yirga', { bean: NEW_BEAN, newName: 'Yirga' }],
    ['a name that is there, in other letters', 'huila', { bean: 'b2', newName: '' }],
  ])('a typed bean name left without a pick: %s', (_name, typed, choice) => {
    expect(typedBean(typed, BEANS)).toEqual(choice);
  });

  it.each([
    ['nothing chosen yet', form({ bean: null }), '', 'b1'],
    ['a bean chosen', form({ bean: 'b2' }), '', 'b2'],
    ['a new bean named', form({ bean: NEW_BEAN, newName: 'Yirga' }), '', NEW_BEAN],
    ['a name being typed', form({ bean: null }), 'Yir', null],
  ])('a form opened before the bean list came, once it comes: %s', (_name, opened, typed, bean) => {
    expect(onFirstBean(opened, BEANS, typed).bean).toBe(bean);
    expect(onFirstBean(opened, [], typed)).toBe(opened);
  });

  function fakeApi(lotFailures: number) {
    let failures = lotFailures;
    return {
      saveBean: vi.fn<ReceiveApi['saveBean']>(async () => ({ id: 'new-bean' })),
      addLot: vi.fn<ReceiveApi['addLot']>(async () => {
        if (failures-- > 0) throw new Error('密度填 g/L，一般在 600 到 850 之间');
        return null;
      }),
    };
  }

  it('sends the weight in grams to 0.1 g and the lot fields as given', async () => {
    const api = fakeApi(0);
    await receiveLot(api, form({ kg: 1.005, extra_cost: undefined as unknown as null }), () => {});
    expect(api.saveBean).not.toHaveBeenCalled();
    expect(api.addLot).toHaveBeenCalledWith(
      'b1',
      {
        label: 'L-7',
        supplier: 'Royal',
        received_on: '2024-05-01',
        price_per_kg: 80,
        extra_cost: null,
        moisture: 10.5,
        density: 720,
        note: '',
      },
      1005,
    );
  });

  it('creates a new bean with the trimmed name and the lot figures', async () => {
    const api = fakeApi(0);
    await receiveLot(api, form({ bean: NEW_BEAN, newName: '  Guji G1 ' }), () => {});
    expect(api.saveBean).toHaveBeenCalledWith(null, {
      name: 'Guji G1',
      origin: '',
      process: '',
      variety: '',
      altitude: '',
      density: 720,
      moisture: 10.5,
      notes: '',
    });
    expect(api.addLot.mock.calls[0][0]).toBe('new-bean');
  });

  it('a lot that fails after its bean was created is retried on that bean alone', async () => {
    const api = fakeApi(1);
    let values = form({ bean: NEW_BEAN, newName: 'Guji' });
    const switchTo = (id: string) => {
      values = { ...values, bean: id, newName: '' };
    };
    await expect(receiveLot(api, values, switchTo)).rejects.toThrow('密度');
    expect(values.bean).toBe('new-bean');
    await receiveLot(api, values, switchTo);
    expect(api.saveBean).toHaveBeenCalledTimes(1);
    expect(api.addLot).toHaveBeenCalledTimes(2);
    expect(api.addLot.mock.calls[1][0]).toBe('new-bean');
  });

  it.each([
    [80, 300, 60, 85],
    [80, 0, 60, null],
    [null, 300, 60, null],
    [80, 300, null, null],
    [80, 300, 0, null],
  ])('landed cost of price %s, extra %s, %s kg', (price, extra, kg, cost) => {
    expect(landedCost(price, extra, kg)).toBe(cost);
  });
});

describe('counting', () => {
  const beans = [
    bean({ name: 'Kenya', lots: [lot({ id: 'k1', left_g: 10_000 }), lot({ id: 'k2', left_g: 500 })] }),
    bean({ name: 'Brazil', lots: [lot({ id: 'z1', left_g: 2000 })] }),
    bean({ name: 'Gone', archived: true, lots: [lot({ id: 'g1' })] }),
  ];

  it('lists the open lots of beans in stock by bean name, lots in their order', () => {
    expect(batchRows(beans).map((r) => r.id)).toEqual(['z1', 'k1', 'k2']);
  });

  it('sends every filled row, also rows a search hides, and counts those far off', () => {
    const rows = batchRows(beans);
    const entries = new Map([
      ['k1', 9.4],
      ['k2', 0.5],
      ['z1', 1.96],
    ]);
    const hiddenBySearch = rows.filter((r) => r.bean.name === 'Kenya');
    expect(hiddenBySearch).toHaveLength(2);
    expect(batchCounts(rows, entries)).toEqual({
      counts: [
        { id: 'z1', left_g: 1960 },
        { id: 'k1', left_g: 9400 },
        { id: 'k2', left_g: 500 },
      ],
      off: 1,
    });
    expect(batchCounts(rows, new Map([['k1', 9.6]])).off).toBe(0);
    expect(batchCounts(rows, new Map()).counts).toEqual([]);
  });

  it.each([
    [10, 10_000, 0],
    [9.4, 10_000, -600],
    [0.3333, 333, 0.3],
  ])('difference of %s kg against %s g', (kg, left, diff) => {
    expect(batchDiff(kg, left)).toBe(diff);
  });
});
