// The live roast page under the conditions a roaster meets: a slow machine
// with the pointer resting on the simulator's speed buttons through a 16×
// roast, plan alerts while the readouts must stay in view, a simulator cue
// for an event already marked, the key caps of the mark buttons in both
// colour schemes, a web view that reports the C locale, and the pages in
// both languages for a look at their labels.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { blurFocus, invoke, recordEvents, screenshot, startSession, waitForPhaseTag } from './harness.mjs';

// Bounds on a hang, not speed requirements.
const UI_WAIT_MS = 30_000;
const ROAST_WAIT_MS = 240_000;
const POLL_MS = 100;

const BEAN = {
  name: '信赖测试豆',
  origin: '肯尼亚',
  process: '水洗',
  variety: '',
  altitude: '',
  density: null,
  moisture: null,
  notes: '',
};

const pageErrors = (page) => page.e2eErrors.filter((e) => e.startsWith('pageerror'));

async function until(what, check, timeout = UI_WAIT_MS) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    assert.ok(Date.now() < deadline, `not reached: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, POLL_MS));
  }
}

const snapshot = (page) => invoke(page, 'roast_snapshot');
const waitForRoastTime = (page, seconds, timeout = ROAST_WAIT_MS) =>
  until(`roast time ${seconds}`, async () => {
    const s = await snapshot(page);
    return s.phase === 'roasting' && (s.t ?? 0) >= seconds ? s : null;
  }, timeout);

function overlaps(a, b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The boxes of every shown roast alert that cover the readouts or the chart.
async function alertsOverReadings(page) {
  return page.evaluate(() => {
    const box = (el) => {
      const r = el.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    };
    const readings = [...document.querySelectorAll('.readouts, .roast-grid canvas')].map(box);
    const alerts = [...document.querySelectorAll('.roast-alert, .ant-message-notice')].map((el) => ({
      text: el.textContent,
      ...box(el),
    }));
    return { readings, alerts };
  });
}

// The key cap's text colour against the colour actually behind it.
async function keyCapContrast(page, buttonName) {
  return page.locator(`.card button[aria-label="${buttonName}"]`).evaluate((button) => {
    const cap = button.querySelector('.kbd');
    const behind = (el) => {
      for (let node = el; node; node = node.parentElement) {
        const bg = getComputedStyle(node).backgroundColor;
        if (bg && bg !== 'transparent' && !/rgba\(.*,\s*0\)$/.test(bg)) return bg;
      }
      return 'rgb(255, 255, 255)';
    };
    return { cap: getComputedStyle(cap).color, background: behind(cap) };
  });
}

async function seedPlan(page) {
  const bean = await invoke(page, 'save_bean', { id: null, info: BEAN });
  const plan = await invoke(page, 'generate_plan', {
    req: { bean_id: bean.id, flavor: { style: 'balanced', notes: '' }, batch_g: 200, mode: 'rules', request_id: 'e2e-trust' },
  });
  return { bean, plan };
}

// The plan's steps are left to the roaster (so their alerts come), and so
// are the marks (so the simulator's cues come).
async function preheatAndCharge(page, { bean, plan }, preheatTag = '预热中') {
  const ticks = await recordEvents(page, 'roast://tick');
  await invoke(page, 'roast_preheat', { planId: plan.id, beanId: bean.id, batchG: null });
  await invoke(page, 'roast_options', { speed: 16, autoFollow: false, autoMark: false });
  await ticks.waitFor((tick) => tick.phase === 'preheat' && tick.reading != null, { timeout: UI_WAIT_MS });
  await ticks.stop();
  await page.locator('nav button[data-page="roast"]').click();
  await waitForPhaseTag(page, preheatTag, UI_WAIT_MS);
  await invoke(page, 'roast_charge');
}

test('a live page a roaster can trust', { timeout: 900_000 }, async (t) => {
  const session = await startSession();
  t.after(() => session.close());
  const { page } = session;
  await page.setViewportSize({ width: 1440, height: 920 });
  await page.waitForSelector('.app .sider .live-chip', { timeout: UI_WAIT_MS });

  await t.test('a web view that reports the C locale still renders the page', async () => {
    await session.context.addInitScript(() => {
      Object.defineProperty(navigator, 'language', { configurable: true, get: () => 'C' });
      Object.defineProperty(navigator, 'languages', { configurable: true, get: () => ['C'] });
    });
    const cLocale = await session.newPage('/');
    try {
      await cLocale.waitForSelector('nav button[data-page="roast"]', { timeout: UI_WAIT_MS });
      assert.deepEqual(pageErrors(cLocale), []);
      // The chart is drawn too: the roast page's chart library formats numbers.
      await cLocale.locator('nav button[data-page="history"]').click();
      assert.deepEqual(pageErrors(cLocale), []);
    } finally {
      await cLocale.close();
    }
  });

  const seeded = await seedPlan(page);

  await t.test('a throttled 16× roast with the pointer on the speed buttons throws nothing', async () => {
    await preheatAndCharge(page, seeded);
    await waitForPhaseTag(page, '烘焙中', UI_WAIT_MS);
    const cdp = await session.context.newCDPSession(page);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 5 });
    try {
      await page.locator('.topbar .ant-segmented').getByText('16×', { exact: true }).hover();
      // Through the whole early roast, with the tooltip open.
      await waitForRoastTime(page, 200);
      assert.ok(await page.getByRole('tooltip').filter({ hasText: '模拟器加速' }).isVisible());
    } catch (error) {
      await screenshot(page, 'live-trust-throttled-failure').catch(() => {});
      throw new Error(`${error.message}\npage errors: ${JSON.stringify(page.e2eErrors)}`);
    } finally {
      await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
      await cdp.detach();
    }
    assert.deepEqual(pageErrors(page), []);
  });

  await t.test('the unmarked mark buttons show their key caps in both colour schemes', async () => {
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      for (const name of ['标记转黄', '标记一爆']) {
        const { cap, background } = await keyCapContrast(page, name);
        assert.notEqual(cap, background, `${scheme}: the key cap of ${name} is drawn in its background colour`);
      }
    }
    await page.emulateMedia({ colorScheme: 'light' });
  });

  // Yellowing marked by the roaster before the simulator's cue for it comes.
  const ticks = await recordEvents(page, 'roast://tick');
  await blurFocus(page);
  await page.keyboard.press('y');
  await until('yellowing marked', async () => (await snapshot(page)).events.some((e) => e.kind === 'yellow'));

  await t.test('plan alerts never cover the readouts or the chart', async () => {
    await page.mouse.move(5, 900);
    let seen = 0;
    // The plan's steps come within the first minute at 16×.
    const deadline = Date.now() + 60_000;
    while (seen < 3 && Date.now() < deadline) {
      const { readings, alerts } = await alertsOverReadings(page);
      assert.ok(readings.length >= 2, 'the readouts and the chart are on the page');
      for (const alert of alerts) {
        for (const reading of readings) assert.ok(!overlaps(alert, reading), `"${alert.text}" covers a reading`);
      }
      if (alerts.length > 0) seen++;
      await page.waitForTimeout(500);
    }
    assert.ok(seen > 0, 'a plan alert was shown during the roast');
    await screenshot(page, 'live-trust-roasting-zh');
    await blurFocus(page);
    await page.keyboard.press('f');
    await until('first crack marked', async () => (await snapshot(page)).events.some((e) => e.kind === 'first_crack'));
  });

  await t.test('no cue banner for an event that is already marked', async () => {
    const cue = await ticks.waitFor((tick) => tick.cues.includes('yellowing'), { timeout: ROAST_WAIT_MS });
    await ticks.stop();
    await waitForRoastTime(page, (cue.t ?? 0) + 20);
    assert.equal(await page.locator('.roast-cue', { hasText: '豆子开始转黄了' }).count(), 0);
  });

  await t.test('the alerts end with the drop and do not follow onto the review page', async () => {
    await blurFocus(page);
    await page.keyboard.press('d');
    await page.keyboard.press('d');
    await waitForPhaseTag(page, '已出豆', UI_WAIT_MS);
    assert.equal(await page.locator('.roast-alert').count(), 0);
    await page.getByRole('button', { name: '去复盘和杯测' }).click();
    await page.locator('.kpis').waitFor({ timeout: UI_WAIT_MS });
    assert.equal(await page.locator('.roast-alert').count(), 0);
    const { alerts } = await alertsOverReadings(page);
    assert.deepEqual(alerts.map((a) => a.text), []);
    await screenshot(page, 'live-trust-review-zh');
    assert.deepEqual(pageErrors(page), []);
  });

  await t.test('in English, the live and review pages for a look at their labels', async () => {
    const { prefs } = await invoke(page, 'app_info');
    await invoke(page, 'save_prefs', { prefs: { ...prefs, language: 'en' } });
    await page.reload();
    await page.waitForFunction(() => document.documentElement.lang === 'en', null, { timeout: UI_WAIT_MS });
    await preheatAndCharge(page, seeded, 'Preheating');
    await waitForPhaseTag(page, 'Roasting', UI_WAIT_MS);
    // Marks close together, as a quick roast has them.
    await waitForRoastTime(page, 240);
    await blurFocus(page);
    await page.keyboard.press('y');
    await waitForRoastTime(page, 290);
    await blurFocus(page);
    await page.keyboard.press('f');
    await waitForRoastTime(page, 320);
    await page.locator('.topbar .ant-segmented').getByText('16×', { exact: true }).hover();
    await page.getByRole('tooltip').first().waitFor({ timeout: UI_WAIT_MS });
    await screenshot(page, 'live-trust-roasting-en');
    await invoke(page, 'roast_drop');
    await waitForPhaseTag(page, 'Dropped', UI_WAIT_MS);
    await page.getByRole('button', { name: 'Review and cup' }).click();
    await page.locator('.kpis').waitFor({ timeout: UI_WAIT_MS });
    await screenshot(page, 'live-trust-review-en');
    assert.deepEqual(pageErrors(page), []);
  });
});
