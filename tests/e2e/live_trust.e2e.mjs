// The live roast page under the conditions a roaster meets: a slow machine
// with the pointer resting on the simulator's speed buttons through a 16×
// roast, plan alerts while the readouts must stay in view, a simulator cue
// for an event already marked, the key caps of the mark buttons in both
// colour schemes, a web view that reports the C locale, and the pages in
// both languages for a look at their labels.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  blurFocus,
  invoke,
  markShown,
  pressUntilShown,
  recordEvents,
  screenshot,
  startSession,
  stepsInOrder,
  until,
  waitForPhaseTag,
} from './harness.mjs';

// Bounds on a hang, not speed requirements: a loaded machine (or a CI box
// with two cores running the journeys side by side) is slow.
const UI_WAIT_MS = 120_000;
const ROAST_WAIT_MS = 300_000;
const ALERT_POLL_MS = 200;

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

const snapshot = (page) => invoke(page, 'roast_snapshot');
const describe = (s) => `phase ${s.phase}, t ${s.t}, bt ${s.reading?.bt}, power ${s.power}, airflow ${s.airflow}`;

// Waits for a roast state, failing with where the roast stood instead.
async function untilRoast(page, what, check, timeout = ROAST_WAIT_MS) {
  let last;
  try {
    return await until(async () => {
      last = await snapshot(page);
      return check(last) ? last : null;
    }, what, timeout);
  } catch (error) {
    throw new Error(`${error.message} (${last ? describe(last) : 'no snapshot'})`);
  }
}

const waitForRoastTime = (page, seconds, timeout = ROAST_WAIT_MS) =>
  untilRoast(page, `roast time ${seconds}`, (s) => s.phase === 'roasting' && (s.t ?? 0) >= seconds, timeout);

const hasEvent = (s, kind) => s.events.some((e) => e.kind === kind);

async function pressKey(page, key) {
  await blurFocus(page);
  await page.keyboard.press(key);
}

// The mark buttons, by their names in the page's two languages.
const MARK_BUTTONS = {
  zh: { yellow: '标记转黄', first_crack: '标记一爆' },
  en: { yellow: 'Mark Yellowing', first_crack: 'Mark First crack' },
};

// Marks with the page's key and waits until the page shows the mark. A key
// pressed while the page still sends the last mark is not taken, so the
// key is pressed again when no mark has appeared, as a roaster would.
async function markWithKey(page, key, kind, language = 'zh') {
  const what = `${kind} marked with ${key}`;
  try {
    await pressUntilShown(() => pressKey(page, key), () => markShown(page, MARK_BUTTONS[language][kind]), {
      what,
      timeout: UI_WAIT_MS,
    });
  } catch (error) {
    throw new Error(`${error.message} (${describe(await snapshot(page))})`);
  }
  assert.ok(hasEvent(await snapshot(page), kind), `the roast holds the ${kind} the page shows`);
}

// D twice in quick succession, as a roaster drops: the second press must
// come within the prompt's two seconds, so nothing waits in between. When
// the roast has not ended a while later, the roaster presses D twice again.
async function dropWithKeys(page, droppedTag) {
  const dropped = () =>
    page.evaluate((tag) => document.querySelector('.topbar .roast-phase-tag')?.textContent?.includes(tag), droppedTag);
  const pressTwice = async () => {
    await pressKey(page, 'd');
    await page.keyboard.press('d');
  };
  await pressUntilShown(pressTwice, dropped, { what: 'dropped with D twice', retryAfter: 15_000, timeout: UI_WAIT_MS });
}

// Drives a control to its end with the page's arrow keys, as a roaster does.
async function controlToEnd(page, control, key, end) {
  await until(
    async () => {
      if ((await snapshot(page))[control] === end) return true;
      await pressKey(page, key);
      return false;
    },
    `${control} at ${end} with ${key}`,
    UI_WAIT_MS,
  );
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

// Watches the page for roast alerts from now on: every few hundred
// milliseconds (an alert stays for seconds) it notes each alert shown and
// any that covers the readouts or the chart. report() answers
// { seen: [texts], covering: [{ text, alert, reading }], readingsMissing }
// (the times an alert was shown without the readouts and chart beside it).
async function watchAlerts(page) {
  await page.evaluate((pollMs) => {
    const box = (el) => {
      const r = el.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    };
    const overlap = (a, b) =>
      a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    const report = { seen: [], covering: [], readingsMissing: 0 };
    const check = () => {
      const shown = document.querySelectorAll('.roast-alert, .ant-message-notice');
      if (shown.length === 0) return;
      const readings = [...document.querySelectorAll('.readouts, .roast-grid canvas')].map(box);
      if (readings.length < 2) report.readingsMissing++;
      for (const el of shown) {
        const text = el.textContent;
        if (!report.seen.includes(text)) report.seen.push(text);
        const alert = box(el);
        const covered = readings.find((reading) => overlap(alert, reading));
        if (covered && report.covering.length < 20) report.covering.push({ text, alert, reading: covered });
      }
    };
    window.__zuvodAlertWatch = { report, timer: setInterval(check, pollMs) };
  }, ALERT_POLL_MS);
  return {
    report: () => page.evaluate(() => window.__zuvodAlertWatch.report),
    stop: () => page.evaluate(() => clearInterval(window.__zuvodAlertWatch.timer)),
  };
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

test('a live page a roaster can trust', { timeout: 870_000 }, async (t) => {
  const session = await startSession();
  t.after(() => session.close());
  const { page } = session;
  page.setDefaultTimeout(UI_WAIT_MS);
  await page.setViewportSize({ width: 1440, height: 920 });
  await page.waitForSelector('.app .sider .live-chip', { timeout: UI_WAIT_MS });

  // The steps build on one another, in this order: after a failure the rest
  // are skipped rather than left to time out on a roast in a wrong state.
  const step = stepsInOrder(t, async (name, error) => {
    await screenshot(page, `live-trust-failure-${name.slice(0, 40)}`).catch(() => {});
    return new Error(`${error.message}\npage errors: ${JSON.stringify(page.e2eErrors)}`);
  });

  await step('a web view that reports the C locale still renders the page', async () => {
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
  const { plan } = seeded.plan;
  // Every tick of the Chinese roast, its cues included, from before the charge.
  let ticks;
  let alerts;

  await step('a throttled 16× roast with the pointer on the speed buttons throws nothing', async () => {
    ticks = await recordEvents(page, 'roast://tick');
    alerts = await watchAlerts(page);
    await preheatAndCharge(page, seeded);
    await waitForPhaseTag(page, '烘焙中', UI_WAIT_MS);
    // Every popup of the page is opened once and closed: a popup once shown
    // stays mounted, and one that re-rendered with every tick would queue an
    // update of its own each time, which a slow CPU never catches up with.
    await page.getByRole('combobox', { name: '背景参考曲线' }).click();
    await page.keyboard.press('Escape');
    await page.locator('.roast-abandon').click();
    await page.getByRole('button', { name: '继续烘' }).click();
    await page.locator('.roast-drop').click();
    await page.getByRole('button', { name: '再等等' }).click();
    await page.locator('.roast-slider .ant-slider-handle').first().hover();
    await page.getByRole('tooltip').filter({ hasText: '%' }).first().waitFor({ timeout: UI_WAIT_MS });
    // The pointer comes to rest, and the tooltip opens, before the CPU is
    // slowed: the test is the roast under a slow CPU, not finding a button.
    await page.locator('.topbar .ant-segmented').getByText('16×', { exact: true }).hover({ timeout: UI_WAIT_MS });
    const tooltip = page.getByRole('tooltip').filter({ hasText: '模拟器加速' });
    await tooltip.waitFor({ timeout: UI_WAIT_MS });
    const cdp = await session.context.newCDPSession(page);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 6 });
    try {
      // Through the whole early roast, with the tooltip open.
      await waitForRoastTime(page, 200);
      assert.ok(await tooltip.isVisible(), 'the tooltip stayed open');
    } finally {
      await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
      await cdp.detach();
    }
    assert.deepEqual(pageErrors(page), []);
    assert.equal((await snapshot(page)).speed, 16);
  });

  await step('the unmarked mark buttons show their key caps in both colour schemes', async () => {
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      for (const name of ['标记转黄', '标记一爆']) {
        const { cap, background } = await keyCapContrast(page, name);
        assert.notEqual(cap, background, `${scheme}: the key cap of ${name} is drawn in its background colour`);
      }
    }
    await page.emulateMedia({ colorScheme: 'light' });
  });

  await step('no cue banner for an event that is already marked', async () => {
    await page.mouse.move(5, 900);
    // At the preheat's power and airflow the beans level off far below
    // first crack, so the simulator's first-crack cue cannot have come yet.
    const early = (await ticks.events()).filter((tick) => tick.cues.includes('first_crack'));
    assert.deepEqual(early, [], 'no first-crack cue before the roaster marks it');
    await markWithKey(page, 'y', 'yellow');
    await markWithKey(page, 'f', 'first_crack');
    // Full power and no airflow, with the page's keys, make the beans climb
    // to the simulator's first crack.
    await controlToEnd(page, 'power', 'ArrowUp', 100);
    await controlToEnd(page, 'airflow', 'ArrowLeft', 0);
    const cue = await ticks.waitFor((tick) => tick.cues.includes('first_crack'), { timeout: ROAST_WAIT_MS });
    // The page has had the cue for a while (20 roast seconds).
    await waitForRoastTime(page, (cue.t ?? 0) + 20);
    assert.equal(await page.locator('.roast-cue', { hasText: '听到一爆了' }).count(), 0);
    assert.equal(await page.locator('.roast-cue', { hasText: '豆子开始转黄了' }).count(), 0);
  });

  await step('plan alerts never cover the readouts or the chart', async () => {
    // By the plan's drop time every step of the plan and the drop warning
    // have been due.
    await waitForRoastTime(page, plan.drop.t + 10);
    await ticks.stop();
    await screenshot(page, 'live-trust-roasting-zh');
    await alerts.stop();
    const { seen, covering, readingsMissing } = await alerts.report();
    assert.equal(readingsMissing, 0, 'the readouts and the chart were on the page whenever an alert was');
    assert.ok(seen.length > 0, 'plan alerts were shown during the roast');
    assert.deepEqual(covering, [], `alerts over a reading (of ${JSON.stringify(seen)})`);
  });

  await step('the alerts end with the drop and do not follow onto the review page', async () => {
    // Every alert that enters the page, however briefly it stays.
    await page.evaluate(() => {
      const added = [];
      new MutationObserver(() => {
        for (const el of document.querySelectorAll('.roast-alert')) if (!added.includes(el.textContent)) added.push(el.textContent);
      }).observe(document.body, { childList: true, subtree: true });
      window.__zuvodAddedAlerts = added;
    });
    await dropWithKeys(page, '已出豆');
    const added = await page.evaluate(() => window.__zuvodAddedAlerts);
    assert.ok(added.some((text) => text.includes('再按一次 D')), `the first D asked for the second: ${JSON.stringify(added)}`);
    assert.equal(await page.locator('.roast-alert').count(), 0);
    await page.getByRole('button', { name: '去复盘和杯测' }).click();
    await page.locator('.kpis').waitFor({ timeout: UI_WAIT_MS });
    assert.equal(await page.locator('.roast-alert').count(), 0);
    const { alerts: shown } = await alertsOverReadings(page);
    assert.deepEqual(shown.map((a) => a.text), []);
    await screenshot(page, 'live-trust-review-zh');
    assert.deepEqual(pageErrors(page), []);
  });

  await step('in English, the live and review pages for a look at their labels', async () => {
    const { prefs } = await invoke(page, 'app_info');
    await invoke(page, 'save_prefs', { prefs: { ...prefs, language: 'en' } });
    await page.reload();
    await page.waitForFunction(() => document.documentElement.lang === 'en', null, { timeout: UI_WAIT_MS });
    await preheatAndCharge(page, seeded, 'Preheating');
    await waitForPhaseTag(page, 'Roasting', UI_WAIT_MS);
    // Marks close together, as a quick roast has them.
    await waitForRoastTime(page, 240);
    await markWithKey(page, 'y', 'yellow', 'en');
    await waitForRoastTime(page, 290);
    await markWithKey(page, 'f', 'first_crack', 'en');
    await waitForRoastTime(page, 320);
    await page.locator('.topbar .ant-segmented').getByText('16×', { exact: true }).hover({ timeout: UI_WAIT_MS });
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
