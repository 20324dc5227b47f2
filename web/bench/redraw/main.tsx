// Measures the live chart in a real browser: the time from new data to a
// finished redraw of the existing uPlot instance, for a 1,200-sample roast
// with plan and a 1,300-sample reference. Node has no canvas, so this part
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

const root = createRoot(document.getElementById('root')!);
const render = (n: number) =>
  flushSync(() =>
    root.render(<RoastChart samples={ALL.slice(0, n)} plan={PLAN} events={EVENTS} reference={ALL} height={430} />),
  );

// uPlot commits its redraw in a microtask; a message-channel task runs after it.
const afterMicrotasks = () =>
  new Promise<void>((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });

render(1200);
await afterMicrotasks();
const times: number[] = [];
for (let i = 0; i < 200; i++) {
  const n = 1200 + (i % 2);
  const start = performance.now();
  render(n);
  await afterMicrotasks();
  times.push(performance.now() - start);
}
const idle: number[] = [];
for (let i = 0; i < 50; i++) {
  const start = performance.now();
  await afterMicrotasks();
  idle.push(performance.now() - start);
}
const renderOnly: number[] = [];
for (let i = 0; i < 50; i++) {
  const start = performance.now();
  render(1200 + (i % 2));
  renderOnly.push(performance.now() - start);
  await afterMicrotasks();
}
const average = (v: number[]) => +(v.reduce((a, b) => a + b, 0) / v.length).toFixed(3);
times.sort((a, b) => a - b);
const mean = times.reduce((s, v) => s + v, 0) / times.length;
(window as unknown as { result: unknown }).result = {
  runs: times.length,
  mean_ms: +mean.toFixed(3),
  median_ms: +times[Math.floor(times.length / 2)].toFixed(3),
  // On a busy machine the quietest runs tell the cost best:
  min_ms: +times[0].toFixed(3),
  p25_ms: +times[Math.floor(times.length / 4)].toFixed(3),
  p95_ms: +times[Math.floor(times.length * 0.95)].toFixed(3),
  max_ms: +times[times.length - 1].toFixed(3),
  // React render, chart data rebuild and setData, without uPlot's redraw:
  render_only_mean_ms: average(renderOnly),
  // The cost of the measuring task itself:
  idle_task_mean_ms: average(idle),
};
