// How the green-stock list picks its view, searches, filters, sorts and groups.
import type { BeanStock, Lot } from '../api/types';

/** A lot older than this many days is shown as old. */
export const OLD_LOT_DAYS = 180;
/** Up to this many beans the automatic view shows cards. */
export const MAX_CARD_BEANS = 6;

export type StockView = 'stock' | 'attention' | 'archived';
export type StockGrouping = 'none' | 'origin' | 'process' | 'supplier';

export function autoStockView(beanCount: number): 'table' | 'cards' {
  return beanCount > MAX_CARD_BEANS ? 'table' : 'cards';
}

function searchText(bean: BeanStock): string {
  return [bean.name, bean.origin, bean.process, ...bean.suppliers, ...bean.lots.map((lot) => lot.label)]
    .join(' ')
    .toLowerCase();
}

export function stockSearchMatch(bean: BeanStock, query: string): boolean {
  const words = query.trim().toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return true;
  const text = searchText(bean);
  return words.every((word) => text.includes(word));
}

export function filterStock(beans: readonly BeanStock[], query: string, view: StockView): BeanStock[] {
  return beans.filter((bean) => {
    if (view === 'archived' ? !bean.archived : bean.archived) return false;
    if (view === 'attention' && bean.alerts.length === 0) return false;
    return stockSearchMatch(bean, query);
  });
}

const weeksOrInfinity = (bean: BeanStock): number => bean.weeks_left ?? Number.POSITIVE_INFINITY;

/** Live beans first, then those with alerts, the soonest to run out, the most stock. */
export function stockOrder(a: BeanStock, b: BeanStock): number {
  return (
    Number(a.archived) - Number(b.archived) ||
    Number(b.alerts.length > 0) - Number(a.alerts.length > 0) ||
    compareNumbers(weeksOrInfinity(a), weeksOrInfinity(b)) ||
    b.stock_g - a.stock_g
  );
}

// Infinity − Infinity is NaN, which sort would not read as a tie.
function compareNumbers(a: number, b: number): number {
  return a === b ? 0 : a < b ? -1 : 1;
}

export function currentLot(bean: Pick<BeanStock, 'lots'>): Lot | null {
  return bean.lots.find((lot) => lot.current) ?? bean.lots[0] ?? null;
}

const ORIGIN_SEPARATORS = /[·・,，/]/;

function groupKey(bean: BeanStock, by: Exclude<StockGrouping, 'none'>): string {
  switch (by) {
    case 'origin':
      return (bean.origin ?? '').split(ORIGIN_SEPARATORS)[0].trim();
    case 'process':
      return (bean.process ?? '').trim();
    case 'supplier':
      return (currentLot(bean)?.supplier || bean.suppliers[0] || '').trim();
  }
}

export function groupStock(beans: readonly BeanStock[], by: StockGrouping): [string, BeanStock[]][] {
  if (by === 'none') return [['', [...beans]]];
  const groups = new Map<string, BeanStock[]>();
  for (const bean of beans) {
    const key = groupKey(bean, by);
    const group = groups.get(key) ?? [];
    group.push(bean);
    groups.set(key, group);
  }
  const total = (group: BeanStock[]) => group.reduce((sum, bean) => sum + bean.stock_g, 0);
  return [...groups.entries()].sort(
    ([keyA, a], [keyB, b]) =>
      Number(keyA === '') - Number(keyB === '') || total(b) - total(a) || keyA.localeCompare(keyB),
  );
}
