// The application frame in a real browser against the real program: it
// loads in Chinese and in English, follows the system's dark setting, keeps
// the live chip and the live chart current from the ticks of a simulated
// roast, asks before quitting mid-roast, shows back-end texts as text, and
// refuses to fall back to the preview when the shell's bridge is missing.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { test } from 'node:test';

import { invoke, launchBrowser, programExited, screenshot, startProgram, startSession, until } from './harness.mjs';

// Bounds on a hang, not speed requirements.
const UI_WAIT_MS = 30_000;
const EXIT_WAIT_MS = 20_000;

// Keeps every EventSource the page opens, so that a test can deliver an
// event the headless program never emits (a window close request) through
// the bridge's own relay.
const EVENT_SOURCE_HOOK = `(() => {
  const Native = window.EventSource;
  if (!Native) return;
  window.__e2eSources = [];
  window.EventSource = class extends Native {
    constructor(...args) {
      super(...args);
      window.__e2eSources.push(this);
    }
  };
})();`;

async function deliver(page, name, payload) {
  await page.evaluate(
    ([event, data]) => {
      for (const source of window.__e2eSources) source.dispatchEvent(new MessageEvent(event, { data }));
    },
    [name, JSON.stringify(payload)],
  );
}

async function openFrame(session) {
  await session.context.addInitScript(EVENT_SOURCE_HOOK);
  const page = await session.newPage('/');
  await page.waitForSelector('.app .sider .live-chip', { timeout: UI_WAIT_MS });
  return page;
}

const chipText = (page) => page.locator('.live-chip').innerText();

async function waitForChip(page, text) {
  await page.waitForFunction((t) => document.querySelector('.live-chip')?.textContent?.includes(t), text, {
    timeout: UI_WAIT_MS,
  });
}

// Roast seconds shown on the chip while roasting ("… · m:ss").
async function chipSeconds(page) {
  const match = /(\d+):(\d\d)\s*$/.exec((await chipText(page)).trim());
  return match ? Number(match[1]) * 60 + Number(match[2]) : null;
}

// How many pixels of the live chart are drawn in each of the given colours.
async function chartPixels(page, colors) {
  return page.evaluate((wanted) => {
    // The chart draws in layers (axes, then lines): look at them as shown.
    const layers = [...document.querySelectorAll('[data-page-content="roast"] .uplot canvas')];
    if (layers.length === 0) return null;
    const canvas = document.createElement('canvas');
    canvas.width = layers[0].width;
    canvas.height = layers[0].height;
    const shown = canvas.getContext('2d');
    for (const layer of layers) shown.drawImage(layer, 0, 0);
    const { data } = shown.getImageData(0, 0, canvas.width, canvas.height);
    const rgb = wanted.map((hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)));
    const counts = wanted.map(() => 0);
    for (let p = 0; p < data.length; p += 4) {
      if (data[p + 3] < 200) continue;
      rgb.forEach(([r, g, b], k) => {
        if (Math.abs(data[p] - r) + Math.abs(data[p + 1] - g) + Math.abs(data[p + 2] - b) < 24) counts[k]++;
      });
    }
    return counts;
  }, colors);
}

const rootVar = (page, name) =>
  page.evaluate((v) => getComputedStyle(document.documentElement).getPropertyValue(v).trim(), name);

test('the frame in Chinese follows a simulated roast', { timeout: 300_000 }, async (t) => {
  const session = await startSession();
  t.after(() => session.close());
  const page = await openFrame(session);

  await t.test('loads in Chinese, light, with the navigation and the live chip', async () => {
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
    assert.equal(await page.title(), 'zuvod');
    const nav = await page.locator('nav[aria-label="主导航"] button').allInnerTexts();
    assert.deepEqual(
      nav.map((s) => s.trim()),
      ['烘前方案', '烘焙', '复盘与校准', '历史炉次', '分析', '生豆库存', '熟豆库存'],
    );
    assert.equal(await page.locator('nav button[aria-current="page"]').innerText(), '烘前方案');
    assert.equal(await page.locator('.brand .small').count(), 0, 'inside the shell there is no preview label');
    await waitForChip(page, '待机');
    assert.equal(await rootVar(page, '--bg'), '#f6f4f1');
  });

  await t.test('a preheat reaches the chip through the ticks', async () => {
    await invoke(page, 'roast_preheat', { planId: null, beanId: null, batchG: null });
    await waitForChip(page, '预热中');
    assert.match(await page.locator('.live-chip .dot').getAttribute('class'), /\bon\b/);
  });

  await t.test('charging shows the roast as running on the chip and the navigation', async () => {
    await invoke(page, 'roast_options', { speed: 16, autoFollow: true, autoMark: true });
    await invoke(page, 'roast_charge');
    await waitForChip(page, '烘焙中');
    assert.match(await page.locator('.live-chip .dot').getAttribute('class'), /\bhot\b/);
    assert.equal(await page.locator('nav button[data-page="roast"] .badge').innerText(), '进行中');
    // The dot pulses a few times and then stays still: an animation without
    // end would make the window redraw every frame for the whole roast.
    const endless = await page.evaluate(() =>
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().iterations === Infinity)
        .map((a) => `${a.animationName} on ${a.effect.target.className}`),
    );
    assert.deepEqual(endless, []);
    assert.match(await page.locator('.live-chip .dot.hot').evaluate((e) => getComputedStyle(e).animationName), /dot-pulse/);
  });

  await t.test('the live chart draws bean temperature and rate of rise', async () => {
    await page.locator('.live-chip').click();
    assert.equal(await page.locator('nav button[aria-current="page"]').getAttribute('data-page'), 'roast');
    assert.equal(await page.locator('nav button[data-page="roast"] .badge').count(), 0);
    // Past the turning point, so that the rate of rise exists.
    const deadline = Date.now() + UI_WAIT_MS;
    while (((await chipSeconds(page)) ?? 0) < 150) {
      assert.ok(Date.now() < deadline, `the roast clock did not move: ${await chipText(page)}`);
      await page.waitForTimeout(250);
    }
    await page.waitForTimeout(500);
    const [bt, ror] = await chartPixels(page, ['#e0661b', '#2f6fd6']);
    assert.ok(bt > 20, `bean temperature curve drawn (${bt} px)`);
    assert.ok(ror > 20, `rate-of-rise curve drawn (${ror} px)`);
    await screenshot(page, 'frame-light');
  });

  await t.test('follows the system dark setting without a reload', async () => {
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark', null, {
      timeout: UI_WAIT_MS,
    });
    assert.equal(await rootVar(page, '--bg'), '#151210');
    assert.equal(await page.locator('.logo-dark').isVisible(), true);
    assert.equal(await page.locator('.logo-light').isVisible(), false);
    await page.waitForTimeout(1500);
    const [bt] = await chartPixels(page, ['#ff8a3d']);
    assert.ok(bt > 20, `the chart redraws in the dark colours (${bt} px)`);
    await screenshot(page, 'frame-dark');
    await page.emulateMedia({ colorScheme: 'light' });
  });

  await t.test('shows a failed automatic save as plain text', async () => {
    const text = '<img src=x onerror="window.__owned=1">保存这一锅失败';
    await deliver(page, 'roast://error', text);
    const notice = page.locator('.ant-notification-notice').filter({ hasText: '保存这一锅失败' });
    await notice.waitFor({ timeout: UI_WAIT_MS });
    assert.ok((await notice.innerText()).includes('<img src=x'));
    assert.equal(await notice.locator('img').count(), 0);
    assert.equal(await page.evaluate(() => window.__owned), undefined);
    await notice.locator('.ant-notification-notice-close').click();
  });

  await t.test('asks before quitting mid-roast, once per request', async () => {
    const dialog = page.locator('.ant-modal-confirm');
    await deliver(page, 'app://close-requested', null);
    await dialog.waitFor({ timeout: UI_WAIT_MS });
    assert.ok((await dialog.innerText()).includes('正在烘焙，确定要退出吗？'));
    await deliver(page, 'app://close-requested', null);
    await page.waitForTimeout(300);
    assert.equal(await dialog.count(), 1, 'a second request opens no second dialog');

    await dialog.getByRole('button', { name: '继续烘' }).click();
    await dialog.waitFor({ state: 'detached', timeout: UI_WAIT_MS });
    await waitForChip(page, '烘焙中');

    await deliver(page, 'app://close-requested', null);
    await dialog.waitFor({ timeout: UI_WAIT_MS });
    await dialog.getByRole('button', { name: '退出' }).click();
    assert.equal(await programExited(session.program, EXIT_WAIT_MS), true);
    assert.equal(session.program.child.exitCode, 0);
  });

  await t.test('no script errors on the page', () => {
    assert.deepEqual(
      page.e2eErrors.filter((e) => e.startsWith('pageerror')),
      [],
    );
  });
});

test('the frame in English after the saved language changes', { timeout: 180_000 }, async (t) => {
  const session = await startSession();
  t.after(() => session.close());
  const page = await openFrame(session);
  await waitForChip(page, '待机');

  const prefs = (await invoke(page, 'app_info')).prefs;
  await invoke(page, 'save_prefs', { prefs: { ...prefs, language: 'en' } });
  // The saved language differs from the page's: the frame reloads the page.
  await page.reload();
  await page.waitForFunction(() => document.documentElement.lang === 'en', null, { timeout: UI_WAIT_MS });
  await page.waitForSelector('.live-chip', { timeout: UI_WAIT_MS });
  assert.equal(await page.title(), 'Vazed Aradizude');
  const nav = await page.locator('nav[aria-label="Main navigation"] button').allInnerTexts();
  assert.deepEqual(
    nav.map((s) => s.trim()),
    ['Plan', 'Roast', 'Review & calibrate', 'History', 'Analysis', 'Green stock', 'Roasted stock'],
  );
  await waitForChip(page, 'Idle');
  assert.ok((await chipText(page)).includes('Bean temp'));
  assert.equal(await page.evaluate(() => localStorage.getItem('lang')), 'en');
  await screenshot(page, 'frame-english');
});

test('a page loaded while a roast runs opens on the roast page, and its keys work there', { timeout: 180_000 }, async (t) => {
  const session = await startSession();
  t.after(() => session.close());
  let page = await openFrame(session);
  const shownPage = () => page.locator('nav button[aria-current="page"]').getAttribute('data-page');
  const onTheRoastPage = async (chip) => {
    await waitForChip(page, chip);
    await page.waitForSelector('[data-page-content="roast"]', { timeout: UI_WAIT_MS });
    assert.equal(await shownPage(), 'roast');
  };
  await waitForChip(page, '待机');
  assert.equal(await shownPage(), 'plan');

  await invoke(page, 'roast_preheat', { planId: null, beanId: null, batchG: null });
  await waitForChip(page, '预热中');
  await page.reload();
  await onTheRoastPage('预热中');

  await until(async () => (await invoke(page, 'roast_snapshot')).reading, 'a first reading to charge at', UI_WAIT_MS);
  await invoke(page, 'roast_charge');
  // Another page opened anew mid-roast, as well.
  page = await session.newPage('/');
  await onTheRoastPage('烘焙中');
  // The roaster's mark key reaches the roast page, pressed again while the
  // page's own script may still be coming.
  await until(
    async () => {
      await page.keyboard.press('y');
      return (await invoke(page, 'roast_snapshot')).events.some((e) => e.kind === 'yellow');
    },
    'yellowing marked by its key',
    UI_WAIT_MS,
  );
  assert.deepEqual(
    page.e2eErrors.filter((e) => e.startsWith('pageerror')),
    [],
  );
});

test('a shell page whose bridge did not load shows a fatal error, not the preview', { timeout: 120_000 }, async (t) => {
  const program = await startProgram();
  t.after(() => program.stop());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const context = await browser.newContext();
  await context.route('**/__shell/bridge.js', (route) =>
    route.fulfill({ status: 200, contentType: 'text/javascript', body: '' }),
  );
  const scripts = [];
  context.on('request', (request) => scripts.push(new URL(request.url()).pathname));
  const page = await context.newPage();
  await page.goto(program.url);
  await page.waitForSelector('.fatal [role="alert"]', { timeout: UI_WAIT_MS });
  assert.ok((await page.locator('.fatal').innerText()).includes('桥接脚本没有加载'));
  assert.equal(await page.locator('.app').count(), 0);
  assert.deepEqual(
    scripts.filter((p) => /\/assets\/backend-/.test(p)),
    [],
    'the preview back end is never fetched',
  );
});

test('the start-up reads go out before the page is built', { timeout: 120_000 }, async (t) => {
  const session = await startSession();
  t.after(() => session.close());
  // When the page's first element appears under the root, on the page's clock.
  await session.context.addInitScript(() => {
    new MutationObserver((_changes, observer) => {
      if (document.getElementById('root')?.firstChild) {
        window.__builtAt = performance.now();
        observer.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  });
  const page = await session.newPage('/');
  await page.waitForSelector('[data-page-content="plan"] .card', { timeout: UI_WAIT_MS });
  const { builtAt, sent } = await page.evaluate(() => ({
    builtAt: window.__builtAt,
    sent: Object.fromEntries(
      performance
        .getEntriesByType('resource')
        .filter((e) => e.name.includes('/ipc/'))
        .map((e) => [new URL(e.name).pathname.slice('/ipc/'.length), e.startTime])
        .reverse(),
    ),
  }));
  assert.ok(builtAt > 0, 'the page was built');
  for (const name of ['stock_overview', 'roasted_overview', 'app_info', 'roast_snapshot', 'account_status', 'live_params', 'list_beans']) {
    assert.ok(sent[name] !== undefined, `${name} was sent`);
    assert.ok(sent[name] < builtAt, `${name} sent at ${sent[name]} ms, before the page was built at ${builtAt} ms`);
  }
});

test('the page is built even in a window that draws no frames', { timeout: 120_000 }, async (t) => {
  // The frame is painted first and the page's own controls after the next
  // drawn frame; a hidden or minimised window never draws one.
  const session = await startSession();
  t.after(() => session.close());
  await session.context.addInitScript(() => {
    window.requestAnimationFrame = () => 0;
  });
  const page = await session.newPage('/');
  await page.waitForSelector('nav.nav button', { timeout: UI_WAIT_MS });
  await page.waitForFunction(
    () => (document.querySelector('[data-page-content="plan"]')?.childElementCount ?? 0) > 0,
    null,
    // Playwright polls on animation frames by default, and this window draws none.
    { timeout: UI_WAIT_MS, polling: 100 },
  );
});

test('the other pages come as parts fetched in the background, each allowed by its hash, never the preview back end', { timeout: 120_000 }, async (t) => {
  const session = await startSession();
  t.after(() => session.close());
  const { page, program } = session;
  const PARTS = ['RoastPage', 'ReviewPage', 'HistoryPage', 'SettingsPage', 'AnalysisPage', 'GreenStockPage', 'RoastedStockPage'];
  const scripts = () =>
    page.evaluate(() =>
      performance
        .getEntriesByType('resource')
        .map((e) => new URL(e.name).pathname)
        .filter((p) => p.endsWith('.js')),
    );
  const fetchedPart = (paths, name) => paths.some((p) => p.startsWith(`/assets/part-${name}-`));
  // Fetched once start-up is over, before any of them is asked for.
  let paths = [];
  for (const deadline = Date.now() + UI_WAIT_MS; Date.now() < deadline; await page.waitForTimeout(100)) {
    paths = await scripts();
    if (PARTS.every((name) => fetchedPart(paths, name))) break;
  }
  for (const name of PARTS) assert.ok(fetchedPart(paths, name), `${name} fetched in the background`);
  assert.deepEqual(paths.filter((p) => p.startsWith('/assets/backend-')), [], 'the preview back end is never fetched');

  // Every script the page fetched is allowed by its own hash, besides 'self'.
  const documentReply = await page.request.get(`${program.origin}/`);
  const policy = documentReply.headers()['content-security-policy'];
  const sources = /script-src ([^;]*)/.exec(policy)[1].split(' ');
  assert.equal(sources[0], "'self'");
  for (const path of paths.filter((p) => p.startsWith('/assets/'))) {
    const body = await (await page.request.get(`${program.origin}${path}`)).body();
    const source = `'sha256-${createHash('sha256').update(body).digest('base64')}'`;
    assert.ok(sources.includes(source), `${path} has its hash in the policy`);
  }

  // A part runs under the policy: its page shows.
  await page.locator('nav button[data-page="history"]').click();
  await page.locator('.history').waitFor({ timeout: UI_WAIT_MS });
});
