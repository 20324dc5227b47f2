// How a roast chart looks: scales, axes, series, overlays and tooltip rows.
import uPlot from 'uplot';
import type { RoastEvent } from '../api/types';
import { eventKindLabels, formatClock, toDisplayTemp } from '../format';
import { translate } from '../i18n';
import { COL, columnsExtent, rorRange, tempRange, type ChartData, type Column, type LinkGap, type RangeFloor } from './data';
import { placeLabels } from './labelRows';
import { drawnElsewhere, lineLayer } from './lineLayer';
import type { RoastColors } from './theme';
import { chartTooltip, type TooltipRow } from './tooltip';
import type { ChartBuild } from './useUplot';

export const CHART_FONT_FAMILY = '-apple-system, BlinkMacSystemFont, "PingFang SC", sans-serif';
const AXIS_FONT = `11px ${CHART_FONT_FAMILY}`;
const TIME_STEPS = [30, 60, 120, 180, 300];
// In drawing order: what lies beneath first.
// The plan and reference lines in a layer under the roast's own: a roast
// swapped for another (or restarted) redraws its three lines alone.
const FIXED_LINE_COLUMNS = [COL.refBt, COL.refRor, COL.planBt, COL.planRor];
const SAMPLE_LINE_COLUMNS = [COL.bt, COL.et, COL.ror];

export interface RoastChartLook {
  width: number;
  height: number;
  colors: RoastColors;
  floor: RangeFloor;
  showEt: boolean;
  planOnly: boolean;
  hasReference: boolean;
}

/** What the overlays draw, read afresh at every redraw. */
export interface OverlaySource {
  events: readonly RoastEvent[];
  gaps: readonly LinkGap[];
}

function temperatureColumns(look: RoastChartLook): number[] {
  const cols: number[] = [COL.planBt, COL.bt];
  if (look.showEt) cols.push(COL.et);
  if (look.hasReference) cols.push(COL.refBt);
  return cols;
}

function rateColumns(look: RoastChartLook): number[] {
  const cols: number[] = [COL.planRor, COL.ror];
  if (look.hasReference) cols.push(COL.refRor);
  return cols;
}

function pick(data: uPlot.AlignedData, cols: readonly number[]): Column[] {
  return cols.map((c) => (data[c] ?? []) as Column);
}

function tempScale(data: uPlot.AlignedData, look: RoastChartLook): [number, number] {
  return tempRange(columnsExtent(pick(data, temperatureColumns(look))), look.floor);
}

function rorScale(data: uPlot.AlignedData, look: RoastChartLook): [number, number] {
  return rorRange(columnsExtent(pick(data, rateColumns(look)))?.[1] ?? null, look.floor);
}

function lineSeries(label: string, scale: string, stroke: string, width: number, extra: Partial<uPlot.Series> = {}): uPlot.Series {
  return {
    label: translate(label),
    scale,
    stroke,
    width,
    points: { show: false },
    spanGaps: false,
    // The line layer draws the lines; uPlot keeps the series for its cursor.
    paths: drawnElsewhere,
    ...extra,
  };
}

function seriesFor(look: RoastChartLook): uPlot.Series[] {
  const { colors: c, planOnly, hasReference, showEt } = look;
  const planBt = planOnly
    ? lineSeries('方案豆温', 'temp', c.bt, 2.4)
    : lineSeries('方案豆温', 'temp', c.plan, 2, { dash: [6, 5] });
  const planRor = planOnly
    ? lineSeries('方案 RoR', 'ror', c.ror, 1.8)
    : lineSeries('方案 RoR', 'ror', c.planRor, 1.6, { dash: [5, 5] });
  return [
    {},
    lineSeries('参考豆温', 'temp', c.ref, 2, { show: hasReference }),
    lineSeries('参考 RoR', 'ror', c.ref, 1.2, { show: hasReference }),
    planBt,
    lineSeries('豆温 BT', 'temp', c.bt, 2.4),
    lineSeries('环境温 ET', 'temp', c.et, 1.4, { show: showEt }),
    planRor,
    lineSeries('RoR', 'ror', c.ror, 1.8),
  ];
}

function axesFor(look: RoastChartLook): uPlot.Axis[] {
  const { colors: c } = look;
  const grid = { stroke: c.grid, width: 1 };
  const ticks = { stroke: c.grid, width: 1 };
  return [
    {
      stroke: c.axis,
      font: AXIS_FONT,
      grid,
      ticks,
      incrs: TIME_STEPS,
      values: (_u, splits) => splits.map((s) => formatClock(s)),
    },
    {
      scale: 'temp',
      side: 3,
      size: 44,
      stroke: c.axis,
      font: AXIS_FONT,
      grid,
      ticks,
      values: (_u, splits) => splits.map((s) => `${s}°`),
    },
    {
      scale: 'ror',
      side: 1,
      size: 36,
      stroke: c.ror,
      font: AXIS_FONT,
      grid: { show: false },
      ticks,
      values: (_u, splits) => splits.map((s) => String(s)),
    },
  ];
}

// Rows of event labels above the plot, and their height in CSS pixels.
const LABEL_ROWS = 3;
const LABEL_ROW_PX = 13;

function eventLabel(e: RoastEvent): string {
  const name = eventKindLabels[e.kind] ?? e.kind;
  return `${name} ${formatClock(e.t)} ${toDisplayTemp(e.bt).toFixed(1)}°`;
}

export function drawOverlays(u: uPlot, source: OverlaySource, colors: RoastColors): void {
  const { ctx } = u;
  const dpr = uPlot.pxRatio;
  const { left, top, width, height } = u.bbox;
  const bottom = top + height;
  ctx.save();
  ctx.font = `${11 * dpr}px ${CHART_FONT_FAMILY}`;
  ctx.textAlign = 'center';

  for (const gap of source.gaps) {
    const x0 = u.valToPos(gap.from, 'x', true);
    const x1 = u.valToPos(gap.to, 'x', true);
    ctx.fillStyle = colors.bad;
    ctx.globalAlpha = 0.08;
    ctx.fillRect(x0, top, x1 - x0, height);
    ctx.globalAlpha = 0.9;
    ctx.fillText(translate('断线 {0} 秒', Math.round(gap.to - gap.from)), (x0 + x1) / 2, bottom - 8 * dpr);
  }

  const shown = source.events.filter((e) => e.kind !== 'charge');
  const marks: { e: RoastEvent; x: number; text: string }[] = [];
  for (const e of shown) {
    const x = u.valToPos(e.t, 'x', true);
    if (!Number.isFinite(x) || x < left - 1 || x > left + width + 1) continue;
    marks.push({ e, x, text: eventLabel(e) });
  }
  for (const { e, x } of marks) {
    ctx.globalAlpha = 0.35;
    ctx.strokeStyle = colors.text2;
    ctx.lineWidth = dpr;
    ctx.setLineDash([3 * dpr, 3 * dpr]);
    ctx.beginPath();
    ctx.moveTo(x, top);
    ctx.lineTo(x, bottom);
    ctx.stroke();
    ctx.setLineDash([]);
    ctx.globalAlpha = 1;
    ctx.fillStyle = colors.bt;
    ctx.beginPath();
    ctx.arc(x, u.valToPos(toDisplayTemp(e.bt), 'temp', true), 4 * dpr, 0, 2 * Math.PI);
    ctx.fill();
  }
  // Close events (yellowing and first crack, first crack and drop) would
  // write over each other: a label that would collide goes a row higher.
  // Labels stay above the plot, clear of the axes' tick labels beside it
  // (a drop at the chart's right end would run into the RoR axis).
  const placed = placeLabels(
    marks.map((m) => ({ x: m.x, width: ctx.measureText(m.text).width })),
    { minX: left, maxX: left + width },
    LABEL_ROWS,
    6 * dpr,
  );
  ctx.fillStyle = colors.text2;
  marks.forEach((m, i) => {
    const { x, row } = placed[i];
    ctx.fillText(m.text, x, top - 5 * dpr - row * LABEL_ROW_PX * dpr);
  });
  ctx.restore();
}

interface TipLine {
  label: string;
  col: number;
  temperature: boolean;
  color: keyof RoastColors;
}

function tipLines(look: Pick<RoastChartLook, 'planOnly' | 'showEt'>): TipLine[] {
  if (look.planOnly) {
    return [
      { label: '豆温', col: COL.planBt, temperature: true, color: 'bt' },
      { label: 'RoR', col: COL.planRor, temperature: false, color: 'ror' },
    ];
  }
  const lines: TipLine[] = [{ label: '豆温', col: COL.bt, temperature: true, color: 'bt' }];
  if (look.showEt) lines.push({ label: '环境温', col: COL.et, temperature: true, color: 'et' });
  lines.push(
    { label: 'RoR', col: COL.ror, temperature: false, color: 'ror' },
    { label: '方案豆温', col: COL.planBt, temperature: true, color: 'plan' },
    { label: '方案 RoR', col: COL.planRor, temperature: false, color: 'planRor' },
    { label: '参考豆温', col: COL.refBt, temperature: true, color: 'ref' },
    { label: '参考 RoR', col: COL.refRor, temperature: false, color: 'ref' },
  );
  return lines;
}

/** The hovered second's rows: its time, then each series with a value there. */
export function roastTooltipRows(
  data: readonly (readonly (number | null | undefined)[])[],
  index: number,
  look: Pick<RoastChartLook, 'planOnly' | 'showEt' | 'colors'>,
): TooltipRow[] {
  const rows: TooltipRow[] = [];
  for (const line of tipLines(look)) {
    const v = data[line.col]?.[index];
    if (v == null || !Number.isFinite(v)) continue;
    const text = `${translate(line.label)} ${v.toFixed(1)}${line.temperature ? '°' : ''}`;
    rows.push({ color: look.colors[line.color], text });
  }
  if (rows.length === 0) return [];
  return [formatClock(data[COL.time]?.[index] ?? index), ...rows];
}

function sameEvents(a: readonly RoastEvent[], b: readonly RoastEvent[]): boolean {
  return a === b || (a.length === b.length && a.every((e, i) => e.kind === b[i].kind && e.t === b[i].t && e.bt === b[i].bt));
}

function sameGaps(a: readonly LinkGap[], b: readonly LinkGap[]): boolean {
  return a.length === b.length && a.every((g, i) => g.from === b[i].from && g.to === b[i].to);
}

function sameSpan(a: ArrayLike<number>, b: ArrayLike<number>): boolean {
  return a.length === b.length && (a.length === 0 || (a[0] === b[0] && a[a.length - 1] === b[b.length - 1]));
}

function sameScale(u: uPlot, key: string, [min, max]: [number, number]): boolean {
  return u.scales[key].min === min && u.scales[key].max === max;
}

/**
 * True when new data would redraw uPlot's canvas exactly as it is: the same
 * time span and value ranges (so the same axes and grid), the same event
 * marks and lost-link stretches, and no cursor whose readings would change.
 * Then only the lines moved on, and the line layer draws what they added.
 */
export function onlyLinesMoveOn(
  u: uPlot,
  data: uPlot.AlignedData,
  look: RoastChartLook,
  drawn: OverlaySource | null,
  next: OverlaySource,
): boolean {
  return (
    drawn !== null &&
    (u.cursor.left == null || u.cursor.left < 0) &&
    sameSpan(u.data[0], data[0]) &&
    sameEvents(drawn.events, next.events) &&
    sameGaps(drawn.gaps, next.gaps) &&
    sameScale(u, 'temp', tempScale(data, look)) &&
    sameScale(u, 'ror', rorScale(data, look))
  );
}

export function roastChartOptions(look: RoastChartLook, overlay: () => OverlaySource): ChartBuild {
  const fixedLines = lineLayer(FIXED_LINE_COLUMNS);
  const sampleLines = lineLayer(SAMPLE_LINE_COLUMNS);
  let overlaysDrawn: OverlaySource | null = null;
  const options: uPlot.Options = {
    width: look.width,
    height: look.height,
    padding: [18 + (LABEL_ROWS - 1) * LABEL_ROW_PX, 8, 0, 4],
    legend: { show: false },
    cursor: {
      drag: { x: false, y: false, setScale: false },
      points: { size: 6 },
    },
    scales: {
      x: { time: false, range: (_u, min, max) => [Math.max(0, min ?? 0), max ?? 0] },
      temp: { range: (u) => tempScale(u.data, look) },
      ror: { range: (u) => rorScale(u.data, look) },
    },
    axes: axesFor(look),
    series: seriesFor(look),
    hooks: {
      draw: [
        (u) => {
          overlaysDrawn = overlay();
          drawOverlays(u, overlaysDrawn, look.colors);
        },
      ],
    },
    // Each layer goes right above uPlot's canvas as it starts: the later one
    // lies under the earlier.
    plugins: [sampleLines.plugin, fixedLines.plugin, chartTooltip((u, i) => roastTooltipRows(u.data as ChartData, i, look))],
  };
  // A live tick usually leaves uPlot's canvas as it is: redrawing its axes,
  // grid and labels every second would cost more than the new stretch of line.
  const feed = (u: uPlot, data: uPlot.AlignedData) => {
    if (!onlyLinesMoveOn(u, data, look, overlaysDrawn, overlay())) return u.setData(data);
    u.setData(data, false);
    fixedLines.draw(u);
    sampleLines.draw(u);
  };
  return { options, feed };
}
