// Measures the live chart in a real browser: the time from new data to a
// finished redraw of the existing uPlot instance, for a roast of about 1,200
// samples with plan and a 1,300-sample reference: a live tick appending one
// sample, and a whole roast replaced by another. Node has no canvas, so this part
// of the benchmark runs in Chromium: `node bench/redraw/run.mjs`.
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import '../../src/styles.css';
import type { Plan, RoastEvent, Sample } from '../../src/api/types';
import { planCurve } from '../../src/charts/curve';
import { RoastChart } from '../../src/charts/RoastChart';
import { samplePlan } from '../../src/testing/plans';

const PLAN: Plan = samplePlan();
const curve = planCurve(PLAN);
const ALL: Sample[] = Array.from({ length: 1300 }, (_, t) => {
  const bt = curve.bt(t) + Math.sin(t / 7) * 0.4;
  return { t, bt, et: bt + 45, ror: t >= 120 ? curve.ror(t) : null, power: 60, airflow: 40 };
});
const EVENTS: RoastEvent[] = [
  { kind: 'turning_point', t: 91, bt: 95, et: 180 },
  { kind: 'yellow', t: 301, bt: 150, et: 230 },
  { kind: 'first_crack', t: 482, bt: 196, et: 250 },
];

// Every roast the same store would hand over: a new array per tick holding
// the same sample objects plus the new one.
const live = (n: number) => ALL.slice(0, n);
// A second roast of the same length whose early values differ, so switching
// between the two changes every live line (a full redraw).
const OTHER: Sample[] = ALL.map((s) => ({ ...s, bt: s.bt + 0.5, et: s.et + 0.5 }));

const root = createRoot(document.getElementById('root')!);
const render = (samples: Sample[], reference: Sample[] | null = ALL) =>
  flushSync(() =>
    root.render(<RoastChart samples={samples} plan={PLAN} events={EVENTS} reference={reference} height={430} />),
  );

// uPlot commits its redraw in a microtask; a message-channel task runs after it.
const afterMicrotasks = () =>
  new Promise<void>((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });

// Each loop is marked for a trace of the run (performance.mark shows there).
async function timed(name: string, steps: Sample[][], reference: Sample[] | null = ALL): Promise<number[]> {
  performance.mark(name);
  const times: number[] = [];
  for (const samples of steps) {
    const start = performance.now();
    render(samples, reference);
    await afterMicrotasks();
    times.push(performance.now() - start);
  }
  performance.mark(`${name} done`);
  return times;
}

const round3 = (v: number) => +v.toFixed(3);
const average = (v: number[]) => round3(v.reduce((a, b) => a + b, 0) / v.length);

function summary(times: number[]) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q: number) => round3(sorted[Math.floor(sorted.length * q)]);
  // On a busy machine the quietest runs tell the cost best (min, p25).
  return { runs: sorted.length, mean_ms: average(sorted), median_ms: at(0.5), min_ms: at(0), p25_ms: at(0.25), p95_ms: at(0.95), max_ms: round3(sorted[sorted.length - 1]) };
}

// The live page: 200 ticks, each appending one sample, from 1,100 to 1,300
// samples (1,200 in the middle).
const FIRST_TICK = 1100;
render(live(FIRST_TICK));
await afterMicrotasks();
// A profiling run starts the timed loops once the profiler is on.
if (location.search.includes('profile')) {
  await new Promise<void>((resolve) => ((window as unknown as { startTimedLoop: () => void }).startTimedLoop = resolve));
}
const ticks = await timed('ticks', Array.from({ length: 200 }, (_, i) => live(FIRST_TICK + 1 + i)));

// Whole roasts swapped (a review showing another roast, or a live roast
// restarted): every line is drawn anew.
const full = await timed('full', Array.from({ length: 100 }, (_, i) => (i % 2 ? ALL : OTHER).slice(0, 1200)));

// A roast without reference running past its plan's drop: the time axis
// grows with every tick, so every tick redraws the whole chart.
render(live(FIRST_TICK), null);
await afterMicrotasks();
const pastEnd = await timed('past end', Array.from({ length: 100 }, (_, i) => live(FIRST_TICK + 1 + i)), null);

const idle: number[] = [];
for (let i = 0; i < 50; i++) {
  const start = performance.now();
  await afterMicrotasks();
  idle.push(performance.now() - start);
}
// Live ticks again, timing only the synchronous part: React's render, the
// chart data and its handover to the chart (for a tick that leaves uPlot's
// canvas alone, the new stretch of line too), not uPlot's own redraw.
render(live(FIRST_TICK));
await afterMicrotasks();
const renderOnly: number[] = [];
for (let i = 0; i < 50; i++) {
  const start = performance.now();
  render(live(FIRST_TICK + 1 + i));
  renderOnly.push(performance.now() - start);
  await afterMicrotasks();
}

(window as unknown as { result: unknown }).result = {
  tick: summary(ticks),
  full: summary(full),
  past_end: summary(pastEnd),
  render_only_mean_ms: average(renderOnly),
  // The cost of the measuring task itself:
  idle_task_mean_ms: average(idle),
};
