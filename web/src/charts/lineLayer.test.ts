import { describe, expect, it } from 'vitest';
import { growthSince, Pen, type Drawn } from './lineLayer';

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

type Op = ['M' | 'L', number, number];

function traced(points: ([number, number] | null)[]): Op[] {
  const ops: Op[] = [];
  const pen = new Pen({ moveTo: (x, y) => ops.push(['M', x, y]), lineTo: (x, y) => ops.push(['L', x, y]) });
  for (const p of points) (p ? pen.to(p[0], p[1]) : pen.lift());
  pen.lift();
  return ops;
}

describe('the pen tracing a line through whole pixels', () => {
  it.each<[string, ([number, number] | null)[], Op[]]>([
    ['one segment for a straight run', [[0, 5], [1, 5], [2, 5], [3, 5]], [['M', 0, 5], ['L', 3, 5]]],
    ['one segment for a steady slope', [[0, 0], [1, 2], [2, 4]], [['M', 0, 0], ['L', 2, 4]]],
    ['a vertex at every bend', [[0, 0], [1, 0], [2, 1], [3, 1]], [['M', 0, 0], ['L', 1, 0], ['L', 2, 1], ['L', 3, 1]]],
    ['a line turning back on itself keeps its far end', [[4, 5], [4, 3], [4, 6]], [['M', 4, 5], ['L', 4, 3], ['L', 4, 6]]],
    ['a repeated point adds nothing', [[0, 0], [1, 1], [1, 1], [3, 1]], [['M', 0, 0], ['L', 1, 1], ['L', 3, 1]]],
    ['an empty slot lifts the pen', [[0, 0], [1, 0], null, [5, 0], [6, 0]], [['M', 0, 0], ['L', 1, 0], ['M', 5, 0], ['L', 6, 0]]],
    ['a lone point draws no segment', [[0, 0], null, [5, 0]], [['M', 0, 0], ['M', 5, 0]]],
  ])('%s', (_name, points, ops) => {
    expect(traced(points)).toEqual(ops);
  });

  it('passes through every point, in order', () => {
    let seed = 7;
    const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
    const points: [number, number][] = [];
    let y = 100;
    for (let x = 0; x < 2000; x += random() < 0.2 ? 0 : 1) {
      y += Math.round((random() - 0.5) * 3);
      points.push([x, y]);
      if (points.length > 3000) break;
    }
    const ops = traced(points);
    expect(ops.length).toBeLessThan(points.length);
    // Walk the traced segments: each point lies on the current one or a later one.
    let seg = 1;
    const onSegment = ([x, y]: [number, number], [, ax, ay]: Op, [, bx, by]: Op) =>
      (bx - ax) * (y - ay) === (by - ay) * (x - ax) && Math.min(ax, bx) <= x && x <= Math.max(ax, bx) && Math.min(ay, by) <= y && y <= Math.max(ay, by);
    for (const p of points.slice(1)) {
      while (seg < ops.length && !onSegment(p, ops[seg - 1], ops[seg])) seg++;
      expect(seg, `point ${p}`).toBeLessThan(ops.length);
    }
  });
});
