// The review page in a real browser against the real program: a roast made
// with the simulator is weighed, cupped and calibrated by hand on the page,
// and adopting the calibration makes plan version 2.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { invoke, screenshot, simulatedRoast, SPARKLE_PATH, startSession, until } from './harness.mjs';

// Bounds on a hang, not speed requirements.
const UI_WAIT_MS = 30_000;
const ROAST_WAIT_MS = 180_000;

const BEAN = {
  name: '复盘测试豆',
  origin: '埃塞俄比亚',
  process: '水洗',
  variety: '',
  altitude: '',
  density: null,
  moisture: null,
  notes: '',
};

// A bean, its rule-made plan and one finished roast of it, simulated at speed 16.
async function seedRoast(page) {
  const bean = await invoke(page, 'save_bean', { id: null, info: BEAN });
  const plan = await invoke(page, 'generate_plan', {
    req: { bean_id: bean.id, flavor: { style: 'balanced', notes: '' }, batch_g: 200, mode: 'rules', request_id: 'e2e-plan' },
  });
  assert.equal(plan.version, 1);
  const roastId = await simulatedRoast(page, { planId: plan.id, beanId: bean.id }, { timeout: ROAST_WAIT_MS });
  const rows = await invoke(page, 'list_roasts', { beanId: bean.id });
  assert.equal(rows.length, 1);
  return { bean, plan, roastId: roastId ?? rows[0].id };
}

const cardOf = (page, title) => page.locator('.card', { has: page.locator('.card-h h2', { hasText: title }) });

async function waitForCardState(card, text) {
  await card.locator('.card-h .sub', { hasText: text }).waitFor({ timeout: UI_WAIT_MS });
}

test('review page: weigh, cup, calibrate by hand and adopt', async (t) => {
  const session = await startSession();
  t.after(() => session.close());
  const { page } = session;
  await page.setViewportSize({ width: 1440, height: 1600 });
  const { bean, roastId } = await seedRoast(page);

  await page.locator('nav button[data-page="review"]').click();
  const picker = page.getByRole('combobox', { name: '选择炉次' });
  await picker.waitFor({ timeout: UI_WAIT_MS });
  await page.locator('.card-h h2', { hasText: '自动复盘' }).waitFor({ timeout: UI_WAIT_MS });
  assert.match(await page.locator('.kpis').innerText(), /总时长/);

  // Weighing: the loss shows at once, the outcome saves itself.
  const outcome = cardOf(page, '出豆后');
  await outcome.getByRole('spinbutton', { name: '熟豆重量（克）' }).fill('172');
  await outcome.locator('.loss', { hasText: '失重 14.0%' }).waitFor({ timeout: UI_WAIT_MS });
  await waitForCardState(outcome, '已保存');
  const afterWeighing = await invoke(page, 'get_roast', { id: roastId });
  assert.equal(afterWeighing.outcome.roasted_g, 172);

  // Heavier than the green beans: warned, never sent.
  await outcome.getByRole('spinbutton', { name: '熟豆重量（克）' }).fill('250');
  await outcome.getByText('比生豆还重').waitFor({ timeout: UI_WAIT_MS });
  await waitForCardState(outcome, '未保存');
  await outcome.getByRole('spinbutton', { name: '熟豆重量（克）' }).fill('172');
  await waitForCardState(outcome, '已保存');

  // The note field works without the phrase and completion commands, and says nothing of them.
  const note = outcome.getByRole('textbox', { name: '这一锅的备注' });
  await note.click();
  await note.pressSequentially('豆表均匀，');
  await until(async () => (await invoke(page, 'get_roast', { id: roastId })).outcome?.notes === '豆表均匀，');
  await waitForCardState(outcome, '已保存');
  assert.equal(await outcome.getByText(/自动补全暂停/).count(), 0);

  // Cupping: a tag and a total score.
  const cupping = cardOf(page, '杯测反馈');
  await cupping.getByText('花香', { exact: true }).click();
  await cupping.getByRole('spinbutton', { name: '杯测总分' }).fill('86.5');
  await waitForCardState(cupping, '已保存');
  const afterCupping = await invoke(page, 'get_roast', { id: roastId });
  assert.deepEqual(afterCupping.cupping.liked, ['花香']);
  assert.equal(afterCupping.cupping.overall, 86.5);

  // The card's AI marks are the sparkle every AI button has, never a
  // five-pointed star: in the header, on the AI button and on the diagnosis.
  const calibration = cardOf(page, '校准');
  const sparkles = (where) => where.locator(`svg path[d="${SPARKLE_PATH}"]`).count();
  const stars = () => calibration.locator('.anticon-star').count();
  assert.equal(await sparkles(calibration.locator('.card-h')), 1);
  assert.equal(await sparkles(calibration.getByRole('button', { name: 'AI 校准' })), 1);
  assert.equal(await stars(), 0);
  const diagnosis = '一爆后降火偏早';
  await invoke(page, 'save_calibration', {
    roastId,
    proposal: { state: 'proposed', diagnosis, effects: [], changes: [], deferred: [], notes: [] },
  });
  await page.locator('nav button[data-page="history"]').click();
  await page.locator('nav button[data-page="review"]').click();
  const diagnosisNote = calibration.locator('.ai-note', { hasText: diagnosis });
  await diagnosisNote.waitFor({ timeout: UI_WAIT_MS });
  assert.equal(await sparkles(diagnosisNote), 1);
  assert.equal(await stars(), 0);

  // Calibration by hand: one development-time change, adopted.
  await calibration.getByRole('combobox', { name: '手动添加调整项' }).click();
  await page.locator('.ant-select-item-option', { hasText: '发展时间' }).first().click();
  await calibration.locator('.cal-item').waitFor({ timeout: UI_WAIT_MS });
  assert.match(await calibration.locator('.cal-item').innerText(), /人工添加/);
  await screenshot(page, 'review-proposed');
  await calibration.getByRole('button', { name: '采纳并生成下一版方案' }).click();
  await page.getByText('已采纳，方案 v2 已生成').waitFor({ timeout: UI_WAIT_MS });
  await calibration.getByRole('button', { name: '查看方案 v2' }).waitFor({ timeout: UI_WAIT_MS });
  assert.equal(await calibration.locator('.ant-switch').count(), 0, 'an adopted proposal is read-only');
  await page.evaluate(() => document.querySelector('.content')?.scrollTo(0, 0));
  await screenshot(page, 'review-page');

  const detail = await invoke(page, 'bean_detail', { id: bean.id });
  assert.equal(detail.plans[0].version, 2);
  const adopted = await invoke(page, 'get_roast', { id: roastId });
  assert.equal(adopted.calibration.state, 'adopted');
  assert.equal(adopted.calibration.next_plan_id, detail.plans[0].id);

  // No save of the proposal may follow the adoption and reopen it.
  await page.waitForTimeout(800);
  assert.equal((await invoke(page, 'get_roast', { id: roastId })).calibration.state, 'adopted');

  // Rejected commands (400) are logged by the browser; the commands of later
  // work (note phrases, completion) answer that way. Nothing else may fail.
  assert.deepEqual(
    page.e2eErrors.filter((line) => !/status of 400/.test(line)),
    [],
  );
});

// A value typed on the review page, then another page chosen at once, before
// the edit's quiet time is over: the next page's large read is sent the
// moment it is chosen, so it must wait for the edit's save, and the page
// shows the new figures.
test('a value typed on the review page shows on the page chosen at once after it', async (t) => {
  const session = await startSession();
  t.after(() => session.close());
  const { page } = session;
  await page.setViewportSize({ width: 1440, height: 1600 });
  const { roastId } = await seedRoast(page);
  const choose = (key) => page.locator(`nav button[data-page="${key}"]`).click();
  const openReview = async () => {
    await choose('review');
    await page.getByRole('combobox', { name: '选择炉次' }).waitFor({ timeout: UI_WAIT_MS });
    await cardOf(page, '出豆后').getByRole('spinbutton', { name: '熟豆重量（克）' }).waitFor({ timeout: UI_WAIT_MS });
  };
  // A page that read before the save shows the old figures and never reads
  // again, so waiting for the new ones is the check.
  const historyShows = (text) =>
    page.locator('.history-table tbody tr', { hasText: text }).waitFor({ timeout: UI_WAIT_MS });

  // The roasted weight, then Analysis: its weighed count.
  await openReview();
  await cardOf(page, '出豆后').getByRole('spinbutton', { name: '熟豆重量（克）' }).fill('172');
  await choose('analysis');
  await page.getByText('1 锅称了熟豆').waitFor({ timeout: UI_WAIT_MS });

  // Another weight, then History: its weight loss.
  await openReview();
  await cardOf(page, '出豆后').getByRole('spinbutton', { name: '熟豆重量（克）' }).fill('170');
  await choose('history');
  await historyShows('15.0%');
  assert.equal((await invoke(page, 'get_roast', { id: roastId })).outcome.roasted_g, 170);

  // A cupping score, then History: the score in the cupping column.
  await openReview();
  await cardOf(page, '杯测反馈').getByRole('spinbutton', { name: '杯测总分' }).fill('84');
  await choose('history');
  await page.locator('.history-table tbody tr b', { hasText: /^84$/ }).waitFor({ timeout: UI_WAIT_MS });
  assert.equal((await invoke(page, 'get_roast', { id: roastId })).cupping.overall, 84);

  // A calibration change added by hand, then History: the proposal waits to be confirmed.
  await openReview();
  const calibration = cardOf(page, '校准');
  await calibration.getByRole('combobox', { name: '手动添加调整项' }).click();
  await page.locator('.ant-select-item-option', { hasText: '发展时间' }).first().click();
  await calibration.locator('.cal-item').waitFor({ timeout: UI_WAIT_MS });
  await choose('history');
  await historyShows('待确认');
});

