// Page load to the first rendered navigation, in headless Chromium against
// the real program served headless. Not a test: it prints figures.
//
//   ZUVOD_BIN=build/zadid-ize node bench/page_load.bench.mjs [rounds]
//
// "first visit": a fresh browser context (empty cache) opens the page;
// "reload": the same context loads it again (validators, no refetch).
// Goal on an idle machine: a first visit with every start-up call answered
// within 300 ms, a reload within 150 ms.
//
// Three figures per load: "seen" is when the driver finds the navigation
// visible (it asks from inside the page, so a busy page answers late);
// "painted" is the page's own first contentful paint (the document holds no
// content of its own, so that paint is the first one with the navigation);
// "calls answered" is when the last of the page's start-up calls was
// answered (the end of the last /ipc/ request before the page fell quiet
// for half a second), from the page's own clock.
import os from 'node:os';
import { performance } from 'node:perf_hooks';

import { launchBrowser, startProgram } from '../tests/e2e/harness.mjs';
import { callsAnswered, summary } from './figures.mjs';

const rounds = Number(process.argv[2] ?? 10);
const NAV = 'nav.nav button';

async function timedLoad(page, url) {
  const started = performance.now();
  await page.goto(url, { waitUntil: 'commit' });
  await page.waitForSelector(NAV, { state: 'visible', timeout: 60_000 });
  const seen = performance.now() - started;
  const painted = await page.evaluate(
    () => performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
  );
  const answered = await page.evaluate(callsAnswered, 500);
  return { seen, painted, answered };
}

const program = await startProgram();
const browser = await launchBrowser();
try {
  // Spend the one-time token once; later contexts get the key cookie directly.
  const first = await browser.newContext();
  const entry = await first.newPage();
  await entry.goto(program.url);
  await entry.waitForSelector(NAV, { state: 'visible', timeout: 60_000 });
  const cookies = await first.cookies();
  await first.close();

  const visits = [];
  const reloads = [];
  for (let i = 0; i < rounds; i++) {
    const context = await browser.newContext();
    await context.addCookies(cookies);
    const page = await context.newPage();
    visits.push(await timedLoad(page, `${program.origin}/`));
    reloads.push(await timedLoad(page, `${program.origin}/`));
    await context.close();
  }
  console.log(`load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  for (const [label, loads] of [['first visit', visits], ['reload', reloads]]) {
    summary(`${label} seen`, loads.map((l) => l.seen), { pad: 20 });
    summary(`${label} painted`, loads.map((l) => l.painted), { pad: 20 });
    summary(`${label} calls answered`, loads.map((l) => l.answered), { pad: 20 });
  }
} finally {
  await browser.close().catch(() => {});
  await program.stop();
}
