// The analysis page's recompute on a filter change with 5,000 roasts, in
// headless Chromium against the real program. Not a test: it prints figures.
//
//   ZUVOD_BIN=build/zadid-ize node bench/analysis_page.bench.mjs [rounds] [roasts]
//
// The statistics of 5,000 roasts are the back end's (bench/analysis_bench
// measures them); here the page's own share is measured: every analysis
// reply is passed through the program and then replaced by the statistics
// of 5,000 roasts over three years, so no import of 5,000 logs is needed.
// Each round clicks a row of the bean table (choosing a bean, then clearing
// it) and waits for the new figures. Two figures per round: "change to
// shown", from the click to the new figures on screen; "reply to shown",
// from the reply's arrival (its body not yet read) to the screen: reading it, the findings, series, fit and the
// rendering of every chart and the table.
import { invoke, launchBrowser, openPage, startProgram } from '../tests/e2e/harness.mjs';
import { noteReplyReads, summary } from './figures.mjs';
import { analysis } from './page_replies.mjs';

const rounds = Number(process.argv[2] ?? 20);
const roasts = Number(process.argv[3] ?? 5000);
const WAIT_MS = 60_000;
const program = await startProgram();
const browser = await launchBrowser();
try {
  const context = await browser.newContext();
  await noteReplyReads(context, ['analysis']);
  const page = await openPage(context, program.url);
  await page.setViewportSize({ width: 1440, height: 1600 });
  // The program must see every call (it runs a page's calls in order), so
  // the reply is fetched and only its body replaced.
  const replies = [JSON.stringify(analysis(roasts)), JSON.stringify(analysis(roasts, roasts - 1))];
  let served = 0;
  await page.route('**/ipc/analysis', async (route) => {
    const response = await route.fetch();
    await route.fulfill({
      status: response.status(),
      headers: { 'content-type': 'application/json' },
      body: replies[served++ % 2],
    });
  });
  await invoke(page, 'app_info');

  await page.locator('nav button[data-page="analysis"]').click();
  await page.locator('.plain-table tbody tr').first().waitFor({ timeout: WAIT_MS });

  const total = [];
  const own = [];
  for (let i = 0; i < rounds; i++) {
    const before = await page.locator('.topbar .muted').innerText();
    // Resolves when the top bar's count changes, with that time and the
    // end of the newest analysis reply.
    const watch = page.evaluate(
      ([text, limit]) =>
        new Promise((resolve, reject) => {
          const bar = document.querySelector('.topbar');
          const timer = setTimeout(() => reject(new Error('no new figures')), limit);
          const observer = new MutationObserver(() => {
            // The count, not the chosen bean's name, which shows at once.
            const count = (t) => t?.split(' ')[0];
            if (count(bar.querySelector('.muted')?.textContent) === count(text)) return;
            const shown = performance.now();
            observer.disconnect();
            clearTimeout(timer);
            resolve({ shown, reply: window.__replyAt });
          });
          observer.observe(bar, { subtree: true, childList: true, characterData: true });
        }),
      [before, WAIT_MS],
    );
    // A failure below must not leave this one unhandled.
    watch.catch(() => {});
    const start = await page.evaluate(() => {
      const t = performance.now();
      document.querySelector('.plain-table tbody tr').click();
      return t;
    });
    const { shown, reply } = await watch;
    total.push(shown - start);
    own.push(shown - reply);
  }
  summary('change to shown', total, { pad: 18, digits: 1 });
  summary('reply to shown', own, { pad: 18, digits: 1 });
} finally {
  await browser.close().catch(() => {});
  await program.stop();
}
