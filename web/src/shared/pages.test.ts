import { describe, expect, it } from 'vitest';
import { clampPage, pageCount, pagerItems, type PagerItem } from './pages';

describe('pager buttons', () => {
  it.each<[string, number, number, PagerItem[]]>([
    ['one page has its one button (the pager itself hides it)', 1, 0, [0]],
    ['nine pages show every page', 9, 4, [0, 1, 2, 3, 4, 5, 6, 7, 8]],
    ['near the start', 500, 2, [0, 1, 2, 3, 4, 5, 6, 'gap-after', 499]],
    ['the last page before the run moves', 500, 4, [0, 1, 2, 3, 4, 5, 6, 'gap-after', 499]],
    ['in the middle', 500, 250, [0, 'gap-before', 248, 249, 250, 251, 252, 'gap-after', 499]],
    ['near the end', 500, 497, [0, 'gap-before', 493, 494, 495, 496, 497, 498, 499]],
    ['ten pages, third from the end', 10, 7, [0, 'gap-before', 3, 4, 5, 6, 7, 8, 9]],
  ])('%s', (_name, pages, current, expected) => {
    expect(pagerItems(pages, current)).toEqual(expected);
  });

  it('always offers the current page, the first and the last, in nine places', () => {
    for (const pages of [10, 11, 37, 500]) {
      for (let current = 0; current < pages; current++) {
        const items = pagerItems(pages, current);
        expect(items).toHaveLength(9);
        expect(items).toContain(current);
        expect(items[0]).toBe(0);
        expect(items[8]).toBe(pages - 1);
        const numbers = items.filter((i): i is number => typeof i === 'number');
        expect(numbers).toEqual([...numbers].sort((a, b) => a - b));
      }
    }
  });
});

describe('pages of a table', () => {
  it.each<[string, number, number]>([
    ['no rows', 0, 1],
    ['exactly one page', 20, 1],
    ['one row over', 21, 2],
    ['ten thousand roasts', 10_000, 500],
  ])('%s', (_name, rows, pages) => {
    expect(pageCount(rows, 20)).toBe(pages);
  });

  it('keeps a page that still exists and falls back to the last one of a shrunk list', () => {
    expect(clampPage(3, 200, 20)).toBe(3);
    expect(clampPage(30, 45, 20)).toBe(2);
    expect(clampPage(5, 0, 20)).toBe(0);
  });
});
