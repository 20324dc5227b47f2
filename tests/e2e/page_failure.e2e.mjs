// A page given a reply it cannot draw, in a real browser against the real
// program: a roast whose lists or summary came back in a shape no writer of
// ours makes (the replies of the real program, changed on their way to the
// page) leaves a short message in the page's place, while the side bar and
// the other pages keep working.
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { invoke, makeTempDir, removeDir, screenshot, startSession } from './harness.mjs';

// Bounds on a hang, not speed requirements.
const UI_WAIT_MS = 30_000;

const TEMPLATE = fileURLToPath(new URL('../fixtures/alog/fahrenheit_events.alog', import.meta.url));
const FAILURE_ZH = '这一页显示不了，换到别的页再回来试试。';
const FAILURE_EN = 'This page cannot be shown; switch to another page and back to try again.';

// The page, the command whose reply is changed, and the change.
const roast = (change) => ({ page: 'review', command: 'get_roast', change });
// The history keeps its last rows for the next visit (shared/keptReply), so
// its page shows the changed rows again when it is chosen next.
const CASES = [
  ['samples as an object', roast((r) => (r.samples = {}))],
  ['samples as null', roast((r) => (r.samples = null))],
  ['a history row with a summary of null', { page: 'history', command: 'list_roasts', kept: true, change: (rows) => (rows[0].summary = null) }],
];

async function choose(page, key) {
  await page.locator(`nav button[data-page="${key}"]`).click();
}

// The page's content holds something: the page itself, or the failure's message.
async function drawn(page, key) {
  const content = page.locator(`.content[data-page-content="${key}"]`);
  await content.waitFor({ timeout: UI_WAIT_MS });
  await page.waitForFunction(
    (k) => (document.querySelector(`.content[data-page-content="${k}"]`)?.textContent ?? '').trim().length > 0,
    key,
    { timeout: UI_WAIT_MS },
  );
  return content;
}

test('a page that cannot draw its reply says so and the rest stays usable', { timeout: 600_000 }, async (t) => {
  const logs = await makeTempDir('zuvod-page-failure-logs-');
  t.after(() => removeDir(logs));
  await fsp.copyFile(TEMPLATE, path.join(logs, 'roast.alog'));
  const script = path.join(logs, 'dialog-answers.txt');
  await fsp.writeFile(script, `${logs}\n`);
  const session = await startSession({ env: { ZUVOD_DIALOG_SCRIPT: script } });
  t.after(() => session.close());
  const { page } = session;
  await page.setViewportSize({ width: 1366, height: 768 });
  assert.equal((await invoke(page, 'import_artisan', { what: 'folder' })).imported, 1);

  // One case: the changed reply shows the message in the page's place, the
  // side bar and another page work, and the real reply draws the page again.
  async function fails(what, { page: key, command, change, kept }, message) {
    const pattern = `**/ipc/${command}`;
    await page.route(pattern, async (route) => {
      // A reply the page already holds is asked again in full, so it is changed too.
      const headers = { ...route.request().headers() };
      delete headers['if-none-match'];
      const response = await route.fetch({ headers });
      const body = await response.json();
      change(body);
      await route.fulfill({ response, body: JSON.stringify(body), headers: { ...response.headers(), etag: '"changed"' } });
    });
    try {
      await choose(page, key);
      const content = await drawn(page, key);
      await content.locator('[data-page-failure]', { hasText: message }).waitFor({ timeout: UI_WAIT_MS });
      assert.ok(await page.locator('.app .sider').isVisible(), `${what}: the side bar`);
      await choose(page, 'plan');
      await drawn(page, 'plan');
      assert.equal(await page.locator('[data-page-failure]').count(), 0, `${what}: the plan page`);
    } finally {
      await page.unroute(pattern);
    }
    if (kept) return;
    await choose(page, key);
    await drawn(page, key);
    assert.equal(await page.locator('[data-page-failure]').count(), 0, `${what}: ${key} with the real reply`);
    await choose(page, 'plan');
    await drawn(page, 'plan');
  }

  for (const [what, c] of CASES) await t.test(what, () => fails(what, c, FAILURE_ZH));
  await screenshot(page, 'page-failure-zh');

  await t.test('in English', async () => {
    const prefs = (await invoke(page, 'app_info')).prefs;
    await invoke(page, 'save_prefs', { prefs: { ...prefs, language: 'en' } });
    await page.reload();
    await page.waitForFunction(() => document.documentElement.lang === 'en', null, { timeout: UI_WAIT_MS });
    const [what, c] = CASES[0];
    await fails(what, c, FAILURE_EN);
  });
});
