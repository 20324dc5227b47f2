import { describe, expect, it } from 'vitest';
import { placeLabels, type LabelBox, type PlacedLabel } from './labelRows';

const bounds = { minX: 0, maxX: 1000 };

describe('placeLabels', () => {
  const cases: [string, LabelBox[], PlacedLabel[]][] = [
    ['far apart labels share the first row', [{ x: 200, width: 100 }, { x: 600, width: 100 }], [
      { x: 200, row: 0 },
      { x: 600, row: 0 },
    ]],
    ['close labels (yellowing and first crack) go to two rows', [{ x: 500, width: 120 }, { x: 560, width: 120 }], [
      { x: 500, row: 0 },
      { x: 560, row: 1 },
    ]],
    ['a third close label returns to the first row once it is clear', [
      { x: 300, width: 100 },
      { x: 340, width: 100 },
      { x: 420, width: 100 },
    ], [
      { x: 300, row: 0 },
      { x: 340, row: 1 },
      { x: 420, row: 0 },
    ]],
    ['the given order does not matter', [{ x: 560, width: 120 }, { x: 500, width: 120 }], [
      { x: 560, row: 1 },
      { x: 500, row: 0 },
    ]],
    ['a label at the right edge is pulled inside', [{ x: 990, width: 100 }], [{ x: 950, row: 0 }]],
    ['a label at the left edge is pulled inside', [{ x: 10, width: 100 }], [{ x: 50, row: 0 }]],
  ];
  it.each(cases)('%s', (_name, labels, expected) => {
    expect(placeLabels(labels, bounds, 2, 6)).toEqual(expected);
  });

  it('with every row taken, uses the row that ends first', () => {
    const placed = placeLabels(
      [
        { x: 100, width: 100 },
        { x: 120, width: 140 },
        { x: 160, width: 100 },
      ],
      bounds,
      2,
      6,
    );
    expect(placed.map((p) => p.row)).toEqual([0, 1, 0]);
  });

  it('keeps labels in separate rows from overlapping within a row when there is room', () => {
    const labels = [300, 330, 360].map((x) => ({ x, width: 80 }));
    const placed = placeLabels(labels, bounds, 3, 4);
    expect(new Set(placed.map((p) => p.row)).size).toBe(3);
  });
});
