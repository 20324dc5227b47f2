// The settings page's AI, data and preference panes in a real browser
// against the real program: the gateway address set and tested against a
// loopback gateway, a backup written and restored through scripted file
// dialogs, a roast log imported through the import menu, and the language
// and unit switched (the page reloads in English and °F).
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { startFakeGateway } from './fake_gateway.mjs';
import { invoke, makeTempDir, removeDir, screenshot, startSession, stepsInOrder } from './harness.mjs';

// A bound on a hang, not a speed requirement.
const UI_WAIT_MS = 30_000;

const BEAN = {
  name: '备份前的豆',
  origin: '云南',
  process: '水洗',
  variety: '',
  altitude: '',
  density: null,
  moisture: null,
  notes: '',
};

async function openTab(page, label) {
  await page.locator('nav button[data-page="settings"]').click();
  await page.locator('.settings-nav button', { hasText: label }).click();
}

const ROAST_LOG = fileURLToPath(new URL('../fixtures/alog/fahrenheit_events.alog', import.meta.url));

const pane = (page) => page.locator('.settings-pane:not([hidden])');

test('settings: AI gateway, backup and restore, language and unit', async (t) => {
  const gateway = await startFakeGateway({ replies: ['OK'] });
  t.after(() => gateway.close());
  const files = await makeTempDir('zuvod-e2e-backup-');
  t.after(() => removeDir(files));
  const backupFile = path.join(files, 'roasts backup.db');
  const script = path.join(files, 'dialogs.txt');
  // The save dialog of the backup, the open dialog of the restore, then the
  // files of an import.
  await fsp.writeFile(script, `${backupFile}\n${backupFile}\n${ROAST_LOG}\n`);
  const session = await startSession({ env: { AI_GATEWAY_API_KEY: 'e2e-gateway-key', ZUVOD_DIALOG_SCRIPT: script } });
  t.after(() => session.close());
  const { page } = session;
  await page.setViewportSize({ width: 1280, height: 1200 });
  const step = stepsInOrder(t, async (name, error) => {
    await screenshot(page, `settings-prefs-failed-${name}`).catch(() => {});
    return error;
  });

  await step('the gateway address is saved and the connection tested', async () => {
    await openTab(page, 'AI');
    await pane(page).getByText('来自环境变量 AI_GATEWAY_API_KEY').waitFor({ timeout: UI_WAIT_MS });
    await pane(page).locator('summary', { hasText: '高级：网关地址和手动 key' }).click();
    await pane(page).getByRole('textbox', { name: '网关地址' }).fill(gateway.url);
    await pane(page).getByText('自定义网关').waitFor({ timeout: UI_WAIT_MS });
    await pane(page).locator('.settings-advanced button', { hasText: '保存' }).first().click();
    await page.getByText('AI 设置已保存').waitFor({ timeout: UI_WAIT_MS });
    assert.equal((await invoke(page, 'app_info')).ai.base_url, gateway.url);
    await pane(page).getByRole('button', { name: '测试连接' }).click();
    const result = pane(page).locator('.test-result');
    await result.waitFor({ timeout: UI_WAIT_MS });
    assert.match(await result.innerText(), /^连通：.+ 回复「OK」，用时 \d+\.\d 秒$/);
    assert.ok(await result.evaluate((el) => el.classList.contains('ok')));
    assert.ok(gateway.requests.some((r) => r.method === 'POST' && r.path.endsWith('/v1/chat/stream')));
    await screenshot(page, 'settings-ai');
  });

  let kept;
  await step('a backup is written where the dialog says', async () => {
    kept = await invoke(page, 'save_bean', { id: null, info: BEAN });
    await openTab(page, '数据');
    await pane(page).getByRole('button', { name: '备份全部数据' }).click();
    await page.getByText(`备份好了：${backupFile}`).waitFor({ timeout: UI_WAIT_MS });
    assert.ok((await fsp.stat(backupFile)).size > 0);
  });

  await step('restoring it brings back the data of the backup', async () => {
    await invoke(page, 'save_bean', { id: null, info: { ...BEAN, name: '备份后的豆' } });
    assert.equal((await invoke(page, 'list_beans')).length, 2);
    await pane(page).getByRole('button', { name: '从备份恢复' }).click();
    await page.getByRole('button', { name: '选备份文件' }).click();
    const done = page.locator('.ant-modal-confirm', { hasText: '已经恢复' });
    await done.waitFor({ timeout: UI_WAIT_MS });
    assert.match(await done.innerText(), /恢复之前的数据另存在：\//);
    await screenshot(page, 'settings-restored');
    await done.getByRole('button').click();
    assert.deepEqual((await invoke(page, 'list_beans')).map((b) => b.id), [kept.id]);
  });

  await step('a roast log is imported through the import menu', async () => {
    await pane(page).getByRole('button', { name: '导入 Artisan 记录' }).click();
    const menu = page.getByRole('menu');
    assert.deepEqual(await menu.getByRole('menuitem').allInnerTexts(), [
      '选一个文件夹（连同里面的子文件夹）',
      '选几个 .alog 文件',
    ]);
    await menu.getByRole('menuitem', { name: '选几个 .alog 文件' }).click();
    await menu.waitFor({ state: 'hidden', timeout: UI_WAIT_MS });
    const report = page.locator('.ant-modal', { has: page.locator('.import-report', { hasText: '导入了 1 锅' }) });
    await report.waitFor({ timeout: UI_WAIT_MS });
    assert.equal((await invoke(page, 'list_roasts', { beanId: null })).length, 1);
    await report.locator('.ant-modal-footer').getByRole('button', { name: '关闭' }).click();
    await report.waitFor({ state: 'hidden', timeout: UI_WAIT_MS });
  });

  await step('English: the page reloads in English', async () => {
    await openTab(page, '提醒和显示');
    await Promise.all([page.waitForEvent('load', { timeout: UI_WAIT_MS }), pane(page).getByText('English', { exact: true }).click()]);
    await page.locator('nav button[data-page="settings"]').waitFor({ timeout: UI_WAIT_MS });
    assert.equal(await page.evaluate(() => localStorage.getItem('lang')), 'en');
    await openTab(page, 'Alerts and display');
    await pane(page).getByText('Temperature unit').waitFor({ timeout: UI_WAIT_MS });
    assert.equal((await invoke(page, 'app_info')).prefs.language, 'en');
  });

  await step('°F: the page reloads showing Fahrenheit', async () => {
    await Promise.all([page.waitForEvent('load', { timeout: UI_WAIT_MS }), pane(page).getByText('°F', { exact: true }).click()]);
    await page.locator('nav button[data-page="settings"]').waitFor({ timeout: UI_WAIT_MS });
    assert.equal(await page.evaluate(() => localStorage.getItem('tempUnit')), 'F');
    await openTab(page, 'Alerts and display');
    const unit = pane(page).locator('.pref-row', { hasText: 'Temperature unit' }).locator('.ant-segmented-item-selected');
    assert.equal((await unit.innerText()).trim(), '°F');
    await screenshot(page, 'settings-prefs-english-fahrenheit');
  });

  assert.deepEqual(page.e2eErrors.filter((line) => !/status of 400/.test(line)), []);
});
