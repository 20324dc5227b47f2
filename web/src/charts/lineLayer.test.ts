import { describe, expect, it } from 'vitest';
import { growthSince, type Drawn } from './lineLayer';

type Col = (number | null)[];
const drawnOf = (entries: [number, Col, number][]) => new Map<number, Drawn>(entries.map(([i, column, end]) => [i, { column, end }]));

const PLAN: Col = [5, 6, 7, 8];
const LIVE: Col = [1, 2, null, null];

describe('what a live redraw strokes', () => {
  it.each<[string, Map<number, Drawn>, Record<number, Col>, { index: number; from: number; to: number }[] | null]>([
    ['nothing when no column changed', drawnOf([[1, PLAN, 3], [2, LIVE, 1]]), { 1: PLAN, 2: LIVE }, []],
    [
      'only the new stretch of a column that grew, from its last drawn slot',
      drawnOf([[1, PLAN, 3], [2, LIVE, 1]]),
      { 1: PLAN, 2: [1, 2, 3, 4] },
      [{ index: 2, from: 1, to: 3 }],
    ],
    ['nothing for a new column with the same values', drawnOf([[2, LIVE, 1]]), { 2: [1, 2, null, null] }, []],
    ['all of a column that was empty when drawn', drawnOf([[2, [null, null, null], -1]]), { 2: [null, 4, 5] }, [{ index: 2, from: 1, to: 2 }]],
    ['everything afresh when a drawn value changed', drawnOf([[1, PLAN, 3], [2, LIVE, 1]]), { 1: PLAN, 2: [1, 9, 3, 4] }, null],
    ['everything afresh when a column lost its end', drawnOf([[2, LIVE, 1]]), { 2: [1, null, null, null] }, null],
    ['everything afresh when a column became shorter', drawnOf([[1, PLAN, 3]]), { 1: [5, 6] }, null],
    ['everything afresh for a column never drawn', drawnOf([[1, PLAN, 3]]), { 1: PLAN, 2: LIVE }, null],
  ])('%s', (_name, drawn, columns, expected) => {
    const indices = Object.keys(columns).map(Number);
    const grown = growthSince(drawn, (i) => columns[i], indices);
    expect(grown?.stretches ?? null).toEqual(expected);
  });

  it('remembers the grown column, so the next tick draws on from its new end', () => {
    const first = growthSince(drawnOf([[2, LIVE, 1]]), () => [1, 2, 3, null], [2]);
    const second = growthSince(first!.next, () => [1, 2, 3, 4], [2]);
    expect(second?.stretches).toEqual([{ index: 2, from: 2, to: 3 }]);
  });
});
