import { describe, expect, it } from 'vitest';
import type uPlot from 'uplot';
import type { RoastEvent } from '../api/types';
import { CELSIUS_FLOOR, COL, type Column } from './data';
import { onlyLinesMoveOn, type OverlaySource, type RoastChartLook } from './roastOptions';
import type { RoastColors } from './theme';

const look = {
  width: 800,
  height: 400,
  colors: {} as RoastColors,
  floor: CELSIUS_FLOOR,
  showEt: true,
  planOnly: false,
  hasReference: false,
} satisfies RoastChartLook;

const LENGTH = 601;

/** Chart data with BT rising 0.5 °C/s from 100 over the first `seconds`, ET 40 above, RoR 10. */
function data(seconds: number, length = LENGTH): Column[] {
  const cols: Column[] = Array.from({ length: 8 }, () => new Array(length).fill(null));
  cols[COL.time] = Array.from({ length }, (_, i) => i);
  for (let t = 0; t <= seconds; t++) {
    cols[COL.bt][t] = 100 + t / 2;
    cols[COL.et][t] = 140 + t / 2;
    if (t >= 60) cols[COL.ror][t] = 10;
  }
  return cols;
}

/** A chart as uPlot leaves it after drawing `shown`: the scales our range rules give. */
function chartShowing(shown: Column[], cursorLeft = -10): uPlot {
  return {
    data: shown,
    cursor: { left: cursorLeft },
    scales: { x: { min: 0, max: shown[0].length - 1 }, temp: { min: 50, max: 240 }, ror: { min: 0, max: 30 } },
  } as unknown as uPlot;
}

const tp: RoastEvent = { kind: 'turning_point', t: 91, bt: 95, et: 180 };
const overlays = (events: RoastEvent[] = [tp], gaps: OverlaySource['gaps'] = []): OverlaySource => ({ events, gaps });

describe('a tick that only moves the lines on', () => {
  it.each<[string, uPlot, Column[], OverlaySource | null, OverlaySource, boolean]>([
    ['a new sample within the ranges drawn', chartShowing(data(120)), data(121), overlays(), overlays(), true],
    ['the same events in a new array', chartShowing(data(120)), data(121), overlays(), overlays([{ ...tp }]), true],
    ['BT and ET past the top of the temperature range', chartShowing(data(190)), data(191), overlays(), overlays(), false],
    ['a longer chart (a wider time axis)', chartShowing(data(120)), data(121, LENGTH + 1), overlays(), overlays(), false],
    ['an event marked', chartShowing(data(120)), data(121), overlays(), overlays([tp, { kind: 'yellow', t: 121, bt: 150, et: 190 }]), false],
    ['a lost link to shade', chartShowing(data(120)), data(121), overlays(), overlays([tp], [{ from: 100, to: 115 }]), false],
    ['the cursor on the chart (its readings change)', chartShowing(data(120), 300), data(121), overlays(), overlays(), false],
    ['a chart not drawn yet', chartShowing(data(120)), data(121), null, overlays(), false],
  ])('%s: %s', (_name, chart, next, drawn, now, quiet) => {
    expect(onlyLinesMoveOn(chart, next as uPlot.AlignedData, look, drawn, now)).toBe(quiet);
  });
});
