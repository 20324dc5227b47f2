// The plan page as a new user meets it: an empty workbench, a bean made in
// the bean editor, a plan made by the rule table, version 1 drawn as a
// curve, the bean's stock kept, and a hand edit that breaks the milestone
// order caught before it is sent. The store is checked through the bridge.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { invoke, screenshot, startSession } from './harness.mjs';

// Bounds on a hang, not speed requirements.
const UI_WAIT_MS = 30_000;

const BEAN_NAME = '耶加雪菲 孔加 G1';

// Pixels of the plan chart's canvas that are drawn at all.
async function drawnPixels(page) {
  return page.evaluate(() => {
    const box = document.querySelector('[role="img"][aria-label="方案参考曲线"]');
    // The chart draws in layers (axes, then lines): look at them as shown.
    const layers = [...(box?.querySelectorAll('canvas') ?? [])];
    if (layers.length === 0) return 0;
    const canvas = document.createElement('canvas');
    canvas.width = layers[0].width;
    canvas.height = layers[0].height;
    const shown = canvas.getContext('2d');
    for (const layer of layers) shown.drawImage(layer, 0, 0);
    const { data } = shown.getImageData(0, 0, canvas.width, canvas.height);
    let drawn = 0;
    for (let p = 3; p < data.length; p += 4) if (data[p] > 0) drawn++;
    return drawn;
  });
}

test('a new user makes a bean and a rule plan on the plan page', { timeout: 300_000 }, async (t) => {
  const session = await startSession();
  t.after(() => session.close());
  const { page } = session;
  // Refused commands, by name, with the reason the shell gave.
  // Kept in arrival order; the bodies are read when the check runs.
  const refusals = [];
  page.on('response', (response) => {
    const match = /\/ipc\/([a-z_]+)$/.exec(new URL(response.url()).pathname);
    if (match && response.status() !== 200)
      refusals.push(response.text().catch(() => '').then((text) => `${match[1]}: ${text}`));
  });
  const content = page.locator('[data-page-content="plan"]');
  await content.waitFor({ timeout: UI_WAIT_MS });

  await t.test('an empty workbench asks for a bean first', async () => {
    await content.getByText('先新建一支豆子。').waitFor({ timeout: UI_WAIT_MS });
    await content.getByText('先选一支豆子').waitFor();
    assert.equal(await page.getByRole('button', { name: '按这个方案开始烘焙' }).count(), 0);
    assert.ok(await content.getByRole('button', { name: '规则方案' }).isDisabled());
  });

  await t.test('the bean editor refuses a blank name and saves a new bean', async () => {
    await content.getByRole('button', { name: '新建' }).click();
    const dialog = page.getByRole('dialog', { name: '新建豆子' });
    await dialog.waitFor({ timeout: UI_WAIT_MS });
    const name = dialog.getByPlaceholder('例如：耶加雪菲 孔加 G1');
    assert.ok(await name.evaluate((el) => el === document.activeElement), 'the name has the focus');

    await name.fill('   ');
    await dialog.getByRole('button', { name: '保存' }).click();
    await dialog.getByText('填一个名称，例如「耶加雪菲 孔加 G1」').waitFor({ timeout: UI_WAIT_MS });
    assert.deepEqual(await invoke(page, 'list_beans'), [], 'nothing was saved');

    await name.fill(`  ${BEAN_NAME} `);
    await dialog.getByPlaceholder('埃塞俄比亚 · 耶加雪菲').fill('埃塞俄比亚 · 耶加雪菲');
    await dialog.getByLabel('处理法').fill('日');
    await page.locator('.ant-select-item-option', { hasText: '日晒' }).first().click();
    await dialog.getByLabel('密度（g/L）').fill('742');
    await dialog.getByLabel('含水率（%）').fill('10.8');
    await dialog.getByRole('button', { name: '保存' }).click();
    await dialog.waitFor({ state: 'hidden', timeout: UI_WAIT_MS });
    await page.getByText('已保存').first().waitFor({ timeout: UI_WAIT_MS });
  });

  let beanId;
  await t.test('the new bean is stored and chosen', async () => {
    const beans = await invoke(page, 'list_beans');
    assert.equal(beans.length, 1);
    const [bean] = beans;
    beanId = bean.id;
    assert.equal(bean.info.name, BEAN_NAME, 'the name is trimmed');
    assert.equal(bean.info.origin, '埃塞俄比亚 · 耶加雪菲');
    assert.equal(bean.info.process, '日晒');
    assert.equal(bean.info.density, 742);
    assert.equal(bean.info.moisture, 10.8);

    await content.getByText('埃塞俄比亚 · 耶加雪菲 · 日晒').waitFor({ timeout: UI_WAIT_MS });
    await content.getByText('密度 742 g/L · 含水率 10.8% · 已烘 0 锅').waitFor();
    await content.getByText('这支豆还没有方案').waitFor();
    await page.locator('.topbar .ctx', { hasText: BEAN_NAME }).waitFor();
  });

  await t.test('a rule plan for the chosen target shows as version 1 with its curve', async () => {
    const batch = content.getByLabel('批量（克）');
    await batch.fill('500');
    await batch.blur();
    await content.getByText('甜感').click();
    await content.getByLabel('想要的风味').fill('突出焦糖和坚果');
    await content.getByRole('button', { name: '规则方案' }).click();

    await content.getByRole('heading', { name: '方案 v1' }).waitFor({ timeout: UI_WAIT_MS });
    await page.locator('.topbar .ctx', { hasText: `${BEAN_NAME} · 方案 v1` }).waitFor();
    assert.ok(await page.getByRole('button', { name: '按这个方案开始烘焙' }).isEnabled());
    await content.getByText('甜感 · 500 g').waitFor();
    // The plan-only chart draws the planned curve onto its canvas.
    await page.waitForFunction(
      () => document.querySelector('[aria-label="方案参考曲线"] canvas') != null,
      null,
      { timeout: UI_WAIT_MS },
    );
    let drawn = 0;
    const deadline = Date.now() + UI_WAIT_MS;
    while ((drawn = await drawnPixels(page)) < 500 && Date.now() < deadline) await page.waitForTimeout(100);
    assert.ok(drawn >= 500, `the curve is drawn (${drawn} pixels)`);

    // The controls table shows every step; a zero calibration adjustment is not shown.
    const controls = content.locator('.card', { has: page.getByRole('heading', { name: '火力与风门' }) });
    await controls.locator('tbody tr').first().waitFor();
    const controlsText = await controls.innerText();
    assert.doesNotMatch(controlsText, /NaN|undefined/);
    assert.doesNotMatch(controlsText, /紫色数字是校准叠加上去的部分/);

    const detail = await invoke(page, 'bean_detail', { id: beanId });
    assert.equal(detail.plans.length, 1);
    const [record] = detail.plans;
    assert.equal(await controls.locator('tbody tr').count(), record.plan.ops.length);
    assert.equal(record.version, 1);
    assert.equal(record.batch_g, 500);
    assert.deepEqual(record.flavor, { style: 'sweet', notes: '突出焦糖和坚果' });
    assert.equal(record.plan.source, 'rules');
  });

  await t.test('the stock field keeps the bean stock and counts batches', async () => {
    const stock = content.getByLabel('生豆库存（克）');
    await stock.fill('1200');
    await stock.press('Enter');
    await content.getByText('按 500 g 一锅还能烘 2 锅').waitFor({ timeout: UI_WAIT_MS });
    const detail = await invoke(page, 'bean_detail', { id: beanId });
    assert.equal(detail.bean.stock_g, 1200);
  });

  await t.test('a hand edit out of order is caught before saving, and can be dropped', async () => {
    await content.getByRole('button', { name: '修改', exact: true }).click();
    const firstCrack = content.getByLabel('一爆时间');
    await firstCrack.fill('1:00');
    await firstCrack.press('Enter');
    await content.getByText('时间顺序要是 回温点 < 转黄 < 一爆 < 出豆，相邻至少 20 秒', { exact: false }).waitFor({
      timeout: UI_WAIT_MS,
    });
    assert.ok(await content.getByRole('button', { name: '保存修改' }).isDisabled());
    assert.ok(await page.getByRole('button', { name: '按这个方案开始烘焙' }).isDisabled());
    await content.getByRole('button', { name: '放弃修改' }).click();
    await content.getByRole('button', { name: '修改', exact: true }).waitFor();
    await page.waitForFunction(
      () => [...document.querySelectorAll('.topbar button')].some((b) => b.textContent.includes('按这个方案开始烘焙') && !b.disabled),
      null,
      { timeout: UI_WAIT_MS },
    );
    const detail = await invoke(page, 'bean_detail', { id: beanId });
    assert.equal(detail.plans.length, 1, 'nothing was saved');
  });

  await t.test('the page shows no script errors', async () => {
    await screenshot(page, 'plan-page');
    // Commands of parts not built into this program yet are refused as
    // unknown; the page must cope. Nothing the page sent may be refused for
    // any other reason, and the browser's echo of those refusals is the
    // only console error.
    const refused = await Promise.all(refusals);
    assert.deepEqual(
      refused.filter((line) => !/^([a-z_]+): "Command \1 not found"$/.test(line)),
      [],
    );
    assert.deepEqual(
      page.e2eErrors.filter((e) => !/status of 400/.test(e)),
      [],
    );
  });
});
