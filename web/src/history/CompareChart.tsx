// Two or three roasts' curves of one measure laid over each other, aligned
// at the charge, with first crack and end marks drawn over the lines.
import { useCallback, useMemo, useRef } from 'react';
import uPlot from 'uplot';
import type { RoastEvent } from '../api/types';
import { chartColor, chartTooltip, useChartTheme, useUplot, type TooltipRow } from '../charts';
import type { Column } from '../charts/data';
import { formatClock, tempSuffix, toDisplayDelta, toDisplayTemp } from '../format';
import { isFahrenheit, translate } from '../i18n';
import {
  COMPARE_CELSIUS,
  COMPARE_FAHRENHEIT,
  compareData,
  lastValueIndex,
  placeEndLabels,
  valueRange,
  type CompareRoast,
  type Measure,
} from './compare';

export interface ComparedRoast extends CompareRoast {
  label: string;
  events: readonly RoastEvent[];
}

export const SERIES_COLORS = ['--series-1', '--series-2', '--series-3'];
export const COMPARE_SYNC_KEY = 'history-compare';

const FONT_FAMILY = '-apple-system, BlinkMacSystemFont, "PingFang SC", sans-serif';
const AXIS_FONT = `11px ${FONT_FAMILY}`;
const TIME_STEPS = [30, 60, 120, 180, 300];
const RANGE = isFahrenheit ? COMPARE_FAHRENHEIT : COMPARE_CELSIUS;
const UNITS = { temp: toDisplayTemp, delta: toDisplayDelta };

interface Look {
  width: number;
  height: number;
  measure: Measure;
  colors: string[];
  grid: string;
  axis: string;
  panel: string;
  text: string;
  labels: string[];
}

function disc(ctx: CanvasRenderingContext2D, x: number, y: number, radius: number, fill: string) {
  ctx.fillStyle = fill;
  ctx.beginPath();
  ctx.arc(x, y, radius, 0, 2 * Math.PI);
  ctx.fill();
}

function drawMarks(u: uPlot, roasts: readonly ComparedRoast[], look: Look) {
  const { ctx } = u;
  const dpr = uPlot.pxRatio;
  const scale = look.measure === 'bt' ? 'temp' : 'ror';
  ctx.save();
  if (look.measure === 'bt') {
    roasts.forEach((r, i) => {
      const fc = r.events.find((e) => e.kind === 'first_crack');
      if (!fc) return;
      const x = u.valToPos(fc.t, 'x', true);
      const y = u.valToPos(toDisplayTemp(fc.bt), scale, true);
      disc(ctx, x, y, 6 * dpr, look.panel);
      ctx.strokeStyle = look.colors[i];
      ctx.lineWidth = 2 * dpr;
      ctx.beginPath();
      ctx.arc(x, y, 4 * dpr, 0, 2 * Math.PI);
      ctx.stroke();
    });
  }
  const ends: { x: number; y: number; i: number }[] = [];
  roasts.forEach((_r, i) => {
    const column = u.data[i + 1] as Column;
    const last = lastValueIndex(column);
    if (last < 0) return;
    const x = u.valToPos(last, 'x', true);
    const y = u.valToPos(column[last] as number, scale, true);
    disc(ctx, x, y, 6 * dpr, look.panel);
    disc(ctx, x, y, 4 * dpr, look.colors[i]);
    ends.push({ x, y, i });
  });
  const rows = placeEndLabels(ends, 36 * dpr, 13 * dpr);
  ctx.font = `${11 * dpr}px ${FONT_FAMILY}`;
  ctx.textBaseline = 'middle';
  ctx.textAlign = 'left';
  ctx.fillStyle = look.text;
  ends.forEach((end, k) => ctx.fillText(look.labels[end.i], end.x + 9 * dpr, rows[k]));
  ctx.restore();
}

function tipRows(u: uPlot, index: number, look: Look): TooltipRow[] {
  const rows: TooltipRow[] = [];
  look.labels.forEach((label, i) => {
    const v = (u.data[i + 1] as Column)[index];
    if (v == null) return;
    rows.push({ color: look.colors[i], text: `${label}  ${v.toFixed(1)}${look.measure === 'bt' ? '°' : ''}` });
  });
  if (rows.length === 0) return [];
  const what = look.measure === 'bt' ? translate('豆温') : translate('RoR {0}/分', tempSuffix);
  return [`${formatClock(u.data[0][index])} · ${what}`, ...rows];
}

function compareOptions(look: Look, roasts: () => readonly ComparedRoast[]): uPlot.Options {
  const scale = look.measure === 'bt' ? 'temp' : 'ror';
  const grid = { stroke: look.grid, width: 1 };
  return {
    width: look.width,
    height: look.height,
    padding: [12, 44, 0, 4],
    legend: { show: false },
    cursor: {
      drag: { x: false, y: false, setScale: false },
      points: { size: 6 },
      sync: { key: COMPARE_SYNC_KEY },
    },
    scales: {
      x: { time: false, range: (_u, min, max) => [Math.max(0, min ?? 0), max ?? 0] },
      [scale]: { range: (u) => valueRange(u.data.slice(1) as Column[], look.measure, RANGE) },
    },
    axes: [
      {
        stroke: look.axis,
        font: AXIS_FONT,
        grid,
        ticks: grid,
        incrs: TIME_STEPS,
        values: (_u, splits) => splits.map((s) => formatClock(s)),
      },
      {
        scale,
        size: 44,
        stroke: look.axis,
        font: AXIS_FONT,
        grid,
        ticks: grid,
        values: (_u, splits) => splits.map((s) => (look.measure === 'bt' ? `${s}°` : String(s))),
      },
    ],
    series: [
      {},
      ...look.labels.map((label, i) => ({
        label,
        scale,
        stroke: look.colors[i],
        width: 2,
        points: { show: false },
        spanGaps: false,
      })),
    ],
    hooks: { draw: [(u: uPlot) => drawMarks(u, roasts(), look)] },
    plugins: [chartTooltip((u, i) => tipRows(u, i, look))],
  };
}

export function CompareChart({ roasts, measure, height }: { roasts: readonly ComparedRoast[]; measure: Measure; height: number }) {
  const box = useRef<HTMLDivElement | null>(null);
  const theme = useChartTheme();
  const data = useMemo(() => compareData(roasts, measure, UNITS) as uPlot.AlignedData, [roasts, measure]);
  const held = useRef(roasts);
  held.current = roasts;
  const labels = roasts.map((r) => r.label);
  const labelKey = labels.join('\n');

  const options = useCallback(
    (width: number) =>
      compareOptions(
        {
          width,
          height,
          measure,
          colors: SERIES_COLORS.slice(0, labels.length).map(chartColor),
          grid: chartColor('--c-grid'),
          axis: chartColor('--c-axis'),
          panel: chartColor('--panel'),
          text: chartColor('--text'),
          labels,
        },
        () => held.current,
      ),
    // labelKey stands for labels, a new array on every render; the colours
    // are read again when useUplot rebuilds on a theme change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [height, measure, labelKey],
  );
  useUplot(box, options, data, [theme, height, measure, labelKey]);

  const what = translate(measure === 'bt' ? '豆温' : 'RoR');
  return (
    <div
      ref={box}
      className="chart-box"
      role="img"
      aria-label={translate('{0} 的{1}对比', labels.join('、'), what)}
    />
  );
}
