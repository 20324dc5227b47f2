// The month bars in plain SVG, sharing the stat chart's margins and ticks.
import { useState } from 'react';
import { translate } from '../i18n';
import { niceTicks } from '../figures/analysisMetrics';
import { Axes, ChartTip, MARGIN, tickLabel, useWidth } from './StatChart';
import type { Bar } from './view';

const LABEL_ROOM_PX = 60;

/** The rounded top of a bar, as a path. */
function barPath(left: number, top: number, width: number, height: number): string {
  const r = Math.min(width < 8 ? width / 2 : 4, height);
  const bottom = top + height;
  return `M${left},${bottom}V${top + r}Q${left},${top} ${left + r},${top}H${left + width - r}Q${left + width},${top} ${
    left + width
  },${top + r}V${bottom}Z`;
}

export function BarChart({ bars, kind, label, height = 200 }: { bars: Bar[]; kind: string; label: string; height?: number }) {
  const [ref, width] = useWidth();
  const [hover, setHover] = useState<number | null>(null);
  if (bars.length === 0) {
    return (
      <div className="stat-chart stat-empty" ref={ref} style={{ height }}>
        {translate('这个范围里没有炉次')}
      </div>
    );
  }
  const plotW = width - MARGIN.left - MARGIN.right;
  const plotH = height - MARGIN.top - MARGIN.bottom;
  const ticks = niceTicks(0, Math.max(1, ...bars.map((b) => b.value)), 4, kind);
  const top = Math.max(1, ...bars.map((b) => b.value), ticks[ticks.length - 1]);
  const y = (v: number) => MARGIN.top + (1 - v / top) * plotH;
  const slot = plotW / bars.length;
  const barW = Math.max(2, Math.min(24, slot - 2));
  const every = Math.max(1, Math.ceil(bars.length / Math.max(2, Math.floor(plotW / LABEL_ROOM_PX))));
  const centre = (i: number) => MARGIN.left + slot * (i + 0.5);
  const xTicks = bars.flatMap((b, i) => (i % every === 0 ? [{ value: centre(i), label: b.label }] : []));
  const shown = hover === null ? null : bars[hover];

  return (
    <div className="stat-chart" ref={ref}>
      <svg width={width} height={height} role="img" aria-label={label} style={{ display: 'block' }} onMouseLeave={() => setHover(null)}>
        <Axes
          width={width}
          height={height}
          yTicks={ticks.map((v) => ({ value: v, label: tickLabel(v, kind) }))}
          xTicks={xTicks}
          y={y}
        />
        {bars.map((b, i) => (
          <g key={b.key} onMouseEnter={() => setHover(i)}>
            <rect x={centre(i) - slot / 2} y={MARGIN.top} width={slot} height={plotH} fill="transparent" />
            {b.value > 0 && (
              <path
                d={barPath(centre(i) - barW / 2, y(b.value), barW, y(0) - y(b.value))}
                fill="var(--series-1)"
                opacity={hover !== null && hover !== i ? 0.55 : 1}
              />
            )}
          </g>
        ))}
      </svg>
      {shown && hover !== null && <ChartTip left={centre(hover)} top={Math.max(0, y(shown.value) - 12)} lines={shown.lines} />}
    </div>
  );
}
