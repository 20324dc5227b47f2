// The green and roasted stock pages in a real browser against the real
// program: a delivery of a new bean is received (its first try refused, the
// retry adding only the lot), counted and the count undone; a simulated roast
// draws its batch, is weighed into the roasted stock and coffee is taken out.
// Then both pages in English.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { invoke, screenshot, simulatedRoast, startSession, until } from './harness.mjs';

// Bounds on a hang, not speed requirements.
const UI_WAIT_MS = 30_000;
const ROAST_WAIT_MS = 180_000;

const BEAN_NAME = '库存测试豆';
const BATCH_G = 200;

const totalGreen = async (page) => (await invoke(page, 'stock_overview')).total_g;
const totalRoasted = async (page) => (await invoke(page, 'roasted_overview')).total_g;

// One simulated roast of the bean at speed 16, dropped after first crack.
async function roastOnce(page, beanId) {
  const plan = await invoke(page, 'generate_plan', {
    req: { bean_id: beanId, flavor: { style: 'balanced', notes: '' }, batch_g: BATCH_G, mode: 'rules', request_id: 'e2e-stock' },
  });
  await simulatedRoast(page, { planId: plan.id, beanId, batchG: BATCH_G }, { timeout: ROAST_WAIT_MS });
}

const dialogOf = (page, title) => page.locator('.ant-modal', { has: page.locator('.ant-modal-title', { hasText: title }) });

// Opens a lot's "more" menu inside `scope` and picks the item named `item`.
async function pickLotAction(page, scope, item) {
  await scope.getByRole('button', { name: '更多操作' }).first().click();
  const menu = page.getByRole('menu');
  await menu.waitFor({ timeout: UI_WAIT_MS });
  await menu.getByRole('menuitem', { name: item }).click();
  await menu.waitFor({ state: 'hidden', timeout: UI_WAIT_MS });
}

async function receiveNewBean(page) {
  await page.getByRole('button', { name: '记第一批入库' }).click();
  const form = dialogOf(page, '生豆入库');
  await form.waitFor({ timeout: UI_WAIT_MS });
  await form.getByRole('combobox', { name: '豆子' }).click();
  await page.locator('.ant-select-item-option', { hasText: '＋ 新的豆子…' }).click();

  // The form's own checks write nothing.
  await form.getByRole('button', { name: '入库' }).click();
  await page.locator('.ant-message', { hasText: '填一下新豆子的名字' }).waitFor({ timeout: UI_WAIT_MS });
  await form.getByLabel('新豆子的名字').fill(BEAN_NAME);
  await form.getByRole('button', { name: '入库' }).click();
  await page.locator('.ant-message', { hasText: '填一下到货重量' }).waitFor({ timeout: UI_WAIT_MS });
  assert.equal((await invoke(page, 'list_beans')).length, 0);

  // A density the lot refuses: the bean is made, the lot is not.
  await form.getByLabel('到货重量（公斤）').fill('5.005');
  await form.getByLabel('批次号').fill('LOT-1');
  await form.getByLabel('密度').fill('100');
  await form.getByRole('button', { name: '入库' }).click();
  await page.locator('.ant-message', { hasText: '密度填 g/L' }).waitFor({ timeout: UI_WAIT_MS });
  assert.equal((await invoke(page, 'list_beans')).length, 1);
  // The form now stands on the bean that exists.
  await form.locator(`.ant-select-content[title="${BEAN_NAME}"]`).waitFor({ timeout: UI_WAIT_MS });

  await form.getByLabel('密度').fill('720');
  await form.getByRole('button', { name: '入库' }).click();
  await form.waitFor({ state: 'hidden', timeout: UI_WAIT_MS });
  const beans = await invoke(page, 'list_beans');
  assert.deepEqual(
    beans.map((b) => b.info.name),
    [BEAN_NAME],
  );
  await until(async () => (await totalGreen(page)) === 5005);
  return beans[0];
}

async function countAndUndo(page) {
  const card = page.locator('.stock-card', { has: page.locator('h2', { hasText: BEAN_NAME }) });
  await card.waitFor({ timeout: UI_WAIT_MS });
  await card.getByRole('button', { name: '盘点' }).click();
  const dialog = dialogOf(page, '盘点 / 调整：LOT-1');
  await dialog.waitFor({ timeout: UI_WAIT_MS });
  // The books' own value changes nothing.
  assert.equal(await dialog.getByRole('button', { name: '记下' }).isDisabled(), true);
  await dialog.getByLabel('称出来还剩（公斤）').fill('4.8');
  await dialog.getByText('寄样').click();
  await dialog.getByRole('button', { name: '记下' }).click();
  await dialog.waitFor({ state: 'hidden', timeout: UI_WAIT_MS });
  await until(async () => (await totalGreen(page)) === 4800);
  await card.locator('.stock-facts b', { hasText: '4.8 kg' }).waitFor({ timeout: UI_WAIT_MS });

  await card.getByRole('button', { name: '看库存流水' }).click();
  const countRow = card.locator('tr', { hasText: '寄样' });
  await countRow.getByRole('button', { name: '撤销这条' }).click();
  await page.locator('.ant-modal-confirm', { hasText: '撤销这条记录？' }).getByRole('button', { name: '撤销' }).click();
  await until(async () => (await totalGreen(page)) === 5005);
  await card.locator('tr.undone', { hasText: '寄样' }).waitFor({ timeout: UI_WAIT_MS });

  // The lot in use offers no "use it next"; editing opens the lot's form.
  await card.getByRole('button', { name: '更多操作' }).first().click();
  const items = await page.getByRole('menu').getByRole('menuitem').allInnerTexts();
  assert.deepEqual(items, ['编辑', '用完归档', '删除（录错了）']);
  await screenshot(page, 'stock-green-lot-menu');
  await page.keyboard.press('Escape');
  await page.getByRole('menu').waitFor({ state: 'hidden', timeout: UI_WAIT_MS });
  await pickLotAction(page, card, '编辑');
  const edit = dialogOf(page, '编辑批次');
  await edit.waitFor({ timeout: UI_WAIT_MS });
  await edit.getByRole('button', { name: '取消' }).click();
  await edit.waitFor({ state: 'hidden', timeout: UI_WAIT_MS });
}

async function weighAndTakeOut(page) {
  await page.locator('nav button[data-page="roasted"]').click();
  const candidate = page.locator('.roasted-candidate', { hasText: BEAN_NAME });
  await candidate.waitFor({ timeout: UI_WAIT_MS });
  const add = candidate.getByRole('button', { name: '放进库存' });
  assert.equal(await add.isDisabled(), true);
  await candidate.getByRole('spinbutton').fill('170');
  await add.click();
  await until(async () => (await totalRoasted(page)) === 170);
  await candidate.waitFor({ state: 'hidden', timeout: UI_WAIT_MS });

  await page.getByRole('button', { name: '出库' }).first().click();
  const dialog = dialogOf(page, '熟豆出库');
  await dialog.waitFor({ timeout: UI_WAIT_MS });
  await dialog.getByRole('combobox', { name: '哪支豆子' }).click();
  await page.locator('.ant-select-item-option', { hasText: BEAN_NAME }).click();
  await dialog.getByLabel('出库多少克').fill('50');
  await dialog.getByText('从这一锅出').waitFor({ timeout: UI_WAIT_MS });
  const ok = dialog.getByRole('button', { name: '出库' });
  // No use chosen yet.
  assert.equal(await ok.isDisabled(), true);
  await dialog.getByText('自己喝').click();
  await ok.click();
  await dialog.waitFor({ state: 'hidden', timeout: UI_WAIT_MS });
  await until(async () => (await totalRoasted(page)) === 120);
  const row = page.locator('.stock-table tr.clickable', { hasText: BEAN_NAME });
  await row.locator('b', { hasText: '120 g' }).waitFor({ timeout: UI_WAIT_MS });
  await row.click();
  const detail = page.locator('.roasted-detail');
  await detail.getByRole('button', { name: '看流水' }).click();
  await page.locator('.roasted-detail tr', { hasText: '自己喝' }).waitFor({ timeout: UI_WAIT_MS });

  // A count through the lot's menu: the books' own figure saves nothing.
  await pickLotAction(page, detail, '盘点（称一下还剩多少）');
  const count = dialogOf(page, '盘点：');
  await count.waitFor({ timeout: UI_WAIT_MS });
  const record = count.getByRole('button', { name: '记下' });
  assert.equal(await record.isDisabled(), true);
  await count.getByLabel('称出来还剩（克）').fill('118');
  await count.getByText('\u22122 g').waitFor({ timeout: UI_WAIT_MS });
  await count.getByLabel('原因').fill('称重');
  await record.click();
  await count.waitFor({ state: 'hidden', timeout: UI_WAIT_MS });
  await until(async () => (await totalRoasted(page)) === 118);
  await page.locator('.roasted-detail tr', { hasText: '称重' }).waitFor({ timeout: UI_WAIT_MS });
}

test('stock pages: receive, count and undo, weigh a roast in and take coffee out', { timeout: 600_000 }, async (t) => {
  const session = await startSession();
  t.after(() => session.close());
  const { page } = session;
  await page.setViewportSize({ width: 1440, height: 1100 });

  await page.locator('nav button[data-page="green"]').click();
  await page.getByText('还没有记库存。').waitFor({ timeout: UI_WAIT_MS });
  const bean = await receiveNewBean(page);
  await countAndUndo(page);
  await screenshot(page, 'stock-green');

  await roastOnce(page, bean.id);
  // The roast drew its batch from the green stock.
  assert.equal(await totalGreen(page), 5005 - BATCH_G);
  await weighAndTakeOut(page);
  await screenshot(page, 'stock-roasted');

  const prefs = (await invoke(page, 'app_info')).prefs;
  await invoke(page, 'save_prefs', { prefs: { ...prefs, language: 'en' } });
  await page.reload();
  await page.waitForFunction(() => document.documentElement.lang === 'en', null, { timeout: UI_WAIT_MS });
  await page.locator('nav button[data-page="green"]').click();
  await page.locator('.kpi .k', { hasText: 'Total stock' }).waitFor({ timeout: UI_WAIT_MS });
  await page.getByRole('button', { name: 'Receive green coffee' }).waitFor({ timeout: UI_WAIT_MS });
  await page.locator('.stock-facts', { hasText: 'Batches left' }).waitFor({ timeout: UI_WAIT_MS });
  await screenshot(page, 'stock-green-en');
  await page.locator('nav button[data-page="roasted"]').click();
  await page.locator('.kpi .k', { hasText: 'Roasted coffee in all' }).waitFor({ timeout: UI_WAIT_MS });
  await page.getByRole('button', { name: 'Take out' }).first().waitFor({ timeout: UI_WAIT_MS });
  await screenshot(page, 'stock-roasted-en');
});
