// What the green stock page decides without the back end: which view, which
// beans in which groups, the table's sort keys, the alert tags, and what the
// receive dialog and the count of every lot in one go send.
import type { Bean, BeanInfo, BeanStock, LotInput, StockAlert, StockOverview } from '../api/types';
import { markText } from '../i18n';
import {
  autoStockView,
  countDiffers,
  currentLot,
  filterStock,
  gramsFromKg,
  groupStock,
  stockOrder,
  type StockGrouping,
  type StockView,
} from '../stock';

export const VIEW_KEY = 'quoln.green.view';

export type ViewMode = 'auto' | 'table' | 'cards';

export function readViewMode(stored: string | null | undefined): ViewMode {
  return stored === 'table' || stored === 'cards' ? stored : 'auto';
}

/** The view shown: the chosen one, or for "auto" by the beans in stock whatever the filter. */
export function shownView(mode: ViewMode, beans: readonly BeanStock[]): 'table' | 'cards' {
  return mode === 'auto' ? autoStockView(beans.filter((b) => !b.archived).length) : mode;
}

export function listedGroups(
  beans: readonly BeanStock[],
  query: string,
  filter: StockView,
  grouping: StockGrouping,
): [string, BeanStock[]][] {
  return groupStock(filterStock(beans, query, filter).sort(stockOrder), grouping);
}

export function filterCounts(beans: readonly BeanStock[]): Record<StockView, number> {
  const live = beans.filter((b) => !b.archived);
  return {
    stock: live.length,
    attention: live.filter((b) => b.alerts.length > 0).length,
    archived: beans.length - live.length,
  };
}

export function usedIn30Days(overview: StockOverview): number {
  return overview.beans.reduce((sum, b) => sum + b.used_30d_g, 0);
}

/** Beans of the bean list that the stock overview does not hold. */
export function beansWithoutStock(beans: readonly Bean[], overview: StockOverview): string[] {
  const known = new Set(overview.beans.map((b) => b.bean_id));
  return beans.filter((b) => !known.has(b.id)).map((b) => b.info.name);
}

/** Every supplier of the overview once, in order of first mention. */
export function allSuppliers(overview: StockOverview | null): string[] {
  const seen = new Set<string>();
  for (const bean of overview?.beans ?? []) {
    for (const s of bean.suppliers) if (s.trim()) seen.add(s);
  }
  return [...seen];
}

export function supplierMatches(supplier: string, typed: string): boolean {
  return supplier.toLowerCase().includes(typed.trim().toLowerCase());
}

export const EMPTY_GROUP_TEXTS: Readonly<Record<Exclude<StockGrouping, 'none'>, string>> = {
  origin: markText('没填产地'),
  process: markText('没填处理法'),
  supplier: markText('没填供应商'),
};

export interface AlertTag {
  text: string;
  color: 'red' | 'orange';
}

export function alertTag(alert: StockAlert, bean: Pick<BeanStock, 'stock_g'>): AlertTag {
  switch (alert.kind) {
    case 'out':
      return { text: bean.stock_g <= 0.5 ? markText('缺货') : markText('不够一锅'), color: 'red' };
    case 'low':
      return { text: markText('偏低'), color: 'orange' };
    case 'soon':
      return { text: markText('快用完'), color: 'orange' };
    case 'old':
      return { text: markText('放太久'), color: 'orange' };
  }
}

// ------------------------------------------------------------ table sorting

const chinese = new Intl.Collator('zh');

/** Missing values sort after every number. */
export function byMissingLast(a: number | null | undefined, b: number | null | undefined): number {
  const x = a ?? Number.POSITIVE_INFINITY;
  const y = b ?? Number.POSITIVE_INFINITY;
  return x === y ? 0 : x < y ? -1 : 1;
}

export const stockSorts = {
  name: (a: BeanStock, b: BeanStock) => chinese.compare(a.name, b.name),
  stock: (a: BeanStock, b: BeanStock) => a.stock_g - b.stock_g,
  batches: (a: BeanStock, b: BeanStock) => byMissingLast(a.batches_left, b.batches_left),
  weeks: (a: BeanStock, b: BeanStock) =>
    byMissingLast(a.archived ? null : a.weeks_left, b.archived ? null : b.weeks_left),
  age: (a: BeanStock, b: BeanStock) => byMissingLast(currentLot(a)?.age_days, currentLot(b)?.age_days),
  cost: (a: BeanStock, b: BeanStock) => byMissingLast(currentLot(a)?.cost_per_kg, currentLot(b)?.cost_per_kg),
};

export function compareNames(a: string, b: string): number {
  return chinese.compare(a, b);
}

// ------------------------------------------------------------ receive form

export const NEW_BEAN = '__new__';

export interface LotFormValues {
  /** A bean id, NEW_BEAN, or null when none is chosen. */
  bean: string | null;
  newName: string;
  kg: number | null;
  received_on: string;
  label: string;
  supplier: string;
  price_per_kg: number | null;
  extra_cost: number | null;
  moisture: number | null;
  density: number | null;
  note: string;
}

export function lotInputOf(form: LotFormValues): LotInput {
  return {
    label: form.label,
    supplier: form.supplier,
    received_on: form.received_on,
    price_per_kg: form.price_per_kg ?? null,
    extra_cost: form.extra_cost ?? null,
    moisture: form.moisture ?? null,
    density: form.density ?? null,
    note: form.note,
  };
}

export function newBeanInfo(form: LotFormValues): BeanInfo {
  return {
    name: form.newName.trim(),
    origin: '',
    process: '',
    variety: '',
    altitude: '',
    density: form.density ?? null,
    moisture: form.moisture ?? null,
    notes: '',
  };
}

/** The form's own refusal, checked before anything is written; null when it may be sent. */
/**
 * What a name typed into the bean field and left without a pick stands for:
 * the bean of exactly that name, else a new bean of that name (shown in the
 * new-name field to see and change); null when nothing was typed. So a lot
 * is never booked to the bean that merely stood in the field before.
 */
export function typedBean(
  typed: string,
  beans: readonly { id: string; name: string }[],
): Pick<LotFormValues, 'bean' | 'newName'> | null {
  const name = typed.trim();
  if (!name) return null;
  const same = beans.find((b) => b.name.trim().toLowerCase() === name.toLowerCase());
  return same ? { bean: same.id, newName: '' } : { bean: NEW_BEAN, newName: name };
}

/**
 * A form opened before the bean list had come stands on the first bean once
 * it comes, as it would have opened; never once a bean or a name is chosen
 * or something is typed.
 */
export function onFirstBean(
  form: LotFormValues,
  beans: readonly { id: string }[],
  typed: string,
): LotFormValues {
  if (form.bean !== null || form.newName !== '' || typed !== '' || beans.length === 0) return form;
  return { ...form, bean: beans[0].id };
}

export function receiveRefusal(form: LotFormValues): string | null {
  if (form.bean === NEW_BEAN && !form.newName.trim()) return markText('填一下新豆子的名字');
  if (!form.bean) return markText('选一支豆子');
  if (form.kg == null) return markText('填一下到货重量');
  return null;
}

export interface ReceiveApi {
  saveBean(id: null, info: BeanInfo): Promise<{ id: string }>;
  addLot(beanId: string, lot: LotInput, receivedG: number): Promise<unknown>;
}

/**
 * Records a delivery, creating the bean first when asked. `onBeanCreated`
 * hears of a new bean before the lot is added, so that a failed lot leaves
 * the form on the bean that now exists and a retry does not create it twice.
 */
export async function receiveLot(
  api: ReceiveApi,
  form: LotFormValues,
  onBeanCreated: (id: string) => void,
): Promise<void> {
  let beanId = form.bean as string;
  if (beanId === NEW_BEAN) {
    beanId = (await api.saveBean(null, newBeanInfo(form))).id;
    onBeanCreated(beanId);
  }
  await api.addLot(beanId, lotInputOf(form), gramsFromKg(form.kg as number));
}

/** The landed cost per kilogram shown beside the extra cost, or null when it says nothing new. */
export function landedCost(price: number | null, extra: number | null, kg: number | null): number | null {
  if (price == null || !extra || !kg) return null;
  return price + extra / kg;
}

// ------------------------------------------------------------ batch count

export interface BatchRow {
  id: string;
  bean: BeanStock;
  label: string;
  supplier: string;
  received_on: string;
  left_g: number;
}

/** One row per open lot of each bean in stock, beans in name order, lots as listed. */
export function batchRows(beans: readonly BeanStock[]): BatchRow[] {
  return beans
    .filter((b) => !b.archived)
    .sort((a, b) => chinese.compare(a.name, b.name))
    .flatMap((bean) =>
      bean.lots.map((lot) => ({
        id: lot.id,
        bean,
        label: lot.label,
        supplier: lot.supplier,
        received_on: lot.received_on,
        left_g: lot.left_g,
      })),
    );
}

/** The difference of a filled row, 0.1 g steps. */
export function batchDiff(enteredKg: number, leftG: number): number {
  return Math.round((gramsFromKg(enteredKg) - leftG) * 10) / 10;
}

export function batchCounts(rows: readonly BatchRow[], entries: ReadonlyMap<string, number>) {
  const filled = rows.filter((r) => entries.has(r.id));
  return {
    counts: filled.map((r) => ({ id: r.id, left_g: gramsFromKg(entries.get(r.id) as number) })),
    off: filled.filter((r) => countDiffers(r.left_g, gramsFromKg(entries.get(r.id) as number))).length,
  };
}
