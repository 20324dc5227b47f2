// The history and analysis pages over a real large store, in headless
// Chromium against the real program, with the browser's own request headers
// (Accept-Encoding included). Not a test: it prints figures.
//
//   ZUVOD_BIN=build/zadid-ize node bench/store_pages.bench.mjs STORE.db [rounds]
//
// STORE.db is a store made by bench/analysis_bench (ZUVOD_BENCH_STORE keeps
// it: roasts-20000-40.db). It is linked, not copied, into a fresh data
// folder, so the program reads it as its own. Nothing is replaced: every
// figure is the back end's reading and writing, the transfer, and the page's
// own reading and drawing.
//
// Figures: "click to shown" for each page (from the click in the navigation
// to the rows, or every figure and chart, drawn); the program's resident
// memory at rest after start, right after the pages, and after 10 s of rest.
import os from 'node:os';

import { launchBrowser, openPage } from '../tests/e2e/harness.mjs';
import { analysisShown, historyShown, openTimed, summary } from './figures.mjs';
import { residentMb, startOnStore } from './stored_program.mjs';

const store = process.argv[2];
const rounds = Number(process.argv[3] ?? 5);
const WAIT_MS = 120_000;
if (!store) {
  console.error('usage: node bench/store_pages.bench.mjs STORE.db [rounds]');
  process.exit(2);
}

const program = await startOnStore(store);
const browser = await launchBrowser();
try {
  await new Promise((r) => setTimeout(r, 2000));
  const atRest = await residentMb(program.pid);
  const context = await browser.newContext();
  const page = await openPage(context, program.url);
  await page.setViewportSize({ width: 1440, height: 1600 });
  await page.locator('nav button[data-page="plan"]').click();

  const times = { history: [], analysis: [] };
  for (let i = 0; i < rounds; i++) {
    for (const [key, ready] of [['history', historyShown], ['analysis', analysisShown]]) {
      times[key].push((await openTimed(page, key, ready, WAIT_MS)).click);
      await page.locator('nav button[data-page="plan"]').click();
      await page.waitForTimeout(200);
    }
  }
  const afterPages = await residentMb(program.pid);
  await page.close();
  await new Promise((r) => setTimeout(r, 10_000));
  const afterRest = await residentMb(program.pid);

  console.log(`load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  summary('history click to shown', times.history, { pad: 30 });
  summary('analysis click to shown', times.analysis, { pad: 30 });
  console.log(`resident MB: at rest ${atRest}, after the pages ${afterPages}, after 10 s of rest ${afterRest}`);
} finally {
  await browser.close().catch(() => {});
  await program.stop();
}
