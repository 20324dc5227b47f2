// The history page in a real browser against the real program: a few hundred
// imported roasts are filtered and paged, and two of them are compared,
// in Chinese and in English.
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { invoke, makeTempDir, removeDir, screenshot, startSession, until } from './harness.mjs';

// Bounds on a hang, not speed requirements.
const UI_WAIT_MS = 30_000;

const TEMPLATE = fileURLToPath(new URL('../fixtures/alog/fahrenheit_events.alog', import.meta.url));
const ROASTS = 300;
const ORIGINS = [
  { folder: 'Kenya', beans: 'Kenya Karatu AA' },
  { folder: 'Colombia', beans: 'Huila Pink Bourbon' },
  { folder: 'Ethiopia', beans: 'Guji Hambela' },
];
const DAY = 86_400;
const FIRST_EPOCH = 1_704_103_200; // 2024-01-01 10:00 UTC

// One log per roast, a day apart, spread over three import folders.
async function writeLogs(dir) {
  const template = await fsp.readFile(TEMPLATE, 'utf8');
  for (const { folder } of ORIGINS) await fsp.mkdir(path.join(dir, folder), { recursive: true });
  for (let i = 0; i < ROASTS; i++) {
    const origin = ORIGINS[i % ORIGINS.length];
    const text = template
      .replace("'roastUUID': 'f1a2b3'", `'roastUUID': 'e2e-${i}'`)
      .replace("'beans': ' Yirgacheff\\\\u00e9 '", `'beans': '${origin.beans}'`)
      .replace("'roastisodate': '2024-03-09', 'roastepoch': 1709971200", `'roastepoch': ${FIRST_EPOCH + i * DAY}`);
    assert.ok(!text.includes('f1a2b3') && !text.includes('Yirgacheff') && !text.includes('roastisodate'));
    await fsp.writeFile(path.join(dir, origin.folder, `roast-${String(i).padStart(3, '0')}.alog`), text);
  }
}

async function openHistory(page) {
  await page.locator('nav button[data-page="history"]').click();
  await page.locator('.history-table tbody tr').first().waitFor({ timeout: UI_WAIT_MS });
}

const countText = (page) => page.locator('.topbar .history-count').innerText();
const shownNumbers = async (page) =>
  (await page.locator('.history-table tbody tr td:nth-child(2) b').allInnerTexts()).map((t) =>
    Number(t.replace('#', '')),
  );

// Polls a check until it holds (a bound on a hang, not a timing assertion).
test('history: a few hundred roasts filtered, paged and compared', { timeout: 600_000 }, async (t) => {
  const logs = await makeTempDir('zuvod-history-logs-');
  t.after(() => removeDir(logs));
  await writeLogs(logs);
  const script = path.join(logs, 'dialog-answers.txt');
  await fsp.writeFile(script, `${logs}\n`);
  const session = await startSession({ env: { ZUVOD_DIALOG_SCRIPT: script } });
  t.after(() => session.close());
  const { page } = session;
  await page.setViewportSize({ width: 1440, height: 1400 });

  const report = await invoke(page, 'import_artisan', { what: 'folder' });
  assert.equal(report.imported, ROASTS);
  const rows = await invoke(page, 'list_roasts', { beanId: null });
  assert.equal(rows.length, ROASTS);
  const byNumber = new Map(rows.map((row) => [row.number, row]));

  await t.test('shows every roast newest first, twenty to a page', async () => {
    await openHistory(page);
    assert.equal(await countText(page), `${ROASTS} 锅`);
    const numbers = await shownNumbers(page);
    assert.equal(numbers[0], Math.max(...rows.map((r) => r.number)));
    assert.equal(numbers.length, 20);
    for (let i = 1; i < numbers.length; i++) assert.ok(numbers[i] < numbers[i - 1], 'newest first');
  });

  await t.test('the last page holds the oldest roast', async () => {
    const pages = ROASTS / 20;
    const pager = page.locator('.history-table-card .pager');
    await pager.getByRole('button', { name: String(pages), exact: true }).click();
    const oldest = Math.min(...rows.map((r) => r.number));
    await until(async () => (await shownNumbers(page)).includes(oldest), 'the oldest row is shown');
    assert.equal((await shownNumbers(page)).length, 20);
    await pager.getByRole('button', { name: '1', exact: true }).click();
    await until(async () => (await shownNumbers(page))[0] === Math.max(...rows.map((r) => r.number)), 'back on the first page');
  });

  await t.test('filters by search, folder and one day', async () => {
    const search = page.getByRole('textbox', { name: '搜索' });
    await search.fill('#12');
    const hits = rows.filter((r) => `#${r.number}`.includes('#12')).length;
    await until(async () => (await countText(page)) === `${hits} / ${ROASTS} 锅`, 'the search count');
    for (const n of await shownNumbers(page)) assert.match(String(n), /^12/);
    assert.equal(await page.locator('.history-table-card .pager').count(), 0, 'one page needs no pager');
    await search.fill('');

    await page.getByRole('combobox', { name: '按导入时的文件夹筛选' }).click();
    await page.locator('.ant-select-item-option', { hasText: 'Kenya' }).click();
    await until(async () => (await countText(page)) === `${ROASTS / 3} / ${ROASTS} 锅`, 'the folder count');
    for (const n of await shownNumbers(page)) assert.equal(byNumber.get(n).folder, 'Kenya');
    await page.getByRole('combobox', { name: '按导入时的文件夹筛选' }).hover();
    await page.locator('.ant-select-clear').first().click();
    await until(async () => (await countText(page)) === `${ROASTS} 锅`, 'the folder filter cleared');

    const day = rows[5].created_at;
    const local = await page.evaluate((at) => {
      const d = new Date(at);
      const pad = (n) => String(n).padStart(2, '0');
      return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
    }, day);
    await page.getByLabel('开始日期').fill(local);
    assert.equal(await countText(page), `${ROASTS} 锅`, 'half a range filters nothing');
    await page.getByLabel('结束日期').fill(local);
    await until(async () => (await countText(page)) === `1 / ${ROASTS} 锅`, 'the one-day count');
    assert.deepEqual(await shownNumbers(page), [rows[5].number]);
    await page.getByRole('button', { name: '清除' }).click();
    await until(async () => (await countText(page)) === `${ROASTS} 锅`, 'the date range cleared');
  });

  await t.test('compares two roasts with their curves aligned at the charge', async () => {
    const compare = page.locator('.topbar').getByRole('button', { name: /对比/ });
    assert.equal(await compare.isDisabled(), true);
    const [a, b, c, d] = rows;
    await page.getByRole('checkbox', { name: `选 #${a.number} 做对比` }).check();
    await page.getByRole('checkbox', { name: `选 #${b.number} 做对比` }).check();
    await page.getByRole('checkbox', { name: `选 #${c.number} 做对比` }).check();
    // Three are the most: the others cannot be ticked.
    assert.equal(await page.getByRole('checkbox', { name: `选 #${d.number} 做对比` }).isDisabled(), true);
    await page.getByRole('checkbox', { name: `选 #${c.number} 做对比` }).uncheck();
    assert.equal(await compare.innerText(), '对比 2 锅');
    await compare.click();

    const card = page.getByRole('region', { name: '对比 2 锅' });
    await card.waitFor({ timeout: UI_WAIT_MS });
    await card.getByText(`差值是和 #${a.number} 比`).waitFor();
    const charts = card.locator('.uplot');
    await until(async () => (await charts.count()) === 2, 'both compare charts');
    assert.equal(await card.getByRole('img', { name: `#${a.number}、#${b.number} 的豆温对比` }).count(), 1);
    assert.equal(await card.getByRole('img', { name: `#${a.number}、#${b.number} 的RoR对比` }).count(), 1);

    // The cursor of one chart moves the other's too, to the same second.
    const box = await card.locator('.uplot').nth(0).locator('.u-over').boundingBox();
    await page.mouse.move(box.x + box.width * 0.2, box.y + box.height / 2);
    const cursors = () =>
      card.locator('.u-cursor-x').evaluateAll((els) => els.map((el) => (el.classList.contains('u-off') ? null : el.style.transform)));
    await until(async () => {
      const [hovered, synced] = await cursors();
      return hovered != null && hovered === synced;
    }, 'both charts show the cursor at one place');
    const tips = () =>
      card.locator('.chart-tip').evaluateAll((els) => els.filter((el) => el.style.display === 'block').map((el) => el.innerText));
    await until(async () => (await tips()).length >= 1, 'the hovered chart shows its tooltip');
    const [tip] = await tips();
    assert.match(tip, /豆温/);
    assert.match(tip, new RegExp(`#${a.number}`));
    await screenshot(page, 'history-compare-zh');

    await card.getByRole('button', { name: '关闭对比' }).click();
    await card.waitFor({ state: 'detached' });
    // The selection stays.
    assert.equal(await page.getByRole('checkbox', { name: `选 #${a.number} 做对比` }).isChecked(), true);
  });

  await t.test('a row click opens the roast in the review; the pin does not', async () => {
    const first = page.locator('.history-table tbody tr').first();
    const number = (await shownNumbers(page))[0];
    await first.getByRole('button', { name: `用 #${number} 做背景参考` }).click();
    await first.getByRole('button', { name: `取消用 #${number} 做背景参考` }).waitFor();
    assert.equal(await page.locator('nav button[aria-current="page"]').getAttribute('data-page'), 'history');
    await first.locator('td').nth(2).click();
    await page.locator('nav button[data-page="review"][aria-current="page"]').waitFor({ timeout: UI_WAIT_MS });
  });

  await t.test('in English', async () => {
    const prefs = (await invoke(page, 'app_info')).prefs;
    await invoke(page, 'save_prefs', { prefs: { ...prefs, language: 'en' } });
    await page.reload();
    await page.waitForFunction(() => document.documentElement.lang === 'en', null, { timeout: UI_WAIT_MS });
    await openHistory(page);
    assert.equal(await countText(page), `${ROASTS} roasts`);
    await page.getByRole('search', { name: 'Filter roasts' }).waitFor();
    const [a, b] = rows;
    await page.getByRole('checkbox', { name: `Pick #${a.number} to compare` }).check();
    await page.getByRole('checkbox', { name: `Pick #${b.number} to compare` }).check();
    await page.locator('.topbar').getByRole('button', { name: 'Compare 2 roasts' }).click();
    const card = page.getByRole('region', { name: 'Comparing 2 roasts' });
    await card.waitFor({ timeout: UI_WAIT_MS });
    await card.getByText('Charge temp').waitFor();
    await until(async () => (await card.locator('.uplot').count()) === 2, 'both compare charts');
    await screenshot(page, 'history-compare-en');
  });

  // At a laptop's width, where the English filter row is full: the date
  // range's note comes on a line of its own, and the calendar, which would
  // cover it and the table, goes once the keys move on.
  await t.test('in English the date range’s note moves no field, and Tab or Escape closes its calendar', async () => {
    await page.setViewportSize({ width: 1366, height: 768 });
    await page.locator('.topbar').getByRole('button', { name: 'Hide comparison' }).click();
    const bar = page.getByRole('search', { name: 'Filter roasts' });
    const dates = bar.getByRole('group', { name: 'Filter by date' });
    const start = dates.getByRole('textbox', { name: 'Start date' });
    const end = dates.getByRole('textbox', { name: 'End date' });
    const calendar = page.locator('.date-calendar');
    // Every field of the row, where it stands.
    const fields = () =>
      bar.evaluate((row) =>
        [...row.querySelectorAll('input, .ant-select, button, .ant-switch')].map((el) => {
          const r = el.getBoundingClientRect();
          return `${el.getAttribute('aria-label') ?? el.className.split(' ')[0]} ${Math.round(r.left)},${Math.round(r.top)}`;
        }),
      );

    await start.click();
    await calendar.waitFor({ timeout: UI_WAIT_MS });
    await page.keyboard.press('Escape');
    await calendar.waitFor({ state: 'hidden', timeout: UI_WAIT_MS });
    await start.click();
    await calendar.waitFor({ timeout: UI_WAIT_MS });
    await page.keyboard.press('Tab');
    await calendar.waitFor({ state: 'hidden', timeout: UI_WAIT_MS });
    assert.equal(await end.evaluate((field) => field === document.activeElement), true, 'Tab went on to the end date');
    await page.keyboard.press('ArrowDown');
    await calendar.waitFor({ timeout: UI_WAIT_MS });
    await page.keyboard.press('Tab');
    await calendar.waitFor({ state: 'hidden', timeout: UI_WAIT_MS });

    const before = await fields();
    for (const [typed, note] of [
      [['2025-13-45', ''], page.getByRole('alert').filter({ hasText: '“2025-13-45” is not a date' })],
      [['2025-01-31', '2025-01-01'], page.getByRole('status').filter({ hasText: 'swapped' })],
    ]) {
      await start.fill(typed[0]);
      await end.fill(typed[1]);
      await end.press('Tab');
      await note.waitFor({ timeout: UI_WAIT_MS });
      await screenshot(page, `history-date-note-en-${typed[1] ? 'swapped' : 'bad'}`);
      assert.deepEqual(await fields(), before, `${typed}: the fields stand where they stood`);
      const [row, shown] = await Promise.all([bar.boundingBox(), note.boundingBox()]);
      assert.ok(shown.y >= row.y + row.height, `${typed}: the note under the row`);
      await dates.getByRole('button', { name: 'Clear' }).click();
      await note.waitFor({ state: 'detached', timeout: UI_WAIT_MS });
    }
  });
});
