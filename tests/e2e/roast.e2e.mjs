// The live roast page as a roaster uses it, against the real program and its
// simulator: a free roast preheated from the page and sped up from the
// page, charged with Space, marked with Y and F, power and airflow moved
// with the arrow keys, dropped with D twice, and on to the review of the
// one roast that was stored. And a roast by a plan whose "现在照做" is
// pressed with the real pointer the moment the next-step box moves on: the
// press applies the step the roaster read, not the one that replaced it.
// And the question an early charge asks, which goes once the roast charges.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { blurFocus, invoke, recordEvents, screenshot, startSession, until, waitForPhaseTag } from './harness.mjs';

// Bounds on a hang, not speed requirements.
const UI_WAIT_MS = 30_000;
const POLL_MS = 100;

const snapshot = (page) => invoke(page, 'roast_snapshot');

async function waitForSnapshot(page, what, test) {
  const deadline = Date.now() + UI_WAIT_MS;
  for (;;) {
    const snap = await snapshot(page);
    if (test(snap)) return snap;
    assert.ok(Date.now() < deadline, `${what}: phase ${snap.phase}, t ${snap.t}`);
    await page.waitForTimeout(POLL_MS);
  }
}

const phaseTag = (page) => page.locator('.topbar .roast-phase-tag');

const waitForTag = (page, text) => waitForPhaseTag(page, text, UI_WAIT_MS);
// Keys go to the page, not to whatever control was clicked last.
const blur = blurFocus;

const manualChanges = (snap) => snap.controls.filter((c) => c.source === 'manual');

// A washed bean of `name` and `origin` and a balanced plan by the rules for `batchG` grams.
async function beanWithRulePlan(page, { name, origin }, batchG, requestId) {
  const bean = await invoke(page, 'save_bean', {
    id: null,
    info: { name, origin, process: '水洗', variety: '', altitude: '', density: null, moisture: null, notes: '' },
  });
  const plan = await invoke(page, 'generate_plan', {
    req: { bean_id: bean.id, flavor: { style: 'balanced', notes: '' }, batch_g: batchG, mode: 'rules', request_id: requestId },
  });
  return { bean, plan };
}

test('a free roast on the live roast page, driven by keys', { timeout: 240_000 }, async (t) => {
  const session = await startSession();
  t.after(() => session.close());
  const { page } = session;
  await page.waitForSelector('.app .sider .live-chip', { timeout: UI_WAIT_MS });

  await t.test('opens on the idle layout with the simulator line', async () => {
    await page.locator('nav button[data-page="roast"]').click();
    await page.getByText('还没有开始预热').waitFor({ timeout: UI_WAIT_MS });
    assert.ok(await page.getByText('现在用的是模拟器', { exact: false }).isVisible());
    await waitForTag(page, '待机');
    assert.equal(await page.locator('.topbar .link-light').count(), 0, 'the simulator has no connection light');
  });

  await t.test('preheats a free roast and speeds the simulator up from the top bar', async () => {
    await page.getByRole('button', { name: '自由烘焙' }).click();
    await waitForTag(page, '预热中');
    await page.getByRole('button', { name: /入豆/ }).waitFor({ timeout: UI_WAIT_MS });

    const options = page.locator('.topbar .ant-segmented');
    await options.getByText('16×', { exact: true }).click();
    const snap = await waitForSnapshot(page, 'speed 16', (s) => s.speed === 16);
    assert.equal(snap.phase, 'preheat');
    if (snap.auto_mark) {
      // The marks of this roast are the roaster's own.
      await page.locator('.topbar label', { hasText: '自动标记' }).locator('.ant-switch').click();
      await waitForSnapshot(page, 'auto-mark off', (s) => !s.auto_mark);
    }
  });

  await t.test('Space typed into a field does not charge', async () => {
    const search = page.getByRole('combobox', { name: '背景参考曲线' });
    await search.click();
    await page.keyboard.press('Space');
    await page.keyboard.press('Escape');
    await page.waitForTimeout(300);
    assert.equal((await snapshot(page)).phase, 'preheat');
  });

  await t.test('Space charges', async () => {
    // The back end charges only once the preheating drum has been read; on a
    // busy machine the first reading may still be on its way.
    await waitForSnapshot(page, 'a first preheat reading', (s) => s.reading != null);
    await blur(page);
    await page.keyboard.press('Space');
    await waitForTag(page, '烘焙中');
    assert.equal((await snapshot(page)).phase, 'roasting');
  });

  await t.test('Y and F mark yellowing and first crack', async () => {
    await waitForSnapshot(page, 'a minute of roast', (s) => s.t >= 60 && s.samples.length > 0);
    await blur(page);
    await page.keyboard.press('y');
    const markButton = (name) => page.locator('.events').getByRole('button', { name });
    const yellow = await waitForSnapshot(page, 'yellowing marked', (s) => s.events.some((e) => e.kind === 'yellow'));
    assert.ok(!yellow.events.find((e) => e.kind === 'yellow').auto);
    await markButton('标记转黄').and(page.locator('[disabled]')).waitFor({ timeout: UI_WAIT_MS });

    await waitForSnapshot(page, 'later in the roast', (s) => s.t >= yellow.t + 30);
    await page.keyboard.press('F');
    const crack = await waitForSnapshot(page, 'first crack marked', (s) => s.events.some((e) => e.kind === 'first_crack'));
    assert.ok(crack.events.find((e) => e.kind === 'first_crack').t > yellow.events.find((e) => e.kind === 'yellow').t);
    await markButton('标记一爆').and(page.locator('[disabled]')).waitFor({ timeout: UI_WAIT_MS });
    await page.getByText('撤销：').waitFor({ timeout: UI_WAIT_MS });
  });

  await t.test('↑ then → change power, then airflow, in that order', async () => {
    // Start from the middle of both dials, as the page shows them.
    await invoke(page, 'roast_controls', { power: 50, airflow: 40 });
    await page.waitForFunction(
      () => [...document.querySelectorAll('.roast-ctl .ctl-head .v')].map((e) => e.textContent).join() === '50%,40%',
      null,
      { timeout: UI_WAIT_MS },
    );

    const sent = [];
    const onRequest = (request) => {
      if (new URL(request.url()).pathname === '/ipc/roast_controls') sent.push(request.postDataJSON());
    };
    page.on('request', onRequest);
    await blur(page);
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowRight');
    // A percent dial moves in steps of 5.
    await page.waitForFunction(
      () => [...document.querySelectorAll('.roast-ctl .ctl-head .v')].map((e) => e.textContent).join() === '55%,45%',
      null,
      { timeout: UI_WAIT_MS },
    );
    await waitForSnapshot(page, 'both changes applied', (s) => s.power === 55 && s.airflow === 45);
    page.off('request', onRequest);
    assert.deepEqual(sent, [
      { power: 55, airflow: 40 },
      { power: 55, airflow: 45 },
    ]);
    const manual = manualChanges(await snapshot(page)).at(-1);
    assert.deepEqual([manual.power, manual.airflow], [55, 45]);
    await screenshot(page, 'roast-live');
  });

  let savedId;
  await t.test('D asks once, D twice drops and saves the roast', async () => {
    const saved = await recordEvents(page, 'roast://saved');
    await blur(page);
    await page.keyboard.press('d');
    await page.locator('.roast-alerts').getByText('再按一次 D 确认出豆').waitFor({ timeout: UI_WAIT_MS });
    assert.equal((await snapshot(page)).phase, 'roasting', 'one D does not drop');
    await page.keyboard.press('D');
    savedId = await saved.waitFor();
    await saved.stop();
    await waitForTag(page, '已出豆');
    const review = page.getByRole('button', { name: '去复盘和杯测' });
    await page.waitForFunction(
      () => [...document.querySelectorAll('button')].some((b) => b.textContent?.includes('去复盘和杯测') && !b.disabled),
      null,
      { timeout: UI_WAIT_MS },
    );
    assert.equal((await snapshot(page)).saved_roast_id, savedId);
    await review.click();
  });

  await t.test('lands on the review page of the one stored roast', async () => {
    await page.locator('[data-page-content="review"]').waitFor({ timeout: UI_WAIT_MS });
    assert.equal(await page.locator('nav button[aria-current="page"]').getAttribute('data-page'), 'review');
    const roasts = await invoke(page, 'list_roasts', { beanId: null });
    assert.equal(roasts.length, 1);
    assert.equal(roasts[0].id, savedId);
  });

  await t.test('no script errors on the page', () => {
    assert.deepEqual(
      page.e2eErrors.filter((e) => e.startsWith('pageerror')),
      [],
    );
  });
});

// A press still means the step shown before for this long after the box
// moved on; waited out before a press that must apply the step shown now.
const PAST_THE_GUARD_MS = 2_500;

// m:ss as the page writes a step's time.
const clock = (t) => {
  const whole = Math.round(t);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
};
const percent = (v) => Math.round(v * 100) / 100;
const settingsOf = (op) => ({ power: percent(op.power), airflow: percent(op.airflow) });

test('"do it now" applies the plan step the roaster read', { timeout: 300_000 }, async (t) => {
  const session = await startSession();
  t.after(() => session.close());
  const { page } = session;
  await page.setViewportSize({ width: 1366, height: 768 });
  const { bean, plan } = await beanWithRulePlan(page, { name: '照做测试豆', origin: '肯尼亚' }, 200, 'e2e-next-step');
  const { ops } = plan.plan;
  // A step followed by one of other settings, with time enough between the
  // two to press once at the change and once after the guard.
  const k = ops.findIndex(
    (op, i) =>
      i >= 1 &&
      i + 2 < ops.length &&
      ops[i + 1].t - op.t >= 20 &&
      JSON.stringify(settingsOf(op)) !== JSON.stringify(settingsOf(ops[i + 1])),
  );
  assert.ok(k >= 1, `a plan with two distinct steps to press between: ${JSON.stringify(ops)}`);
  const last = ops.at(-1);
  assert.notDeepEqual(settingsOf(last), settingsOf(ops.at(-2)), 'the last step sets something new');

  await invoke(page, 'roast_options', { speed: 16, autoFollow: false, autoMark: false });
  await invoke(page, 'roast_preheat', { planId: plan.id, beanId: bean.id, batchG: null });
  await waitForSnapshot(page, 'a first preheat reading', (s) => s.reading != null);
  await invoke(page, 'roast_charge');
  await page.locator('nav button[data-page="roast"]').click();
  const box = page.locator('.roast-live .next-op');
  const head = box.locator('.roast-next-head');
  const button = box.getByRole('button', { name: '现在照做' });
  await box.waitFor({ timeout: UI_WAIT_MS });

  const sent = [];
  page.on('request', (request) => {
    if (new URL(request.url()).pathname === '/ipc/roast_controls') sent.push(request.postDataJSON());
  });
  const press = async () => {
    await page.mouse.down();
    await page.mouse.up();
  };
  const applied = async (what) => {
    await until(async () => sent.length > 0, what, UI_WAIT_MS);
    return sent.splice(0);
  };

  // The roast is brought close to `step` at speed and slowed to real time
  // there; the pointer rests on the button, and presses the moment the box
  // stops showing that step.
  const pressAsItFallsDue = async (step) => {
    await waitForSnapshot(page, `close to the step at ${clock(step.t)}`, (s) => s.t >= step.t - 25);
    await invoke(page, 'roast_options', { speed: 1, autoFollow: false, autoMark: false });
    const shown = `下一步 · ${clock(step.t)}`;
    await head.filter({ hasText: shown }).waitFor({ timeout: UI_WAIT_MS });
    const at = await button.boundingBox();
    await page.mouse.move(at.x + at.width / 2, at.y + at.height / 2);
    const before = await box.boundingBox();
    await page.waitForFunction(
      (text) => !document.querySelector('.roast-live .next-op .roast-next-head')?.textContent.includes(text),
      shown,
      { polling: 'raf', timeout: 60_000 },
    );
    await press();
    return before;
  };

  await t.test('a press landing just after the box moved on applies the step it showed', async () => {
    await pressAsItFallsDue(ops[k]);
    assert.deepEqual(await applied('the press sent'), [settingsOf(ops[k])]);
  });

  await t.test('once the guard is over a press applies the step now shown', async () => {
    await head.filter({ hasText: `下一步 · ${clock(ops[k + 1].t)}` }).waitFor({ timeout: UI_WAIT_MS });
    await page.waitForTimeout(PAST_THE_GUARD_MS);
    await press();
    assert.deepEqual(await applied('the press sent'), [settingsOf(ops[k + 1])]);
    await invoke(page, 'roast_options', { speed: 16, autoFollow: false, autoMark: false });
  });

  await t.test('past the last step the box keeps its place and a press as it passed applies that step', async () => {
    const before = await pressAsItFallsDue(last);
    assert.deepEqual(await applied('the press sent'), [settingsOf(last)]);
    await head.filter({ hasText: '方案没有下一步了' }).waitFor({ timeout: UI_WAIT_MS });
    await screenshot(page, 'roast-live-past-last-step');
    assert.deepEqual(await box.boundingBox(), before, 'the box did not move or change its size');
    await until(async () => await button.isDisabled(), 'nothing left to apply once the guard is over', UI_WAIT_MS);
  });
});

// The question before an early charge belongs to preheat. Opened by Space
// while the beans are well short of the plan's charge temperature, it goes
// the moment the roast charges, whatever charged it: Space pressed again
// once the beans came close (the question open, its own button focused), or
// another window's charge. Left open, it would follow the live roast's bean
// temperature and its button would ask the engine for a charge it refuses.
test('the early-charge question closes once the roast leaves preheat', { timeout: 240_000 }, async (t) => {
  const session = await startSession();
  t.after(() => session.close());
  const { page } = session;
  await page.setViewportSize({ width: 1100, height: 720 });
  const { bean, plan } = await beanWithRulePlan(page, { name: '入豆测试豆', origin: '哥伦比亚' }, 600, 'e2e-early-charge');
  const chargeTemp = plan.plan.charge_temp;
  const question = page.locator('.ant-modal-confirm', { hasText: '到入豆温' });
  await page.locator('nav button[data-page="roast"]').click();

  // Preheats at the simulator's own pace and asks with Space while the beans are cold.
  const askEarly = async () => {
    await invoke(page, 'roast_options', { speed: 1, autoFollow: false, autoMark: false });
    await invoke(page, 'roast_preheat', { planId: plan.id, beanId: bean.id, batchG: null });
    const cold = await waitForSnapshot(page, 'a first preheat reading', (s) => s.phase === 'preheat' && s.reading != null);
    assert.ok(cold.reading.bt < chargeTemp - 5, `the beans start well short of ${chargeTemp}: ${cold.reading.bt}`);
    await waitForTag(page, '预热中');
    await blur(page);
    await page.keyboard.press('Space');
    await question.filter({ hasText: '豆温还差' }).waitFor({ timeout: UI_WAIT_MS });
    assert.equal((await snapshot(page)).phase, 'preheat', 'asked, not charged');
  };
  const closedOverTheRoast = async (how) => {
    await waitForSnapshot(page, `charged by ${how}`, (s) => s.phase === 'roasting');
    await question.waitFor({ state: 'detached', timeout: UI_WAIT_MS });
    await waitForTag(page, '烘焙中');
    await screenshot(page, `roast-early-charge-closed-by-${how.replace(/\s+/g, '-')}`);
    assert.equal(await page.getByText('只能在预热状态下入豆').count(), 0, 'no charge asked of the roast');
  };

  await t.test('Space, pressed again once the beans are close, charges and closes the question', async () => {
    await askEarly();
    await invoke(page, 'roast_options', { speed: 16, autoFollow: false, autoMark: false });
    await waitForSnapshot(page, 'the beans within 5 °C', (s) => s.reading != null && s.reading.bt >= chargeTemp - 4);
    // The key reaches the page through the question's focused button.
    await page.keyboard.press('Space');
    await closedOverTheRoast('the key');
    await invoke(page, 'roast_abort');
    await waitForSnapshot(page, 'the roast discarded', (s) => s.phase !== 'roasting');
  });

  await t.test('a charge from another window closes it too', async () => {
    await askEarly();
    await invoke(page, 'roast_options', { speed: 16, autoFollow: false, autoMark: false });
    await waitForSnapshot(page, 'the beans within 5 °C', (s) => s.reading != null && s.reading.bt >= chargeTemp - 4);
    const other = await session.newPage();
    await invoke(other, 'roast_charge');
    await other.close();
    await closedOverTheRoast('another window');
  });

  await t.test('no script errors on the page', () => {
    assert.deepEqual(
      page.e2eErrors.filter((e) => e.startsWith('pageerror')),
      [],
    );
  });
});
