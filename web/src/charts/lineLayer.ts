// The chart's lines live in a canvas of their own above uPlot's canvas (which
// keeps the axes, grid and overlays), and a redraw strokes only what is new:
// when the scales and size are unchanged and a column only grew at its end
// (a live tick), just the new stretch of it is drawn; the plan and reference
// columns, kept from tick to tick, are not drawn again at all. Stroking every
// line's 1,300 points on each tick was most of a live redraw. The series keep
// their place in uPlot (cursor, scales) but give uPlot no path to draw.
import uPlot from 'uplot';

type Values = ArrayLike<number | null | undefined>;

/** The path builder of series the layer draws. */
export const drawnElsewhere: uPlot.Series.PathBuilder = () => null;

function sameList(a: readonly unknown[], b: readonly unknown[]): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

function lastValue(column: Values): number {
  let last = column.length - 1;
  while (last >= 0 && column[last] == null) last--;
  return last;
}

function firstValue(column: Values): number {
  let first = 0;
  while (first < column.length && column[first] == null) first++;
  return first;
}

/** Everything but the columns that decides where a line lands. */
function frameKey(u: uPlot, indices: readonly number[]): unknown[] {
  const key: unknown[] = [u.ctx.canvas.width, u.ctx.canvas.height, u.bbox.left, u.bbox.top, u.bbox.width, u.bbox.height];
  key.push(u.scales.x.min, u.scales.x.max);
  for (const i of indices) {
    const s = u.series[i];
    const scale = u.scales[s.scale ?? 'y'];
    key.push(s.show, scale?.min, scale?.max);
  }
  return key;
}

/** True when `next` holds what `drawn` held up to and including `end`. */
function extends_(drawn: Values, next: Values, end: number): boolean {
  if (next.length <= end) return false;
  for (let i = 0; i <= end; i++) if (drawn[i] !== next[i]) return false;
  return true;
}

export interface Drawn {
  column: Values;
  /** The last slot drawn, or -1. */
  end: number;
}

export interface Stretch {
  index: number;
  from: number;
  to: number;
}

/**
 * What is left to draw of columns that only grew at their end since they
 * were drawn, and what is drawn then; null when a column changed elsewhere
 * (or was never drawn) and the layer must be drawn afresh.
 */
export function growthSince(
  drawn: ReadonlyMap<number, Drawn>,
  columnOf: (index: number) => Values,
  indices: readonly number[],
): { stretches: Stretch[]; next: Map<number, Drawn> } | null {
  const stretches: Stretch[] = [];
  const next = new Map<number, Drawn>();
  for (const index of indices) {
    const column = columnOf(index);
    const held = drawn.get(index);
    if (!held) return null;
    if (held.column === column) {
      next.set(index, held);
      continue;
    }
    if (!extends_(held.column, column, held.end)) return null;
    const end = lastValue(column);
    if (end > held.end) stretches.push({ index, from: held.end < 0 ? firstValue(column) : held.end, to: end });
    next.set(index, { column, end: Math.max(end, held.end) });
  }
  return { stretches, next };
}

export function lineLayer(indices: readonly number[]): uPlot.Plugin {
  const build = uPlot.paths.linear!();
  let layer: HTMLCanvasElement | null = null;
  let frame: unknown[] = [];
  let drawn = new Map<number, Drawn>();

  const stroke = (u: uPlot, ctx: CanvasRenderingContext2D, i: number, from: number, to: number) => {
    const s = u.series[i];
    const paths = build(u, i, from, to);
    if (!paths?.stroke) return;
    const { left, top, width, height } = u.bbox;
    const lineWidth = (s.width ?? 1) * uPlot.pxRatio;
    ctx.save();
    ctx.beginPath();
    ctx.rect(left - lineWidth / 2, top - lineWidth / 2, width + lineWidth, height + lineWidth);
    ctx.clip();
    // Gaps in the data stay open: the builder's clip leaves them out.
    if (paths.clip) ctx.clip(paths.clip);
    const color = typeof s.stroke === 'function' ? s.stroke(u, i) : s.stroke;
    ctx.strokeStyle = color as string;
    ctx.lineWidth = lineWidth;
    // Round ends join a new stretch to the one drawn before without a seam.
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    ctx.setLineDash(s.dash ?? []);
    ctx.stroke(paths.stroke as Path2D);
    ctx.restore();
  };

  const drawAll = (u: uPlot, ctx: CanvasRenderingContext2D) => {
    ctx.clearRect(0, 0, ctx.canvas.width, ctx.canvas.height);
    drawn = new Map();
    for (const i of indices) {
      const column = u.data[i];
      const end = u.series[i].show ? lastValue(column) : -1;
      if (end >= 0) stroke(u, ctx, i, firstValue(column), end);
      drawn.set(i, { column, end });
    }
  };

  return {
    hooks: {
      init: (u: uPlot) => {
        layer = document.createElement('canvas');
        layer.className = 'u-lines';
        Object.assign(layer.style, { position: 'absolute', left: '0', top: '0', pointerEvents: 'none' });
        u.ctx.canvas.after(layer);
      },
      draw: (u: uPlot) => {
        const ctx = layer?.getContext('2d');
        if (!layer || !ctx) return;
        const main = u.ctx.canvas;
        const key = frameKey(u, indices);
        const resized = layer.width !== main.width || layer.height !== main.height;
        if (resized) {
          layer.width = main.width;
          layer.height = main.height;
        }
        const grown = !resized && sameList(key, frame) ? growthSince(drawn, (i) => u.data[i], indices) : null;
        frame = key;
        if (grown === null) return drawAll(u, ctx);
        drawn = grown.next;
        for (const { index, from, to } of grown.stretches) if (u.series[index].show) stroke(u, ctx, index, from, to);
      },
      destroy: () => {
        layer?.remove();
        layer = null;
        drawn = new Map();
        frame = [];
      },
    },
  };
}
