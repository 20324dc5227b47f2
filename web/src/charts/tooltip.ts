// A hover box for uPlot charts. Rows are built from text nodes only: the
// labels may carry names typed by the user or sent by the back end.
import type uPlot from 'uplot';

export type TooltipRow = string | { color: string; text: string };

export type RowsFor = (chart: uPlot, index: number) => TooltipRow[];

const OFFSET_X = 12;
const OFFSET_Y = 10;
const RIGHT_MARGIN = 18;

function fillBox(box: HTMLElement, rows: readonly TooltipRow[]): void {
  box.replaceChildren();
  rows.forEach((row, i) => {
    const line = document.createElement('div');
    if (i === 0) line.className = 'chart-tip-head';
    if (typeof row === 'string') {
      line.textContent = row;
    } else {
      const swatch = document.createElement('span');
      swatch.className = 'swatch';
      swatch.style.background = row.color;
      line.append(swatch, document.createTextNode(row.text));
    }
    box.appendChild(line);
  });
}

/** Where the box goes: right of the cursor, or left of it near the right edge. */
export function tipPosition(
  cursor: { left: number; top: number },
  box: { width: number; height: number },
  area: { width: number; height: number },
): { left: number; top: number } {
  let left = cursor.left + OFFSET_X;
  if (left + box.width > area.width - RIGHT_MARGIN) left = cursor.left - OFFSET_X - box.width;
  const top = Math.max(0, Math.min(cursor.top - OFFSET_Y, area.height - box.height));
  return { left, top };
}

export function chartTooltip(rowsFor: RowsFor): uPlot.Plugin {
  let box: HTMLDivElement | null = null;
  const hide = () => {
    if (box) box.style.display = 'none';
  };
  return {
    hooks: {
      init: (u: uPlot) => {
        box = document.createElement('div');
        box.className = 'chart-tip';
        box.style.display = 'none';
        u.over.appendChild(box);
      },
      setCursor: (u: uPlot) => {
        if (!box) return;
        const { idx, left, top } = u.cursor;
        if (idx == null || left == null || top == null || left < 0 || top < 0) return hide();
        const rows = rowsFor(u, idx);
        if (rows.length === 0) return hide();
        fillBox(box, rows);
        box.style.display = 'block';
        const at = tipPosition(
          { left, top },
          { width: box.offsetWidth, height: box.offsetHeight },
          { width: u.over.clientWidth, height: u.over.clientHeight },
        );
        box.style.left = `${at.left}px`;
        box.style.top = `${at.top}px`;
      },
      destroy: () => {
        box?.remove();
        box = null;
      },
    },
  };
}
