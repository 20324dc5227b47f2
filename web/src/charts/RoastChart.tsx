import { useCallback, useMemo, useRef } from 'react';
import 'uplot/dist/uPlot.min.css';
import type { Plan, RoastEvent, Sample } from '../api/types';
import { toDisplayDelta, toDisplayTemp } from '../format';
import { isFahrenheit, translate } from '../i18n';
import {
  buildStaticColumns,
  CELSIUS_FLOOR,
  chartDataOf,
  chartLength,
  FAHRENHEIT_FLOOR,
  linkGaps,
  sampleColumns,
  type DisplayUnits,
  type SampleColumns,
} from './data';
import { roastChartOptions, type OverlaySource } from './roastOptions';
import { readRoastColors, useChartTheme } from './theme';
import { useUplot } from './useUplot';

export interface RoastChartProps {
  samples: readonly Sample[];
  plan?: Plan | null;
  events: readonly RoastEvent[];
  height?: number;
  pad?: number;
  showEt?: boolean;
  ariaLabel?: string;
  planOnly?: boolean;
  reference?: readonly Sample[] | null;
}

const DISPLAY_UNITS: DisplayUnits = { temp: toDisplayTemp, delta: toDisplayDelta };
const FLOOR = isFahrenheit ? FAHRENHEIT_FLOOR : CELSIUS_FLOOR;

export function RoastChart({
  samples,
  plan,
  events,
  height = 380,
  pad = 60,
  showEt = true,
  ariaLabel,
  planOnly = false,
  reference,
}: RoastChartProps) {
  const box = useRef<HTMLDivElement | null>(null);
  const theme = useChartTheme();
  const hasReference = reference != null;

  // The plan and reference columns are kept while only the samples change,
  // so the layer they are drawn into is not redrawn on every tick.
  const length = chartLength({ samples, plan, events, pad, reference });
  const statics = useMemo(
    () => buildStaticColumns({ plan, reference }, length, DISPLAY_UNITS),
    [plan, reference, length],
  );
  // A live tick resamples only the samples it added.
  const built = useRef<SampleColumns | null>(null);
  const data = useMemo(() => {
    built.current = sampleColumns(built.current, { samples, plan, events, pad, reference }, DISPLAY_UNITS, statics);
    return chartDataOf(built.current);
  }, [samples, plan, events, pad, reference, statics]);
  const gaps = useMemo(() => linkGaps(samples), [samples]);

  // The overlays read whatever is current when the chart redraws.
  const overlay = useRef<OverlaySource>({ events, gaps });
  overlay.current = { events, gaps };

  const options = useCallback(
    (width: number) =>
      roastChartOptions(
        { width, height, colors: readRoastColors(), floor: FLOOR, showEt, planOnly, hasReference },
        () => overlay.current,
      ),
    [height, showEt, planOnly, hasReference],
  );

  useUplot(box, options, data, [theme, height, showEt, planOnly, hasReference]);

  return <div ref={box} className="chart-box" role="img" aria-label={ariaLabel ?? translate('烘焙曲线')} />;
}
