// Which roasts the history shows, and which are ticked for the comparison.
// Pure, so the rules can be checked without a page.
import type { FlavorStyle, RoastRow } from '../api/types';

export interface HistoryFilters {
  search: string;
  beanId: string | null;
  /** Local dates YYYY-MM-DD, both or none. */
  dates: [string, string] | null;
  folder: string | null;
  style: FlavorStyle | null;
  cuppedOnly: boolean;
}

export const NO_FILTERS: HistoryFilters = {
  search: '',
  beanId: null,
  dates: null,
  folder: null,
  style: null,
  cuppedOnly: false,
};

export const MAX_COMPARED = 3;

/** The text before the first "/", or the whole folder. */
export function topFolder(folder: string | null | undefined): string {
  if (!folder) return '';
  const slash = folder.indexOf('/');
  return slash < 0 ? folder : folder.slice(0, slash);
}

const chineseOrder = new Intl.Collator('zh-CN');

export function folderOptions(rows: readonly Pick<RoastRow, 'folder'>[]): string[] {
  const seen = new Set<string>();
  for (const row of rows) {
    const top = topFolder(row.folder);
    if (top) seen.add(top);
  }
  return [...seen].sort(chineseOrder.compare);
}

export type FilterRow = Pick<
  RoastRow,
  'number' | 'bean_id' | 'bean_name' | 'created_at' | 'flavor' | 'has_cupping' | 'label' | 'folder'
>;

function searchText(row: FilterRow): string {
  return `#${row.number} ${row.bean_name ?? ''} ${row.label ?? ''} ${row.folder ?? ''}`.toLowerCase();
}

/**
 * The filter of a list: built once per filter change, then asked per row.
 * `localDate` gives a row's local calendar day (YYYY-MM-DD).
 */
export function rowFilter(filters: HistoryFilters, localDate: (createdAt: string) => string) {
  const needle = filters.search.trim().toLowerCase();
  const { beanId, folder, style, cuppedOnly, dates } = filters;
  return (row: FilterRow): boolean => {
    if (beanId && row.bean_id !== beanId) return false;
    if (folder && topFolder(row.folder) !== folder) return false;
    if (style && row.flavor?.style !== style) return false;
    if (cuppedOnly && !row.has_cupping) return false;
    if (dates) {
      const day = localDate(row.created_at);
      if (day < dates[0] || day > dates[1]) return false;
    }
    return needle === '' || searchText(row).includes(needle);
  };
}

export function filterRows<T extends FilterRow>(
  rows: readonly T[],
  filters: HistoryFilters,
  localDate: (createdAt: string) => string,
): T[] {
  const passes = rowFilter(filters, localDate);
  return rows.filter(passes);
}

export function isFiltered(filters: HistoryFilters): boolean {
  return (
    filters.search.trim() !== '' ||
    filters.beanId !== null ||
    filters.dates !== null ||
    filters.folder !== null ||
    filters.style !== null ||
    filters.cuppedOnly
  );
}

/** Ticking adds at the end, unticking removes; only the last three are kept. */
export function toggleSelection(selected: readonly string[], id: string, ticked: boolean): string[] {
  const rest = selected.filter((held) => held !== id);
  const next = ticked ? [...rest, id] : rest;
  return next.slice(-MAX_COMPARED);
}
