// Forms that must not put data where the user did not mean, in a real
// browser against the real program: the receive form's bean field, where a
// typed name that no bean has is offered as a new bean and a lot never goes
// to the bean that merely stood in the field; and the settings' one machine
// form over two panes, whose Save says what it refuses and shows where.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { invoke, screenshot, startSession, stepsInOrder, until } from './harness.mjs';

// Bounds on a hang, not speed requirements.
const UI_WAIT_MS = 30_000;

const STANDING = 'Huila Pink Bourbon';
const NEW_NAME = '肯尼亚 卡拉图 AA';
const LOT = { label: '', supplier: '', received_on: '2026-01-05', price_per_kg: null, extra_cost: null, moisture: null, density: null, note: '' };

const dialogOf = (page, title) => page.locator('.ant-modal', { has: page.locator('.ant-modal-title', { hasText: title }) });

// Opens the form; `standing` is the bean that stands in its field before
// anything is typed (the first bean), when it is known.
async function openReceiveForm(page, standing) {
  await page.locator('nav button[data-page="green"]').click();
  await page.getByRole('button', { name: '生豆入库' }).first().click();
  const form = dialogOf(page, '生豆入库');
  await form.waitFor({ timeout: UI_WAIT_MS });
  await form.locator(standing ? `.ant-select-content[title="${standing}"]` : '.ant-select-content[title]').waitFor({ timeout: UI_WAIT_MS });
  return form;
}

// Grams per bean name in the green stock.
async function gramsByBean(page) {
  const overview = await invoke(page, 'stock_overview');
  return Object.fromEntries(overview.beans.map((b) => [b.name, b.stock_g]));
}

test('forms: a typed bean name and a refused setting', { timeout: 300_000 }, async (t) => {
  const session = await startSession();
  t.after(() => session.close());
  const { page } = session;
  await page.setViewportSize({ width: 1366, height: 768 });
  const step = stepsInOrder(t, async (name, error) => {
    await screenshot(page, `forms-failed-${name}`).catch(() => {});
    return error;
  });

  const info = { name: STANDING, origin: '', process: '', variety: '', altitude: '', density: null, moisture: null, notes: '' };
  const standing = await invoke(page, 'save_bean', { id: null, info });
  await invoke(page, 'add_lot', { beanId: standing.id, lot: LOT, receivedG: 5000 });

  await step('a name no bean has is offered as a new bean, and Enter makes it', async () => {
    const form = await openReceiveForm(page, STANDING);
    const beanField = form.getByRole('combobox', { name: '豆子' });
    await beanField.click();
    await beanField.fill(NEW_NAME);
    await page.locator('.ant-select-item-option', { hasText: `＋ 新的豆子「${NEW_NAME}」` }).waitFor({ timeout: UI_WAIT_MS });
    assert.equal(await page.locator('.ant-select-dropdown:visible .ant-empty').count(), 0, 'the list is never empty');
    await beanField.press('Enter');
    assert.equal(await form.getByLabel('新豆子的名字').inputValue(), NEW_NAME);
    await form.getByLabel('到货重量（公斤）').fill('0.8');
    await form.getByRole('button', { name: '入库' }).click();
    await form.waitFor({ state: 'hidden', timeout: UI_WAIT_MS });
    await until(async () => (await gramsByBean(page))[NEW_NAME] === 800, 'the lot under the new bean');
    assert.equal((await gramsByBean(page))[STANDING], 5000, 'nothing booked to the bean that stood in the field');
  });

  await step('a name typed and left without a pick is taken, never the bean that stood there', async () => {
    // Two beans now: whichever stands in the field first, one of the two
    // names typed below is the other.
    const cases = [
      // [typed, what the form stands on afterwards]
      ['埃塞 古吉 罕贝拉', { newName: '埃塞 古吉 罕贝拉' }],
      ['肯尼亚 卡拉图 aa', { bean: NEW_NAME }],
      ['huila pink bourbon', { bean: STANDING }],
    ];
    for (const [typed, expected] of cases) {
      const form = await openReceiveForm(page);
      const beanField = form.getByRole('combobox', { name: '豆子' });
      await beanField.click();
      await beanField.fill(typed);
      // Leaving for another field, nothing picked (the list lies over the weight).
      await form.getByLabel('批次号').click();
      if (expected.newName) {
        assert.equal(await form.getByLabel('新豆子的名字').inputValue(), expected.newName, typed);
      } else {
        await form.locator(`.ant-select-content[title="${expected.bean}"]`).waitFor({ timeout: UI_WAIT_MS });
        assert.equal(await form.getByLabel('新豆子的名字').count(), 0, typed);
      }
      await form.getByRole('button', { name: '取消' }).click();
      await form.waitFor({ state: 'hidden', timeout: UI_WAIT_MS });
    }
    assert.deepEqual((await invoke(page, 'list_beans')).map((b) => b.info.name).sort(), [NEW_NAME, STANDING].sort(), 'nothing saved');
  });

  await step('Save with a wrong value on the other pane says so and goes there', async () => {
    await page.locator('nav button[data-page="settings"]').click();
    const nav = page.getByRole('navigation', { name: '设置分类' });
    await nav.getByRole('button', { name: '手动调的变量' }).click();
    const unit = page.locator('#power_scale_unit');
    await unit.fill('kilowatts!');
    await nav.getByRole('button', { name: '机器与连接' }).click();
    await page.locator('.settings-pane:not([hidden]) .save-bar button[type="submit"]').click();

    await page.locator('.ant-message', { hasText: '「手动调的变量」里有一项要改' }).waitFor({ timeout: UI_WAIT_MS });
    await until(
      async () => (await nav.getByRole('button', { name: '手动调的变量' }).getAttribute('aria-current')) === 'page',
      'the pane with the wrong value shown',
    );
    await until(() => unit.evaluate((el) => el === document.activeElement), 'the wrong field focused');
    const box = await unit.boundingBox();
    assert.ok(box && box.y >= 0 && box.y + box.height <= 768, `the field in view: ${JSON.stringify(box)}`);
    await page.locator('.settings-pane:not([hidden]) .ant-form-item-explain-error').first().waitFor({ timeout: UI_WAIT_MS });
    await screenshot(page, 'forms-settings-refused');
    assert.equal((await invoke(page, 'app_info')).machine.power_scale.unit, '%', 'nothing saved');
  });
});
