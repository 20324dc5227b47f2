// The history and analysis pages shown again after the store changed, in a
// real browser against the real program. Both keep what they showed for the
// next visit (and the program keeps its statistics' facts); a roast imported
// or deleted, and a restore, must still show on the visit after.
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';

import { invoke, makeTempDir, removeDir, startSession, until } from './harness.mjs';
import { roastLog, writeRoastLogs } from './roast_logs.mjs';

// Bounds on a hang, not speed requirements.
const UI_WAIT_MS = 30_000;
const FIRST = 6;
const MORE = 3;

// Logs no earlier import holds: their own ids and a bean of their own.
async function writeMoreLogs(dir) {
  for (let i = 0; i < MORE; i++) {
    const log = roastLog(100 + i, { count: 200, beans: ['Brazil Cerrado'] });
    await fsp.writeFile(path.join(dir, `more-${i}.alog`), log);
  }
}

async function visit(page, key) {
  await page.locator('nav button[data-page="plan"]').click();
  await page.locator(`[data-page-content="plan"]`).waitFor({ timeout: UI_WAIT_MS });
  await page.locator(`nav button[data-page="${key}"]`).click();
}

// Both pages, each waited on until it shows `count` roasts; a page that kept
// stale figures never does.
async function bothShow(page, count) {
  await visit(page, 'history');
  await page.locator('.topbar .history-count', { hasText: new RegExp(`^${count} 锅$`) }).waitFor({ timeout: UI_WAIT_MS });
  await page.locator('.history-table tbody tr').first().waitFor({ timeout: UI_WAIT_MS });
  await visit(page, 'analysis');
  await page.locator('.topbar .muted', { hasText: new RegExp(`^${count} 锅 · `) }).waitFor({ timeout: UI_WAIT_MS });
  const tile = page.locator('.kpi', { has: page.locator('.k', { hasText: '烘完的炉次' }) }).locator('.v');
  assert.equal(await tile.innerText(), String(count));
}

test('history and analysis follow imports, deletions and a restore between visits', { timeout: 300_000 }, async (t) => {
  const first = await writeRoastLogs(FIRST);
  t.after(() => removeDir(first));
  const more = await makeTempDir('zuvod-e2e-more-');
  t.after(() => removeDir(more));
  await writeMoreLogs(more);
  const backup = path.join(more, 'before.db');
  // One answer per dialog, in the order they open.
  const script = path.join(more, 'dialog.txt');
  await fsp.writeFile(script, [first, backup, more, backup].join('\n') + '\n');
  const session = await startSession({ env: { ZUVOD_DIALOG_SCRIPT: script } });
  t.after(() => session.close());
  const { page } = session;
  await page.setViewportSize({ width: 1440, height: 1600 });
  // The pages' large reads and how they were answered.
  const reads = [];
  page.on('response', (r) => {
    const name = /\/ipc\/(list_roasts|analysis)$/.exec(r.url())?.[1];
    if (name) reads.push([name, r.status()]);
  });

  assert.equal((await invoke(page, 'import_artisan', { what: 'folder' })).imported, FIRST);
  await bothShow(page, FIRST);
  // Shown again with nothing changed: the same figures, read once per visit
  // and not sent again.
  reads.length = 0;
  await bothShow(page, FIRST);
  await until(() => reads.length >= 2, 'both reads answered', UI_WAIT_MS);
  await new Promise((resolve) => setTimeout(resolve, 500)); // room for a read that should not come
  assert.deepEqual(reads, [['list_roasts', 304], ['analysis', 304]]);
  assert.ok(await invoke(page, 'backup_database'));

  assert.equal((await invoke(page, 'import_artisan', { what: 'folder' })).imported, MORE);
  await bothShow(page, FIRST + MORE);
  await page.getByRole('combobox', { name: '只看一支豆子' }).click();
  await page.locator('.ant-select-dropdown:visible .ant-select-item-option', { hasText: 'Brazil Cerrado' }).waitFor({ timeout: UI_WAIT_MS });
  await page.keyboard.press('Escape');

  const [newest] = await invoke(page, 'list_roasts', { beanId: null });
  await invoke(page, 'delete_roast', { id: newest.id });
  await bothShow(page, FIRST + MORE - 1);

  assert.ok(await invoke(page, 'restore_database'));
  await bothShow(page, FIRST);
});
