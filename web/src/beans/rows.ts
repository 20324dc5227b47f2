// What the bean card's rows say, kept apart from the components so the
// rules can be checked without a page.
import type { BeanInfo, CalKind, CalOffsets } from '../api/types';
import { CAL_KINDS } from '../api/types';
import type { WeightLossStats } from '../figures';

type Translate = (text: string, ...values: unknown[]) => string;

export interface StockNote {
  text: string;
  warn: boolean;
}

/** The line beside the stock field, from the stored stock and the current batch. */
export function stockNote(translate: Translate, stockG: number | null | undefined, batch: number): StockNote {
  if (stockG == null) return { text: translate('填上以后，每烘一锅自动扣掉批量。'), warn: false };
  if (stockG < batch) return { text: translate('不够烘这一锅（{0} g）', batch), warn: true };
  return { text: translate('按 {0} g 一锅还能烘 {1} 锅', batch, Math.floor(stockG / batch)), warn: false };
}

/** Below the reminder line, but still enough for one batch (else the shortage says it all). */
export function belowReminder(
  stockG: number | null | undefined,
  lowStockG: number | null | undefined,
  batch: number,
): boolean {
  return stockG != null && lowStockG != null && stockG < lowStockG && stockG >= batch;
}

/** The muted weight-loss line of the price row. */
export function lossLine(translate: Translate, stats: WeightLossStats): string {
  if (stats.mean == null) return translate('出豆后称一下熟豆，这里会算出平均失重和熟豆成本。');
  const spread = stats.sd != null ? translate('（上下浮动 {0}）', stats.sd.toFixed(1)) : '';
  return translate('平均失重 {0}%{1}，{2} 锅称过重', stats.mean.toFixed(1), spread, stats.n);
}

export interface CalTag {
  key: string;
  scope: 'bean' | 'machine';
  text: string;
}

export interface CalTagFormats {
  labels: Readonly<Record<CalKind, { label: string; unit: string }>>;
  formatValue: (unit: string, value: number) => string;
  formatOffset: (unit: string, value: number) => string;
}

function present(map: CalOffsets | null | undefined, kind: CalKind): number | null {
  const value = map?.[kind];
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

/** Bean targets, then bean offsets, then machine offsets; each in the order of the kinds. */
export function calibrationTagList(
  translate: Translate,
  formats: CalTagFormats,
  targets: CalOffsets | null | undefined,
  beanOffsets: CalOffsets | null | undefined,
  machineOffsets: CalOffsets | null | undefined,
): CalTag[] {
  const tags: CalTag[] = [];
  const beanPrefix = translate('本豆 · ');
  const machinePrefix = translate('本机 · ');
  for (const kind of CAL_KINDS) {
    const value = present(targets, kind);
    const label = formats.labels[kind];
    if (value == null || !label) continue;
    tags.push({ key: `t-${kind}`, scope: 'bean', text: `${beanPrefix}${label.label} ${formats.formatValue(label.unit, value)}` });
  }
  const offsets = (map: CalOffsets | null | undefined, scope: 'bean' | 'machine', prefix: string) => {
    for (const kind of CAL_KINDS) {
      const value = present(map, kind);
      const label = formats.labels[kind];
      if (value == null || value === 0 || !label) continue;
      tags.push({ key: `${scope}-${kind}`, scope, text: `${prefix}${label.label} ${formats.formatOffset(label.unit, value)}` });
    }
  };
  offsets(beanOffsets, 'bean', beanPrefix);
  offsets(machineOffsets, 'machine', machinePrefix);
  return tags;
}

/** The process words offered in the editor; the Chinese word is what gets stored. */
export const PROCESS_WORDS: readonly string[] = ['水洗', '日晒', '蜜处理', '厌氧日晒', '厌氧水洗', '湿刨', '酒桶发酵'];

export function processMatches(word: string, typed: string): boolean {
  return word.includes(typed);
}

export interface BeanForm {
  name?: string | null;
  origin?: string | null;
  process?: string | null;
  variety?: string | null;
  altitude?: string | null;
  density?: number | null;
  moisture?: number | null;
  notes?: string | null;
}

const text = (value: string | null | undefined): string => value ?? '';
const numberOrNull = (value: number | null | undefined): number | null =>
  typeof value === 'number' && Number.isFinite(value) ? value : null;

/** The bean info the editor hands on: a trimmed name, "" for missing texts, null for missing numbers. */
export function beanInfoFromForm(form: BeanForm): BeanInfo {
  return {
    name: text(form.name).trim(),
    origin: text(form.origin),
    process: text(form.process),
    variety: text(form.variety),
    altitude: text(form.altitude),
    density: numberOrNull(form.density),
    moisture: numberOrNull(form.moisture),
    notes: text(form.notes),
  };
}

/** The form's starting values: the bean's info, or empty ones for a new bean. */
export function formFromBean(info: BeanInfo | null | undefined): BeanForm {
  return {
    name: info?.name ?? '',
    origin: info?.origin ?? '',
    process: info?.process ?? '',
    variety: info?.variety ?? '',
    altitude: info?.altitude ?? '',
    density: info?.density ?? null,
    moisture: info?.moisture ?? null,
    notes: info?.notes ?? '',
  };
}

/** Whether a typed number field differs from the stored value (both may be empty). */
export function numberChanged(typed: number | null | undefined, stored: number | null | undefined): boolean {
  return (typed ?? null) !== (stored ?? null);
}
