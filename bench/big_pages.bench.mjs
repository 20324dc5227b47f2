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
import { analysisShown, historyShown, noteReplyReads, openTimed, summary } from './figures.mjs';
import { analysis, historyRows } from './page_replies.mjs';

const rounds = Number(process.argv[2] ?? 10);
const historyCount = Number(process.argv[3] ?? 10_000);
const analysisCount = Number(process.argv[4] ?? 20_000);
const WAIT_MS = 120_000;

const program = await startProgram();
const browser = await launchBrowser();
try {
  const context = await browser.newContext();
  await noteReplyReads(context, ['list_roasts', 'analysis']);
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

  const times = { history: [], analysis: [] };
  for (let i = 0; i < rounds; i++) {
    for (const [key, ready] of [['history', historyShown], ['analysis', analysisShown]]) {
      times[key].push(await openTimed(page, key, ready, WAIT_MS));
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
