// Which page buttons a pager shows. A long table (ten thousand roasts are
// five hundred pages) gets the first and last page, a run around the current
// one and gaps between, always the same number of places, so the buttons do
// not jump about as the user pages through.
export type PagerItem = number | 'gap-before' | 'gap-after';

export function pagerItems(pages: number, current: number, around = 2): PagerItem[] {
  const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);
  // First, last, the run around the current page and one gap on each side.
  const places = 2 * around + 5;
  if (pages <= places) return range(0, pages - 1);
  const edge = around + 2;
  if (current <= edge) return [...range(0, places - 3), 'gap-after', pages - 1];
  if (current >= pages - 1 - edge) return [0, 'gap-before', ...range(pages - places + 2, pages - 1)];
  return [0, 'gap-before', ...range(current - around, current + around), 'gap-after', pages - 1];
}

/** Pages needed for `count` rows of `size`; an empty table is one (empty) page. */
export function pageCount(count: number, size: number): number {
  return Math.max(1, Math.ceil(count / size));
}

/** The page shown: a list that shrank under it shows its last page. */
export function clampPage(page: number, count: number, size: number): number {
  return Math.min(Math.max(0, page), pageCount(count, size) - 1);
}
