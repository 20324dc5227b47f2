// The analysis page and the advisor drawer in a real browser against the
// real program: three dozen roast logs are imported from two folders, the
// page is filtered by bean, date and folder, and the AI summary is asked of
// a loopback gateway; the drawer asks a question.
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';

import { startFakeGateway } from './fake_gateway.mjs';
import { writeRoastLogs } from './roast_logs.mjs';
import { invoke, removeDir, screenshot, startSession, until } from './harness.mjs';

// Bounds on a hang, not speed requirements.
const UI_WAIT_MS = 30_000;

const ROASTS = 36;

const SUMMARY_REPLY = JSON.stringify({
  headline: '出豆温很稳',
  observations: [{ title: '时长', detail: '总时长集中在 9 到 11 分钟。' }],
  suggestions: [{ title: '杯测', detail: '多记几次杯测分数。' }],
  caveats: ['炉次还不多。'],
});

// A free question: the advisor first asks for a query, then for the answer.
const ASK_REPLIES = [
  JSON.stringify({ sql: 'SELECT name FROM v_beans', note: '全部豆子' }),
  JSON.stringify({ answer: '最近的失重率都在 13% 到 15% 之间。', caveats: [] }),
];

async function importedSession(t, replies = [SUMMARY_REPLY]) {
  const logs = await writeRoastLogs(ROASTS);
  t.after(() => removeDir(logs));
  const dialogScript = path.join(logs, 'dialog.txt');
  await fsp.writeFile(dialogScript, `${logs}\n`);
  const gateway = await startFakeGateway({ replies });
  t.after(() => gateway.close());
  const session = await startSession({
    env: { ZUVOD_DIALOG_SCRIPT: dialogScript, AI_GATEWAY_API_KEY: 'e2e-gateway-key' },
  });
  t.after(() => session.close());
  const { page } = session;
  const report = await invoke(page, 'import_artisan', { what: 'folder' });
  assert.equal(report.imported, ROASTS, JSON.stringify(report));
  const info = await invoke(page, 'app_info');
  await invoke(page, 'save_ai_settings', { settings: { ...info.ai, base_url: gateway.url } });
  await page.setViewportSize({ width: 1440, height: 2200 });
  return { session, page, gateway };
}

const topbarFacts = (page) => page.locator('.topbar .muted');
const tileValue = (page, label) =>
  page.locator('.kpi', { has: page.locator('.k', { hasText: label }) }).locator('.v').innerText();

async function waitForFacts(page, text) {
  await page.locator('.topbar .muted', { hasText: text }).waitFor({ timeout: UI_WAIT_MS });
}

async function pick(page, selectName, option) {
  await page.getByRole('combobox', { name: selectName }).click();
  await page.locator('.ant-select-dropdown:visible .ant-select-item-option', { hasText: option }).first().click();
}

const pageErrors = (page) => page.e2eErrors.filter((e) => e.startsWith('pageerror'));

test('analysis page: filter the roasts and ask for the AI summary', { timeout: 300_000 }, async (t) => {
  const { page, gateway } = await importedSession(t);

  await page.locator('nav button[data-page="analysis"]').click();
  await waitForFacts(page, `${ROASTS} 锅 · 2025-01-05 到`);
  assert.equal(await tileValue(page, '烘完的炉次'), String(ROASTS));
  assert.equal(await tileValue(page, '豆子数'), '3');
  assert.ok((await page.locator('.findings li').count()) > 0, 'the page writes findings');
  // Three dozen roasts with the same rising curve: the pair chart fits a line.
  assert.match(await page.locator('.card', { hasText: '两个指标的关系' }).innerText(), /r = /);

  // One bean from the select; the select still offers every bean.
  await pick(page, '只看一支豆子', 'Kenya AA');
  await waitForFacts(page, '12 锅');
  assert.match(await topbarFacts(page).innerText(), / · Kenya AA$/);
  assert.equal(await tileValue(page, '烘完的炉次'), '12');
  await page.getByRole('combobox', { name: '只看一支豆子' }).click();
  // The list that just closed may still be fading out: count the one that opens.
  const options = page.locator('.ant-select-dropdown:visible .ant-select-item-option');
  await until(async () => (await options.count()) === 3, 'all three beans offered', UI_WAIT_MS);
  await page.keyboard.press('Escape');

  // A click on the chosen bean's table row clears the bean again.
  await page.locator('.plain-table tr.row-picked').click();
  await waitForFacts(page, `${ROASTS} 锅`);

  // Folder and dates narrow it down together.
  await pick(page, '按导入时的文件夹筛选', 'home');
  await waitForFacts(page, `${ROASTS / 2} 锅`);
  // Half a range filters nothing; the range applies once both ends are in.
  const dates = page.getByRole('group', { name: '按日期筛选' });
  await dates.getByLabel('开始日期').fill('2025-01-01');
  assert.equal(Number((await topbarFacts(page).innerText()).split(' ')[0]), ROASTS / 2);
  await dates.getByLabel('结束日期').fill('2025-02-28');
  await page.waitForFunction(
    (half) => !document.querySelector('.topbar .muted')?.textContent?.startsWith(`${half} `),
    ROASTS / 2,
    { timeout: UI_WAIT_MS },
  );
  const narrowed = Number((await topbarFacts(page).innerText()).split(' ')[0]);
  assert.ok(narrowed > 0 && narrowed < ROASTS / 2, `roasts by folder and date: ${narrowed}`);
  await page.getByRole('group', { name: '按日期筛选' }).getByLabel('结束日期').fill('2024-01-01');
  await page.getByText('这个范围里没有烘完的炉次').waitFor({ timeout: UI_WAIT_MS });
  await page.getByText('放宽上面的筛选条件试试。').waitFor();
  assert.equal(await page.getByRole('button', { name: '去设置里导入' }).count(), 0);
  await page.getByRole('group', { name: '按日期筛选' }).getByLabel('结束日期').fill('');
  await waitForFacts(page, `${ROASTS / 2} 锅`);

  await page.getByRole('button', { name: '让 AI 总结一下' }).click();
  await page.locator('.ai-summary .headline', { hasText: '出豆温很稳' }).waitFor({ timeout: UI_WAIT_MS });
  assert.ok((await page.locator('.ai-summary').innerText()).includes('可以试试'));
  assert.ok(gateway.requests.some((r) => r.method === 'POST'), 'the summary was asked of the gateway');
  await screenshot(page, 'analysis-chinese');
  assert.deepEqual(pageErrors(page), []);
});

test('analysis page in English', { timeout: 300_000 }, async (t) => {
  const { page } = await importedSession(t);
  const prefs = (await invoke(page, 'app_info')).prefs;
  await invoke(page, 'save_prefs', { prefs: { ...prefs, language: 'en' } });
  await page.reload();
  await page.waitForFunction(() => document.documentElement.lang === 'en', null, { timeout: UI_WAIT_MS });
  await page.locator('nav button[data-page="analysis"]').click();
  await waitForFacts(page, `${ROASTS} roasts · 2025-01-05 to`);
  assert.equal(await tileValue(page, 'Finished roasts'), String(ROASTS));
  for (const title of ['How much each month', 'Worth a look', 'Over time', 'How two figures go together', 'By bean']) {
    await page.locator('.card-h h2', { hasText: title }).waitFor({ timeout: UI_WAIT_MS });
  }
  await page.getByRole('search', { name: 'Choose the roasts to analyse' }).waitFor();
  await screenshot(page, 'analysis-english');
  assert.deepEqual(pageErrors(page), []);
});

test('advisor drawer: open it and ask a question', { timeout: 300_000 }, async (t) => {
  const { page } = await importedSession(t, ASK_REPLIES);
  await page.locator('nav button[data-page="roasted"]').click();
  await page.getByRole('button', { name: 'AI 排烘焙' }).click();
  const drawer = page.getByRole('dialog', { name: '库存 AI 助手' });
  await drawer.waitFor({ timeout: UI_WAIT_MS });
  // The roasted stock page opens it on the week tab.
  await drawer.getByText('按熟豆出库速度、常备量和养豆天数', { exact: false }).waitFor({ timeout: UI_WAIT_MS });
  await drawer.getByText('问一问').click();
  await drawer.locator('.ask-example').first().waitFor({ timeout: UI_WAIT_MS });
  await drawer.getByRole('textbox', { name: '你的问题' }).fill('哪支豆最近失重率偏高？');
  await drawer.getByRole('button', { name: '提问' }).click();
  await drawer.locator('.ask-item .ask-q', { hasText: '哪支豆最近失重率偏高？' }).waitFor({ timeout: UI_WAIT_MS });
  await drawer.getByText('最近的失重率都在 13% 到 15% 之间。').waitFor({ timeout: UI_WAIT_MS });
  await screenshot(page, 'advisor-drawer');
  assert.deepEqual(pageErrors(page), []);
});
