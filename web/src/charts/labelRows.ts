// Where the event labels above the plot go: each keeps its event's x where
// it can, and a label that would run into one already placed moves up a row.

export interface LabelBox {
  /** The wanted centre. */
  x: number;
  width: number;
}

export interface PlacedLabel {
  /** The centre, kept inside the bounds. */
  x: number;
  row: number;
}

/**
 * Places labels (in any order) into rows: a label takes the lowest row whose
 * labels it clears by `gap`; when none is free it takes the row where its
 * overlap is smallest. Centres are clamped so a label stays within
 * [minX, maxX]. Answers one placement per label, in the given order.
 */
export function placeLabels(
  labels: readonly LabelBox[],
  bounds: { minX: number; maxX: number },
  rows: number,
  gap: number,
): PlacedLabel[] {
  const clamped = labels.map((l) => {
    const half = l.width / 2;
    const x = Math.min(Math.max(l.x, bounds.minX + half), Math.max(bounds.minX + half, bounds.maxX - half));
    return { x, half };
  });
  const order = clamped.map((_, i) => i).sort((a, b) => clamped[a].x - clamped[b].x);
  // The right edge of the last label placed in each row.
  const rowEnds = Array.from({ length: Math.max(1, rows) }, () => -Infinity);
  const placed: PlacedLabel[] = new Array(labels.length);
  for (const i of order) {
    const { x, half } = clamped[i];
    const left = x - half;
    let row = rowEnds.findIndex((end) => end + gap <= left);
    if (row < 0) {
      row = 0;
      for (let r = 1; r < rowEnds.length; r++) if (rowEnds[r] < rowEnds[row]) row = r;
    }
    rowEnds[row] = Math.max(rowEnds[row], x + half);
    placed[i] = { x, row };
  }
  return placed;
}
