// The whole main road in one sitting, in English with temperatures in °F:
// a new user makes a bean and a rule plan, preheats the simulator with that
// plan, charges at the charge temperature, marks yellowing and first crack,
// drops, weighs and cups the roast, and adopts a calibration that makes
// plan version 2. Everything is done on the page with clicks, typing and
// the roast keys; the store is checked through the bridge.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { blurFocus, invoke, recordEvents, screenshot, startSession, stepsInOrder, waitForPhaseTag } from './harness.mjs';

// Bounds on a hang, not speed requirements.
const UI_WAIT_MS = 30_000;
const PREHEAT_WAIT_MS = 90_000;
const ROAST_WAIT_MS = 180_000;
const POLL_MS = 100;

const BEAN_NAME = 'Yirgacheffe Konga G1';
const BATCH_G = 500;
const ROASTED_G = 430;

// Chinese, Japanese and full-width characters: none may show in English.
const CJK = /[\u2e80-\u9fff\u3000-\u303f\uff00-\uffef]/;

const toF = (celsius) => celsius * 1.8 + 32;

const snapshot = (page) => invoke(page, 'roast_snapshot');

async function waitForSnapshot(page, what, check, timeout = UI_WAIT_MS) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const snap = await snapshot(page);
    if (check(snap)) return snap;
    assert.ok(Date.now() < deadline, `${what}: phase ${snap.phase}, t ${snap.t}, bt ${snap.reading?.bt}`);
    await page.waitForTimeout(POLL_MS);
  }
}

const waitForTag = (page, text) => waitForPhaseTag(page, text, UI_WAIT_MS);
// Keys go to the page, not to whatever control was clicked last.
const blur = blurFocus;

const cardOf = (page, title) =>
  page.locator('.card', { has: page.locator('.card-h h2', { hasText: new RegExp(`^${title}$`) }) });

// Exactly: "Saved" is also a part of "Not saved".
async function waitForCardState(card, text) {
  await card.locator('.card-h .sub', { hasText: new RegExp(`^${text}$`) }).waitFor({ timeout: UI_WAIT_MS });
}

// A number shown with its unit, e.g. "392.0°F" → 392.
function shownNumber(text) {
  const match = /(-?\d+(?:\.\d+)?)\s*°/.exec(text);
  assert.ok(match, `a temperature in "${text}"`);
  return Number(match[1]);
}

test('the main road in English with °F, from a new bean to plan version 2', { timeout: 600_000 }, async (t) => {
  const session = await startSession();
  t.after(() => session.close());
  const { page } = session;
  await page.setViewportSize({ width: 1440, height: 1600 });

  // The labels of every button the journey clicks, checked for English at the end.
  const clicked = [];
  const click = async (locator) => {
    clicked.push((await locator.innerText()).trim());
    await locator.click();
  };

  // Each step builds on the one before: after a failure the rest are skipped.
  const step = stepsInOrder(t);

  let beanId;
  let plan;
  let savedId;

  await step('English and °F, saved as preferences, hold after a reload', async () => {
    await page.waitForSelector('.app .sider .live-chip', { timeout: UI_WAIT_MS });
    const { prefs } = await invoke(page, 'app_info');
    await invoke(page, 'save_prefs', { prefs: { ...prefs, language: 'en', temp_unit: 'F' } });
    await page.reload();
    await page.waitForFunction(() => document.documentElement.lang === 'en', null, { timeout: UI_WAIT_MS });
    await page.waitForSelector('.app .sider .live-chip', { timeout: UI_WAIT_MS });
    assert.deepEqual(
      await page.evaluate(() => [localStorage.getItem('lang'), localStorage.getItem('tempUnit')]),
      ['en', 'F'],
    );
    const saved = (await invoke(page, 'app_info')).prefs;
    assert.equal(saved.language, 'en');
    assert.equal(saved.temp_unit, 'F');
    const nav = (await page.locator('nav[aria-label="Main navigation"] button').allInnerTexts()).map((s) => s.trim());
    assert.deepEqual(nav.slice(0, 3), ['Plan', 'Roast', 'Review & calibrate']);
    assert.ok(nav.every((label) => !CJK.test(label)), `navigation in English: ${nav.join(' | ')}`);
    assert.equal(await page.locator('nav button[aria-current="page"]').getAttribute('data-page'), 'plan');
  });

  const plan$ = page.locator('[data-page-content="plan"]');

  await step('a bean made in the bean editor', async () => {
    await plan$.getByText('Add a bean first.').waitFor({ timeout: UI_WAIT_MS });
    await click(plan$.getByRole('button', { name: /\bNew$/ }));
    const dialog = page.getByRole('dialog', { name: 'New bean' });
    await dialog.waitFor({ timeout: UI_WAIT_MS });
    await dialog.getByPlaceholder('For example: Yirgacheffe Konga G1').fill(BEAN_NAME);
    await dialog.getByPlaceholder('Ethiopia · Yirgacheffe').fill('Ethiopia · Yirgacheffe');
    // The suggestions are filtered by their stored Chinese word, so an
    // English roaster opens the list and picks one rather than typing.
    await dialog.getByLabel('Process').click();
    await page.locator('.ant-select-item-option', { hasText: 'Natural' }).first().click();
    await dialog.getByLabel('Density (g/L)').fill('742');
    await dialog.getByLabel('Moisture (%)').fill('10.8');
    await click(dialog.getByRole('button', { name: 'Save' }));
    await dialog.waitFor({ state: 'hidden', timeout: UI_WAIT_MS });

    const beans = await invoke(page, 'list_beans');
    assert.equal(beans.length, 1);
    beanId = beans[0].id;
    assert.equal(beans[0].info.name, BEAN_NAME);
    assert.equal(beans[0].info.process, '日晒', 'the process is stored by its own key, whatever the language');
    assert.equal(beans[0].info.density, 742);
    await page.locator('.topbar .ctx', { hasText: BEAN_NAME }).waitFor({ timeout: UI_WAIT_MS });
  });

  await step('a rule plan, version 1, with its temperatures in °F', async () => {
    const batch = plan$.getByLabel('Batch (g)');
    await batch.fill(String(BATCH_G));
    await batch.blur();
    await plan$.getByText('Sweet', { exact: true }).click();
    await plan$.getByLabel('Flavor you want').fill('caramel and nuts');
    await click(plan$.getByRole('button', { name: 'Rule plan' }));
    await plan$.getByRole('heading', { name: 'Plan v1' }).waitFor({ timeout: UI_WAIT_MS });
    await page.locator('.topbar .ctx', { hasText: `${BEAN_NAME} · Plan v1` }).waitFor({ timeout: UI_WAIT_MS });

    const detail = await invoke(page, 'bean_detail', { id: beanId });
    assert.equal(detail.plans.length, 1);
    plan = detail.plans[0];
    assert.equal(plan.version, 1);
    assert.equal(plan.batch_g, BATCH_G);
    assert.equal(plan.plan.source, 'rules');

    // The charge temperature is the stored °C value, shown in °F.
    const charge = plan$.locator('.keypoint', { has: page.locator('.k', { hasText: /^Charge$/ }) }).locator('.v');
    const chargeText = (await charge.innerText()).trim();
    assert.match(chargeText, /^\d+\.\d°F$/);
    const shown = shownNumber(chargeText);
    assert.ok(Math.abs(shown - toF(plan.plan.charge_temp)) <= 0.06, `${chargeText} for ${plan.plan.charge_temp} °C`);
    assert.ok(shown > 300 && shown < 480, `a plausible Fahrenheit charge temperature: ${chargeText}`);
    assert.doesNotMatch(await plan$.innerText(), /°C/);
    await page.waitForFunction(() => document.querySelector('[aria-label="Planned reference curve"] canvas') != null, null, {
      timeout: UI_WAIT_MS,
    });
    await screenshot(page, 'road-plan');
  });

  await step('the plan page preheats the simulator with plan v1 and the top bar speeds it up', async () => {
    await click(page.locator('.topbar').getByRole('button', { name: 'Roast with this plan' }));
    await page.locator('[data-page-content="roast"]').waitFor({ timeout: UI_WAIT_MS });
    await waitForTag(page, 'Preheating');
    const snap = await snapshot(page);
    assert.equal(snap.phase, 'preheat');
    assert.equal(snap.ctx.plan_id, plan.id);
    assert.equal(snap.ctx.bean_id, beanId);

    await click(page.locator('.topbar .ant-segmented').getByText('16×', { exact: true }));
    const fast = await waitForSnapshot(page, 'speed 16', (s) => s.speed === 16);
    if (fast.auto_mark) {
      // The marks of this roast are the roaster's own.
      await page.locator('.topbar label', { hasText: 'Auto-mark' }).locator('.ant-switch').click();
      await waitForSnapshot(page, 'auto-mark off', (s) => !s.auto_mark);
    }
    // The simulator must not drop by itself before the roaster does.
    assert.equal((await snapshot(page)).auto_follow, false);

    const chargeCard = cardOf(page, 'Charge');
    const target = (await chargeCard.locator('.card-h .sub').innerText()).trim();
    assert.match(target, /^Target \d+°F$/);
    assert.equal(shownNumber(target), Math.round(toF(plan.plan.charge_temp)));
  });

  await step('waits for the charge temperature, then Space charges', async () => {
    const chargeCard = cardOf(page, 'Charge');
    await chargeCard
      .locator('.hint.ok', { hasText: 'At charge temperature. You can charge.' })
      .waitFor({ timeout: PREHEAT_WAIT_MS });
    const hot = await snapshot(page);
    assert.ok(
      Math.abs(hot.reading.bt - plan.plan.charge_temp) <= 3,
      `the drum is at the charge temperature: ${hot.reading.bt} °C for ${plan.plan.charge_temp} °C`,
    );
    // The bean temperature readout is in °F.
    const bt = page.locator('.readouts .readout', { hasText: 'Bean temp BT' });
    const btText = await bt.locator('.v').innerText();
    assert.match(btText, /°F/);
    assert.ok(shownNumber(btText) > 300, `a plausible Fahrenheit drum temperature: ${btText}`);

    await blur(page);
    await page.keyboard.press('Space');
    await waitForTag(page, 'Roasting');
    assert.equal((await snapshot(page)).phase, 'roasting');
  });

  await step('Y and F mark yellowing and first crack as the beans reach them', async () => {
    const { yellow, first_crack: crack } = plan.plan;
    const markButton = (name) => page.locator('.events').getByRole('button', { name });

    const atYellow = await waitForSnapshot(
      page,
      'the beans reach yellowing',
      (s) => s.t > 60 && s.reading?.bt >= yellow.bt,
      ROAST_WAIT_MS,
    );
    await blur(page);
    await page.keyboard.press('y');
    await waitForSnapshot(page, 'yellowing marked', (s) => s.events.some((e) => e.kind === 'yellow'));
    await markButton('Mark Yellowing').and(page.locator('[disabled]')).waitFor({ timeout: UI_WAIT_MS });
    await screenshot(page, 'road-roast');

    await waitForSnapshot(
      page,
      `the beans reach first crack (${crack.bt} °C)`,
      (s) => s.t > atYellow.t + 30 && s.reading?.bt >= crack.bt - 2,
      ROAST_WAIT_MS,
    );
    await blur(page);
    await page.keyboard.press('F');
    const marked = await waitForSnapshot(page, 'first crack marked', (s) => s.events.some((e) => e.kind === 'first_crack'));
    const y = marked.events.find((e) => e.kind === 'yellow');
    const f = marked.events.find((e) => e.kind === 'first_crack');
    assert.ok(!y.auto && !f.auto, 'both marks are the roaster’s own');
    assert.ok(f.t > y.t);
    await markButton('Mark First crack').and(page.locator('[disabled]')).waitFor({ timeout: UI_WAIT_MS });
  });

  await step('D twice drops and saves, and the page goes on to the review', async () => {
    const crackAt = (await snapshot(page)).events.find((e) => e.kind === 'first_crack').t;
    await waitForSnapshot(page, 'some development', (s) => s.t >= crackAt + 60, ROAST_WAIT_MS);
    const saved = await recordEvents(page, 'roast://saved');
    await blur(page);
    await page.keyboard.press('d');
    await page.locator('.roast-alerts').getByText('Press D again to confirm the drop').waitFor({ timeout: UI_WAIT_MS });
    assert.equal((await snapshot(page)).phase, 'roasting', 'one D does not drop');
    await page.keyboard.press('D');
    savedId = await saved.waitFor();
    await saved.stop();
    await waitForTag(page, 'Dropped');
    await page.waitForFunction(
      () => [...document.querySelectorAll('button')].some((b) => b.textContent?.includes('Review and cup') && !b.disabled),
      null,
      { timeout: UI_WAIT_MS },
    );
    assert.equal((await snapshot(page)).saved_roast_id, savedId);
    await click(page.getByRole('button', { name: 'Review and cup' }));
  });

  const review$ = page.locator('[data-page-content="review"]');

  await step('lands on the review of the saved roast, with °F figures', async () => {
    await review$.waitFor({ timeout: UI_WAIT_MS });
    assert.equal(await page.locator('nav button[aria-current="page"]').getAttribute('data-page'), 'review');
    const roasts = await invoke(page, 'list_roasts', { beanId });
    assert.equal(roasts.length, 1);
    assert.equal(roasts[0].id, savedId);
    await page.locator('.card-h h2', { hasText: 'Automatic review' }).waitFor({ timeout: UI_WAIT_MS });

    const record = await invoke(page, 'get_roast', { id: savedId });
    assert.equal(record.plan_id, plan.id);
    assert.ok(record.summary.first_crack, 'first crack is in the saved roast');
    const drop = review$.locator('.kpi', { has: page.locator('.k', { hasText: /^Drop temp$/ }) }).locator('.v');
    const dropText = await drop.innerText();
    assert.ok(
      Math.abs(shownNumber(dropText) - toF(record.summary.drop.bt)) <= 0.06,
      `drop temperature ${dropText} for ${record.summary.drop.bt} °C`,
    );
    assert.doesNotMatch(await review$.innerText(), /°C/);
  });

  await step('weighs the outcome and saves a cupping', async () => {
    const outcome = cardOf(page, 'After the drop');
    await outcome.getByRole('spinbutton', { name: 'Roasted weight (g)' }).fill(String(ROASTED_G));
    await outcome.locator('.loss', { hasText: 'Weight loss 14.0%' }).waitFor({ timeout: UI_WAIT_MS });
    await waitForCardState(outcome, 'Saved');
    assert.equal((await invoke(page, 'get_roast', { id: savedId })).outcome.roasted_g, ROASTED_G);

    const cupping = cardOf(page, 'Cupping feedback');
    await cupping.getByText('Floral', { exact: true }).click();
    await cupping.getByRole('spinbutton', { name: 'Cupping score' }).fill('86.5');
    await waitForCardState(cupping, 'Saved');
    const cupped = await invoke(page, 'get_roast', { id: savedId });
    assert.deepEqual(cupped.cupping.liked, ['花香']);
    assert.equal(cupped.cupping.overall, 86.5);
  });

  await step('a calibration made and adopted on the calibration card makes plan v2', async () => {
    const calibration = cardOf(page, 'Calibration');
    await calibration.getByRole('combobox', { name: 'Add an adjustment by hand' }).click();
    await page.locator('.ant-select-item-option', { hasText: 'Development time' }).first().click();
    await calibration.locator('.cal-item').waitFor({ timeout: UI_WAIT_MS });
    assert.match(await calibration.locator('.cal-item').innerText(), /Added by hand/);
    await click(calibration.getByRole('button', { name: 'Adopt and make the next plan' }));
    await page.getByText('Adopted. Plan v2 is ready').waitFor({ timeout: UI_WAIT_MS });
    const open = calibration.getByRole('button', { name: 'Open plan v2' });
    await open.waitFor({ timeout: UI_WAIT_MS });
    await page.evaluate(() => document.querySelector('.content')?.scrollTo(0, 0));
    await screenshot(page, 'road-review');

    const detail = await invoke(page, 'bean_detail', { id: beanId });
    assert.deepEqual(
      detail.plans.map((p) => p.version),
      [2, 1],
    );
    const adopted = await invoke(page, 'get_roast', { id: savedId });
    assert.equal(adopted.calibration.state, 'adopted');
    assert.equal(adopted.calibration.next_plan_id, detail.plans[0].id);

    await click(open);
    await plan$.getByRole('heading', { name: 'Plan v2' }).waitFor({ timeout: UI_WAIT_MS });
    await page.locator('.topbar .ctx', { hasText: `${BEAN_NAME} · Plan v2` }).waitFor({ timeout: UI_WAIT_MS });
    assert.equal(await page.locator('nav button[aria-current="page"]').getAttribute('data-page'), 'plan');
  });

  await step('every button clicked and the navigation read in English', async () => {
    const nav = await page.locator('nav[aria-label="Main navigation"] button').allInnerTexts();
    const shown = [...nav, ...clicked].map((s) => s.trim());
    assert.deepEqual(
      shown.filter((label) => CJK.test(label)),
      [],
    );
    assert.ok(clicked.length >= 8, `the clicks were recorded: ${clicked.join(' | ')}`);
  });

  await step('no script errors on the page', () => {
    // Commands of later work answer 400 and the browser logs that; nothing
    // else may fail.
    assert.deepEqual(
      page.e2eErrors.filter((line) => !/status of 400/.test(line)),
      [],
    );
  });
});
