// Times the history page with 5,000 roasts in a real browser: the first
// render until the rows are on screen, and turning its pages.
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
  [...document.querySelectorAll('.history-table tbody tr td:nth-child(2) b')].map((b) =>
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

const PAGE = 20;
const steps: number[] = [];
for (let i = 1; i <= 200; i++) {
  // Page after page, then back to the first.
  const label = String((i % 250) + 1);
  const button = [...document.querySelectorAll<HTMLButtonElement>('.pager button')].find((b) => b.textContent === label);
  if (!button) throw new Error(`no button for page ${label}`);
  const t0 = performance.now();
  // The click's render and commit, at once.
  flushSync(() => button.click());
  steps.push(performance.now() - t0);
  const wanted = 5000 - (i % 250) * PAGE;
  if (rowNumbers()[0] !== wanted) throw new Error(`page ${label} does not start at #${wanted}`);
  await nextTask();
}

(window as unknown as { result: unknown }).result = {
  roasts: 5000,
  first_rows_ms: +firstRowsMs.toFixed(3),
  first_paint_ms: +firstPaintMs.toFixed(3),
  rows_built: rowNumbers().length,
  page_turns: steps.length,
  page_turn_median_ms: median(steps),
  page_turn_max_ms: +Math.max(...steps).toFixed(3),
};
