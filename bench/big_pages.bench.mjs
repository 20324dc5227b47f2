// Opening the history page with 10,000 roasts and the analysis page with
// the statistics of 20,000, in headless Chromium against the real program.
// Not a test: it prints figures.
//
//   ZUVOD_BIN=build/zadid-ize node bench/big_pages.bench.mjs [rounds] [history rows] [analysis points]
//
// Every list_roasts and analysis call goes through the program; only the
// reply's body is replaced by a large one (bench/page_replies.mjs), so the
// figures are the page's own: reading the reply, its state and drawing.
// Each round starts on the plan page and clicks the navigation. Two figures
// per page: "click to shown", from the click to the rows (history) or every
// figure and chart (analysis) drawn; "reply to shown", from the moment the
// page starts reading the reply's body.
import os from 'node:os';

import { invoke, launchBrowser, openPage, startProgram } from '../tests/e2e/harness.mjs';
import { analysis, historyRows } from './page_replies.mjs';

const rounds = Number(process.argv[2] ?? 10);
const historyCount = Number(process.argv[3] ?? 10_000);
const analysisCount = Number(process.argv[4] ?? 20_000);
const WAIT_MS = 120_000;

function summary(label, times) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  console.log(
    `${label.padEnd(28)} median ${at(0.5).toFixed(0)} ms  min ${sorted[0].toFixed(0)} ms  ` +
      `p90 ${at(0.9).toFixed(0)} ms  (${sorted.length} rounds)`,
  );
}

// Clicks a navigation entry inside the page and resolves, once every
// [selector, count] of `ready` is met and the browser has drawn it, with
// the times from the click and from the reply's first read.
function openTimed(page, key, ready) {
  return page.evaluate(
    ([key, ready, limit]) =>
      new Promise((resolve, reject) => {
        const isReady = () => ready.every(([selector, count]) => document.querySelectorAll(selector).length >= count);
        window.__replyAt = undefined;
        const timer = setTimeout(() => reject(new Error(`${key}: not shown`)), limit);
        const start = performance.now();
        document.querySelector(`nav button[data-page="${key}"]`).click();
        const check = () => {
          if (!isReady()) return setTimeout(check, 1);
          // Drawn: a frame, then the task after it.
          requestAnimationFrame(() =>
            setTimeout(() => {
              const shown = performance.now();
              clearTimeout(timer);
              resolve({ click: shown - start, reply: shown - (window.__replyAt ?? start) });
            }),
          );
        };
        check();
      }),
    [key, ready, WAIT_MS],
  );
}

const program = await startProgram();
const browser = await launchBrowser();
try {
  const context = await browser.newContext();
  await context.addInitScript(() => {
    for (const read of ['json', 'text']) {
      const original = Response.prototype[read];
      Response.prototype[read] = function (...args) {
        if (/\/ipc\/(list_roasts|analysis)$/.test(this.url)) window.__replyAt = performance.now();
        return original.apply(this, args);
      };
    }
  });
  const page = await openPage(context, program.url);
  await page.setViewportSize({ width: 1440, height: 1600 });
  const bodies = {
    list_roasts: JSON.stringify(historyRows(historyCount)),
    analysis: JSON.stringify(analysis(analysisCount)),
  };
  for (const [name, body] of Object.entries(bodies)) {
    await page.route(`**/ipc/${name}`, async (route) => {
      const response = await route.fetch();
      await route.fulfill({ status: response.status(), headers: { 'content-type': 'application/json' }, body });
    });
  }
  await invoke(page, 'app_info');
  await page.locator('nav button[data-page="plan"]').click();

  const historyShown = [['.history-table tbody tr', 1]];
  const analysisShown = [
    ['.analysis .kpis', 1],
    ['.analysis .stat-chart svg[role="img"]', 3],
    ['.analysis .plain-table tbody tr', 1],
  ];
  const times = { history: [], analysis: [] };
  for (let i = 0; i < rounds; i++) {
    for (const [key, ready] of [['history', historyShown], ['analysis', analysisShown]]) {
      times[key].push(await openTimed(page, key, ready));
      await page.locator('nav button[data-page="plan"]').click();
      await page.waitForTimeout(200);
    }
  }
  console.log(`load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  summary(`history ${historyCount} click to shown`, times.history.map((t) => t.click));
  summary(`history ${historyCount} reply to shown`, times.history.map((t) => t.reply));
  summary(`analysis ${analysisCount} click to shown`, times.analysis.map((t) => t.click));
  summary(`analysis ${analysisCount} reply to shown`, times.analysis.map((t) => t.reply));
} finally {
  await browser.close().catch(() => {});
  await program.stop();
}
