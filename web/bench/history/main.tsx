// Times the history page with 5,000 roasts in a real browser: the first
// render until the rows are on screen, and scrolling through the table.
// `node bench/history/run.mjs`.
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import '../../src/styles.css';
import { HistoryPage } from '../../src/history';

// A task after the microtasks (and React's scheduled work) that are due.
const nextTask = () =>
  new Promise<void>((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });
const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

async function until(check: () => boolean): Promise<void> {
  while (!check()) await new Promise((resolve) => setTimeout(resolve, 0));
}

const rowNumbers = () =>
  [...document.querySelectorAll('.history-table tbody tr:not(.history-spacer) td:nth-child(2) b')].map((b) =>
    Number(b.textContent!.slice(1)),
  );

const median = (v: number[]) => +[...v].sort((a, b) => a - b)[Math.floor(v.length / 2)].toFixed(3);

const content = document.querySelector('.content')!;
const host = document.createElement('div');
content.appendChild(host);
const start = performance.now();
const root = createRoot(host);
root.render(<HistoryPage />);
await until(() => rowNumbers().length > 0);
const firstRowsMs = performance.now() - start;
await nextFrame();
await nextTask();
const firstPaintMs = performance.now() - start;

const scroller = document.querySelector<HTMLElement>('.history-scroll')!;
const rowHeight = 44;
const steps: number[] = [];
for (let i = 1; i <= 200; i++) {
  // Jumps of a screenful and a half, down through the whole table.
  const top = (i * 30 * rowHeight) % (5000 * rowHeight - scroller.clientHeight);
  const wanted = 5000 - Math.floor(top / rowHeight);
  const t0 = performance.now();
  scroller.scrollTop = top;
  // The page's scroll handler, its render and commit, at once.
  flushSync(() => scroller.dispatchEvent(new Event('scroll')));
  steps.push(performance.now() - t0);
  if (!rowNumbers().includes(wanted)) throw new Error(`row #${wanted} was not built`);
  await nextTask();
}

(window as unknown as { result: unknown }).result = {
  roasts: 5000,
  first_rows_ms: +firstRowsMs.toFixed(3),
  first_paint_ms: +firstPaintMs.toFixed(3),
  rows_built: rowNumbers().length,
  scroll_steps: steps.length,
  scroll_median_ms: median(steps),
  scroll_max_ms: +Math.max(...steps).toFixed(3),
};
