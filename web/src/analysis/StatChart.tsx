// Dots, a monthly line and a fitted line: axes and lines in plain SVG, the
// dots on a canvas under the lines. Twenty thousand roasts are twenty
// thousand dots, which as SVG elements would take seconds to build and
// again on every move of the pointer; painted, they cost a few
// milliseconds, and only the dot pointed at is an element.
import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from 'react';
import { flushSync } from 'react-dom';
import { formatClock } from '../format';
import { translate } from '../i18n';
import { axisTicks, dayText, monthTicks, niceTicks, type Tick } from '../figures/analysisMetrics';
import { rasterDots, rgbOf, type Rgb } from './dotRaster';
import type { Dot, Series } from './view';

export const MARGIN = { left: 48, right: 14, top: 10, bottom: 26 };
const FIRST_WIDTH = 600;
// Half the width of the longest x label ("2025-06", "10:30") in the tick font.
const X_LABEL_HALF_PX = 26;
const MIN_WIDTH = 240;
const HOVER_PX = 22;

// The chart is drawn at its box's width. The first width is read before the
// first paint, and a change of the box redraws in the same frame: a frame
// drawn at the earlier width would hold the page wider than a window that
// has just narrowed, whether the data or the resize came first.
export function useWidth(): [RefObject<HTMLDivElement | null>, number] {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(FIRST_WIDTH);
  useLayoutEffect(() => {
    const box = ref.current;
    if (!box) return;
    const boxWidth = () => Math.max(MIN_WIDTH, box.clientWidth);
    setWidth(boxWidth());
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => flushSync(() => setWidth(boxWidth())));
    observer.observe(box);
    return () => observer.disconnect();
  }, []);
  return [ref, width];
}

export function tickLabel(value: number, kind: string): string {
  if (kind === 's') return formatClock(value);
  if (kind === '°C') return `${value}°`;
  if (kind === '%') return `${value}%`;
  if (kind === 'day') return dayText(value);
  return String(value);
}

/** The range of the values padded by a share of their span (or of the value when they are all one). */
export function paddedRange(values: readonly number[], share: number): [number, number] {
  let low = Infinity;
  let high = -Infinity;
  for (const v of values) {
    if (v < low) low = v;
    if (v > high) high = v;
  }
  const span = high - low;
  const pad = span > 0 ? span * share : low !== 0 ? Math.abs(low) * 0.05 : 1;
  return [low - pad, high + pad];
}

export function ChartTip({ left, top, lines, flip }: { left: number; top: number; lines: string[]; flip?: boolean }) {
  return (
    <div className="chart-tip" style={{ left, top, transform: flip ? 'translateX(-100%)' : undefined }}>
      {lines.map((line, i) => (
        <div key={i} className={i === 0 ? 'chart-tip-head' : undefined}>
          {line}
        </div>
      ))}
    </div>
  );
}

export function Axes({ width, height, yTicks, xTicks, y }: {
  width: number;
  height: number;
  yTicks: Tick[];
  xTicks: Tick[];
  y: (v: number) => number;
}): ReactNode {
  const right = width - MARGIN.right;
  const bottom = height - MARGIN.bottom;
  return (
    <g>
      {yTicks.map((t) => (
        <g key={`y${t.value}`}>
          <line x1={MARGIN.left} x2={right} y1={y(t.value)} y2={y(t.value)} stroke="var(--c-grid)" />
          <text className="tick" x={MARGIN.left - 8} y={y(t.value) + 4} textAnchor="end">
            {t.label}
          </text>
        </g>
      ))}
      <line x1={MARGIN.left} x2={right} y1={bottom} y2={bottom} stroke="var(--c-axis)" />
      {xTicks.map((t, i) => (
        <text key={`x${i}`} className="tick" x={t.value} y={height - 8} textAnchor="middle">
          {t.label}
        </text>
      ))}
    </g>
  );
}

interface StatChartProps {
  series: Series;
  xKind: string;
  yKind: string;
  height: number;
  label: string;
  onOpen?(id: string): void;
}

function dotOpacity(series: Series): number {
  if (series.line.length > 1) return 0.42;
  return series.dots.length > 120 ? 0.5 : 0.7;
}

// The theme is read from the document when the dots are painted; a switch of
// theme paints them again.
function useThemeName(): string | null {
  const [theme, setTheme] = useState(() => document.documentElement.getAttribute('data-theme'));
  useEffect(() => {
    const root = document.documentElement;
    const observer = new MutationObserver(() => setTheme(root.getAttribute('data-theme')));
    observer.observe(root, { attributes: true, attributeFilter: ['data-theme'] });
    return () => observer.disconnect();
  }, []);
  return theme;
}

interface Frame {
  x: (v: number) => number;
  y: (v: number) => number;
  x0: number;
  x1: number;
  xTicks: Tick[];
  yTicks: Tick[];
  plotW: number;
  plotH: number;
}

function chartFrame(series: Series, width: number, height: number, xKind: string, yKind: string): Frame {
  const { dots, line } = series;
  const xs = dots.map((d) => d.x);
  const ys = dots.map((d) => d.y);
  for (const p of line) {
    xs.push(p.x);
    ys.push(p.y);
  }
  const plotW = width - MARGIN.left - MARGIN.right;
  const plotH = height - MARGIN.top - MARGIN.bottom;
  const [x0, x1] = paddedRange(xs, 0.03);
  const [y0, y1] = paddedRange(ys, 0.08);
  const x = (v: number) => MARGIN.left + ((v - x0) / (x1 - x0)) * plotW;
  const y = (v: number) => MARGIN.top + (1 - (v - y0) / (y1 - y0)) * plotH;
  const count = Math.max(3, Math.floor(plotW / 90));
  const xTicks = (xKind === 'day'
    ? monthTicks(x0, x1, count)
    : niceTicks(x0, x1, count, xKind).map((v) => ({ value: v, label: tickLabel(v, xKind) }))
  )
    .map((t) => ({ ...t, value: x(t.value) }))
    // A label centred on a tick near the edge would be cut by the drawing's box.
    .filter((t) => t.value - X_LABEL_HALF_PX >= 0 && t.value + X_LABEL_HALF_PX <= width);
  const yTicks = axisTicks(y0, y1, 4, yKind).map((v) => ({ value: v, label: tickLabel(v, yKind) }));
  return { x, y, x0, x1, xTicks, yTicks, plotW, plotH };
}

const cssValue = (element: Element, name: string, fallback: string) =>
  getComputedStyle(element).getPropertyValue(name).trim() || fallback;

// A theme colour as red, green and blue: the canvas reads any CSS colour
// back in one of two plain forms.
function colourOf(ctx: CanvasRenderingContext2D, colour: string, fallback: Rgb): Rgb {
  ctx.fillStyle = '#000000';
  ctx.fillStyle = colour;
  return rgbOf(String(ctx.fillStyle)) ?? fallback;
}

// The dots are stamped into one pixel buffer and put on the canvas in one
// call (dotRaster.ts says why).
function paintDots(canvas: HTMLCanvasElement, dots: readonly Dot[], frame: Frame, size: { width: number; height: number; radius: number; opacity: number }) {
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.round(size.width * ratio);
  canvas.height = Math.round(size.height * ratio);
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  const centres = new Float64Array(dots.length * 2);
  dots.forEach((d, i) => {
    centres[2 * i] = frame.x(d.x);
    centres[2 * i + 1] = frame.y(d.y);
  });
  const raster = rasterDots(
    centres,
    { cssWidth: size.width, cssHeight: size.height, ratio },
    { left: MARGIN.left, top: MARGIN.top, width: frame.plotW, height: frame.plotH },
    {
      radius: size.radius,
      opacity: size.opacity,
      fill: colourOf(ctx, cssValue(canvas, '--series-1', '#2a78d6'), [42, 120, 214]),
      ring: colourOf(ctx, cssValue(canvas, '--panel', '#ffffff'), [255, 255, 255]),
    },
  );
  if (raster.width !== canvas.width || raster.height !== canvas.height) return;
  ctx.putImageData(new ImageData(raster.data, raster.width, raster.height), 0, 0);
}

export function StatChart({ series, xKind, yKind, height, label, onOpen }: StatChartProps) {
  const [ref, width] = useWidth();
  const [hover, setHover] = useState<Dot | null>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const theme = useThemeName();
  const clipId = `plot${useId().replace(/[^\w-]/g, '')}`;
  const { dots, line, fit } = series;
  // No frame without data: the range of nothing is infinite, and ticks over
  // an infinite range never end.
  const drawable = series.dots.length > 0 || series.line.length > 0;
  const frame = useMemo(
    () => (drawable ? chartFrame(series, width, height, xKind, yKind) : null),
    [drawable, series, width, height, xKind, yKind],
  );
  const radius = dots.length > 120 ? 3 : 4;
  const opacity = dotOpacity(series);

  useLayoutEffect(() => {
    if (canvas.current && frame) paintDots(canvas.current, dots, frame, { width, height, radius, opacity });
  }, [dots, frame, width, height, radius, opacity, theme]);
  // A dot pointed at may not be in the next series.
  useEffect(() => setHover(null), [series]);

  if (!frame) {
    return (
      <div className="stat-chart stat-empty" ref={ref} style={{ height }}>
        {translate('这个范围里没有这项数据')}
      </div>
    );
  }
  const { x, y, x0, x1, xTicks, yTicks, plotW, plotH } = frame;

  const pick = (event: React.MouseEvent<SVGSVGElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    const [px, py] = [event.clientX - box.left, event.clientY - box.top];
    let best: Dot | null = null;
    let bestDistance = HOVER_PX;
    for (const d of dots) {
      const distance = Math.hypot(x(d.x) - px, y(d.y) - py);
      if (distance <= bestDistance) [best, bestDistance] = [d, distance];
    }
    setHover(best);
  };
  const path = line.map((p, i) => `${i ? 'L' : 'M'}${x(p.x).toFixed(1)},${y(p.y).toFixed(1)}`).join('');
  const layer = { position: 'absolute', left: 0, top: 0 } as const;

  return (
    <div className="stat-chart" ref={ref}>
      <svg width={width} height={height} aria-hidden="true" style={{ display: 'block' }}>
        <clipPath id={clipId}>
          <rect x={MARGIN.left} y={MARGIN.top} width={plotW} height={plotH} />
        </clipPath>
        <Axes width={width} height={height} yTicks={yTicks} xTicks={xTicks} y={y} />
        {fit && (
          <line
            clipPath={`url(#${clipId})`}
            x1={x(x0)}
            x2={x(x1)}
            y1={y(fit.slope * x0 + fit.intercept)}
            y2={y(fit.slope * x1 + fit.intercept)}
            stroke="var(--text-3)"
            strokeWidth={1.5}
            strokeDasharray="5 4"
          />
        )}
      </svg>
      <canvas ref={canvas} className="stat-dots" style={{ ...layer, width, height }} />
      <svg
        width={width}
        height={height}
        role="img"
        aria-label={label}
        onMouseMove={pick}
        onMouseLeave={() => setHover(null)}
        onClick={() => hover?.id && onOpen?.(hover.id)}
        style={{ ...layer, cursor: hover && onOpen ? 'pointer' : undefined, display: 'block' }}
      >
        {line.length > 1 && (
          <path d={path} fill="none" stroke="var(--series-1)" strokeWidth={2} strokeLinejoin="round" strokeLinecap="round" />
        )}
        {line.length > 1 &&
          line.length <= 24 &&
          line.map((p, i) => (
            <circle key={i} cx={x(p.x)} cy={y(p.y)} r={4} fill="var(--series-1)" stroke="var(--panel)" strokeWidth={2} />
          ))}
        {hover && <circle cx={x(hover.x)} cy={y(hover.y)} r={6} fill="var(--series-1)" stroke="var(--text)" />}
      </svg>
      {hover && (
        <ChartTip
          left={x(hover.x) + (x(hover.x) > width / 2 ? -12 : 12)}
          top={Math.max(0, y(hover.y) - 12)}
          flip={x(hover.x) > width / 2}
          lines={series.tip(hover)}
        />
      )}
    </div>
  );
}
