// Every page fits a roaster's screen, in both languages: each page, drawer
// and dialog the other journeys reach is opened at the window's smallest
// size, a laptop's and a desktop's, in Chinese and in English, and measured
// (layout_probe.mjs): no floating layer over a control or reading it does not
// belong to, no text cut without a title giving it whole. The live page is
// measured in preheat at the window's page size, while a roast runs and its
// alerts show, and in English on through its marks made by hand and past the
// plan's last step to its planned drop, at the window's least size, a small
// laptop's and a laptop's; and so again for a roast resumed after the
// program was killed, under the recovery bar, in both languages. A date range's note moves
// nothing below the history's and the analysis's filter rows, and every
// control of the plan page shows, or is brought into view, in the window's
// page area (1356×758). One program and one
// browser; the sizes change on the same page. Screenshots of every view go to
// the artifacts folder.
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';

import { controlsOutside, layoutFaults, liveParts, markControls } from './layout_probe.mjs';
import { writeRoastLogs } from './roast_logs.mjs';
import { invoke, makeTempDir, recordEvents, removeDir, screenshot, SPARKLE_PATH, startSession, until } from './harness.mjs';

// Bounds on a hang, not speed requirements.
const UI_WAIT_MS = 30_000;

const SIZES = [
  [1100, 720],
  [1366, 768],
  [1920, 1080],
];
const LOG_BEANS = ['Colombia Huila Pink Bourbon', 'Ethiopia Guji Hambela Natural', 'Kenya Nyeri Karatu AA'];
const BEAN = { name: 'Ethiopia Guji Hambela Natural', origin: '埃塞俄比亚 · 古吉', process: '日晒', variety: '原生种', altitude: '2100', density: 740, moisture: 10.6, notes: '' };

// The label of a control in the page's language.
const L = (lang, zh, en) => (lang === 'en' ? en : zh);

const segmentItem = (page, text) => page.locator('.ant-segmented-item', { hasText: new RegExp(`^${text}$`) });

// Until the page shows itself at the new size: every analysis chart drawn at
// its box's width (a frame drawn at the earlier, wider size holds the page
// wide until it is redrawn), then the page's boxes no longer moving. A chart
// that never fits is left to the measurement to report.
async function settle(page) {
  await page
    .waitForFunction(
      () =>
        [...document.querySelectorAll('.stat-chart > svg')].every(
          (svg) => Math.abs(svg.getBoundingClientRect().width - Math.max(240, svg.parentElement.clientWidth)) <= 1,
        ),
      null,
      { timeout: UI_WAIT_MS },
    )
    .catch(() => {});
  const boxes = () =>
    page.evaluate(() =>
      [document.documentElement, ...document.querySelectorAll('.content, canvas, svg')]
        .map((el) => `${el.scrollWidth}x${el.scrollHeight}`)
        .join(' '),
    );
  let last = await boxes();
  for (let i = 0; i < 20; i++) {
    await page.waitForTimeout(250);
    const now = await boxes();
    if (now === last) return;
    last = now;
  }
}

async function openPage(page, key) {
  await page.locator(`nav button[data-page="${key}"]`).click();
  await page.locator(`.content[data-page-content="${key}"]`).waitFor({ timeout: UI_WAIT_MS });
}

async function dialogTitled(page, title) {
  const dialog = page.locator('.ant-modal', { has: page.locator('.ant-modal-title', { hasText: title }) });
  await dialog.waitFor({ timeout: UI_WAIT_MS });
  return dialog;
}

async function closeWithEscape(page, locator) {
  await page.keyboard.press('Escape');
  await locator.waitFor({ state: 'hidden', timeout: UI_WAIT_MS });
}

// Measures the open view at every size; answers the faults found.
async function measure(page, view, lang) {
  const faults = [];
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    // The pointer rests on the brand block, where it raises no tooltip.
    await page.mouse.move(2, 2);
    await settle(page);
    const { covered, cut } = await page.evaluate(`(${layoutFaults.toString()})()`);
    await screenshot(page, `layout-${view}-${lang}-${width}x${height}`);
    for (const fault of covered) faults.push(`${view} ${lang} ${width}×${height}: covered: ${fault}`);
    for (const fault of cut) faults.push(`${view} ${lang} ${width}×${height}: cut: ${fault}`);
  }
  return faults;
}

// The views: [name, open, close]; each opens from the page it leaves.
function views(lang) {
  const pageView = (key) => [key, (page) => openPage(page, key), async () => {}];
  const dialogFrom = (name, key, button, title) => [
    name,
    async (page) => {
      await openPage(page, key);
      // The icon's own label comes first in a button's name.
      await page.getByRole('button', { name: new RegExp(`(^|\\s)${button}$`) }).first().click();
      return dialogTitled(page, title);
    },
    (page, dialog) => closeWithEscape(page, dialog),
  ];
  const settingsTab = (index) => [
    `settings-${index}`,
    async (page) => {
      await openPage(page, 'settings');
      await page.locator('.settings-nav button').nth(index).click();
    },
    async () => {},
  ];
  const advisorTab = (index) => [
    `advisor-${index}`,
    async (page) => {
      await openPage(page, 'green');
      await page.getByRole('button', { name: L(lang, 'AI 助手', 'AI assistant') }).click();
      const drawer = page.locator('.advisor-drawer');
      await drawer.waitFor({ timeout: UI_WAIT_MS });
      await drawer.locator('.ant-segmented-item').nth(index).click();
      return drawer;
    },
    (page, drawer) => closeWithEscape(page, drawer),
  ];
  return [
    pageView('plan'),
    pageView('roast'),
    pageView('review'),
    pageView('history'),
    pageView('analysis'),
    pageView('green'),
    [
      'green-table-drawer',
      async (page) => {
        await openPage(page, 'green');
        await segmentItem(page, L(lang, '表格', 'Table')).click();
        await page.locator('.stock-table tr.clickable').first().click();
        const drawer = page.locator('.ant-modal.side-drawer');
        await drawer.waitFor({ timeout: UI_WAIT_MS });
        return drawer;
      },
      async (page, drawer) => {
        await closeWithEscape(page, drawer);
        await segmentItem(page, L(lang, '卡片', 'Cards')).click();
      },
    ],
    dialogFrom('green-receive', 'green', L(lang, '生豆入库', 'Receive green coffee'), L(lang, '生豆入库', 'Receive green coffee')),
    dialogFrom('green-count', 'green', L(lang, '盘点', 'Count'), L(lang, '盘点', 'Count')),
    advisorTab(0),
    advisorTab(1),
    advisorTab(2),
    advisorTab(3),
    pageView('roasted'),
    dialogFrom('roasted-take-out', 'roasted', L(lang, '出库', 'Take out'), L(lang, '出库', 'Take out')),
    dialogFrom('roasted-rest-days', 'roasted', L(lang, '养豆天数', 'Rest days'), L(lang, '养豆和赏味期的默认天数', 'Default rest and best-before days')),
    ...[0, 1, 2, 3, 4, 5, 6].map(settingsTab),
    [
      // A serial roaster chosen and not saved: the longest machine form, its save bar saying so.
      'settings-machine-unsaved',
      async (page) => {
        await openPage(page, 'settings');
        await page.locator('.settings-nav button').nth(0).click();
        await segmentItem(page, L(lang, 'RE zed', 'HB roaster')).click();
        await page.locator('.save-bar .save-state.warn >> visible=true').waitFor({ timeout: UI_WAIT_MS });
      },
      async (page) => {
        await segmentItem(page, L(lang, '模拟器', 'Simulator')).click();
      },
    ],
  ];
}

const pageInLanguage = (page, language) =>
  page.waitForFunction((lang) => document.documentElement.lang.startsWith(lang), language, { timeout: UI_WAIT_MS });

// While roasting the settings keep the language: it is changed by command.
async function switchLanguageByCommand(page, language) {
  const prefs = (await invoke(page, 'app_info')).prefs;
  await invoke(page, 'save_prefs', { prefs: { ...prefs, language } });
  await page.reload();
  await pageInLanguage(page, language);
}

// Through the settings, which the reload comes back to.
async function switchLanguage(page, language) {
  await openPage(page, 'settings');
  await page.locator('.settings-nav button').nth(4).click();
  await segmentItem(page, language === 'en' ? 'English' : '中文').click();
  await pageInLanguage(page, language);
  await page.locator('.content[data-page-content="settings"]').waitFor({ timeout: UI_WAIT_MS });
  assert.equal(await page.locator('.settings-nav button').nth(4).getAttribute('aria-current'), 'page');
}

// Each analysis chart's drawn width beside its box's, and how far the page
// reaches past the window, as the page stands after `frames` frames; null
// while no chart is drawn. Self-contained: it runs inside the page.
function chartWidths(frames = 0) {
  const measure = () => {
    const content = document.querySelector('.content');
    const charts = [...document.querySelectorAll('.stat-chart > svg')].map((svg) => ({
      drawn: Math.round(svg.getBoundingClientRect().width),
      box: Math.max(240, svg.parentElement.clientWidth),
    }));
    return charts.length > 0 ? { charts, past: content.scrollWidth - content.clientWidth } : null;
  };
  const after = (n, resolve) => (n > 0 ? requestAnimationFrame(() => after(n - 1, resolve)) : resolve(measure()));
  return frames > 0 ? new Promise((resolve) => after(frames, resolve)) : measure();
}

// The history at a laptop's 1366×768: every column within its box, none
// past the right edge where only sideways scrolling reaches it.
async function historyColumnFaults(page, lang) {
  await page.setViewportSize({ width: 1366, height: 768 });
  await openPage(page, 'history');
  await page.locator('.history-table tbody tr').first().waitFor({ timeout: UI_WAIT_MS });
  await settle(page);
  const { scroll, past } = await page.evaluate(() => {
    const box = document.querySelector('.history-rows');
    const right = box.getBoundingClientRect().right;
    return {
      scroll: box.scrollWidth - box.clientWidth,
      past: [...box.querySelectorAll('th')].filter((th) => th.getBoundingClientRect().right > right + 1).map((th) => th.innerText),
    };
  });
  const where = `history ${lang} 1366×768`;
  return [...(scroll > 1 ? [`${where}: scrolls sideways by ${scroll}px`] : []), ...past.map((title) => `${where}: column "${title}" past the right edge`)];
}

// The filter rows of the history and the analysis at 1366×768: a date
// range's note (a reversed range swapped, a date that is none) comes and
// goes on the line under the row and moves nothing below it.
async function dateNoteFaults(page, lang) {
  await page.setViewportSize({ width: 1366, height: 768 });
  const faults = [];
  const NOTES = [
    ['2025-01-31', '2025-01-01', L(lang, '开始日期晚于结束日期，已经对调', 'The start date was after the end date, so the two were swapped')],
    ['2025-13-45', '2025-01-31', L(lang, '「2025-13-45」不是日期', '“2025-13-45” is not a date')],
  ];
  for (const key of ['history', 'analysis']) {
    await openPage(page, key);
    const box = page.locator('.content .filters-box');
    await box.waitFor({ timeout: UI_WAIT_MS });
    await settle(page);
    // The row's box and what follows it (the table, the figures).
    const below = () =>
      box.evaluate((el) => [el.getBoundingClientRect().bottom, el.nextElementSibling?.getBoundingClientRect().top ?? null].map((v) => (v == null ? v : Math.round(v))));
    const dates = page.getByRole('group', { name: L(lang, '按日期筛选', 'Filter by date') });
    const start = dates.getByRole('textbox', { name: L(lang, '开始日期', 'Start date') });
    const end = dates.getByRole('textbox', { name: L(lang, '结束日期', 'End date') });
    const without = await below();
    for (const [from, to, said] of NOTES) {
      await start.fill(from);
      await end.fill(to);
      await end.press('Tab');
      const note = box.locator('.filters-note', { hasText: said });
      await note.waitFor({ timeout: UI_WAIT_MS });
      await settle(page);
      await screenshot(page, `layout-${key}-date-note-${lang}`);
      const withNote = await below();
      await dates.getByRole('button', { name: L(lang, '清除', 'Clear') }).click();
      await note.waitFor({ state: 'detached', timeout: UI_WAIT_MS });
      await settle(page);
      const after = await below();
      for (const [when, now] of [['with the note', withNote], ['once it went', after]]) {
        if (now[0] !== without[0] || (now[1] != null && without[1] != null && now[1] !== without[1])) {
          faults.push(`${key} ${lang} 1366×768: "${said}": what follows the filter row moved from ${without.join('/')} to ${now.join('/')} ${when}`);
        }
      }
    }
  }
  return faults;
}

// The plan page in the window's page area (1356×758): the plan buttons and
// everything above them show as the page opens; a control below the edge
// (only the list of versions may be) is brought into view by the wheel over
// its column and by Tab as it is focused.
async function planReachFaults(page, lang) {
  const where = `plan ${lang} 1356×758`;
  await page.setViewportSize({ width: 1356, height: 758 });
  await openPage(page, 'plan');
  await page.getByRole('button', { name: L(lang, '规则方案', 'Rule plan') }).waitFor({ timeout: UI_WAIT_MS });
  await page.mouse.move(2, 2);
  await settle(page);
  await screenshot(page, `layout-plan-reach-${lang}`);
  const controls = await page.evaluate(markControls);
  const state = () => page.evaluate(() => window.__reach.state());
  const toTop = () =>
    page.evaluate(() => {
      document.activeElement?.blur();
      document.querySelector('.content').scrollTop = 0;
    });
  const atFirst = new Set((await state()).inView);

  const byWheel = new Set();
  const column = await page.locator('.content .grid-2 > .stack').first().boundingBox();
  await page.mouse.move(column.x + column.width / 2, 400);
  for (let turn = 0; turn < 40; turn++) {
    await page.mouse.wheel(0, 120);
    await page.waitForTimeout(100);
    const now = await state();
    now.inView.forEach((n) => byWheel.add(n));
    if (now.scroll >= now.end - 1) break;
  }

  await toTop();
  const byTab = new Set();
  for (let press = 0; press < 2 * controls.length + 10; press++) {
    await page.keyboard.press('Tab');
    const now = await state();
    if (now.active >= 0 && now.activeInView) byTab.add(now.active);
  }
  await toTop();

  const faults = [];
  controls.forEach((control, i) => {
    if (atFirst.has(i)) return;
    const at = `"${control.name}" at ${control.top}–${control.bottom}`;
    if (!control.listed) faults.push(`${where}: ${at} below the window's edge as the page opens`);
    if (!byWheel.has(i) || !byTab.has(i)) {
      faults.push(`${where}: ${at} not brought into view${byWheel.has(i) ? '' : ' by the wheel'}${byTab.has(i) ? '' : ' by Tab'}`);
    }
  });
  return faults;
}

async function measureViews(page, lang, faults) {
  for (const [name, open, close] of views(lang)) {
    const opened = await open(page);
    faults.push(...(await measure(page, name, lang)));
    await close(page, opened);
  }
  faults.push(...(await historyColumnFaults(page, lang)));
  faults.push(...(await dateNoteFaults(page, lang)));
  faults.push(...(await planReachFaults(page, lang)));
}

// A roast of the simulator with a plan, slowed down once charged so that
// its plan alerts come one after another while the page is measured.
async function startRoast(page, planId, beanId) {
  const ticks = await recordEvents(page, 'roast://tick');
  await invoke(page, 'roast_options', { speed: 16, autoFollow: false, autoMark: false });
  await invoke(page, 'roast_preheat', { planId, beanId, batchG: null });
  await ticks.waitFor((tick) => tick.phase === 'preheat' && tick.reading != null, { timeout: UI_WAIT_MS });
  await invoke(page, 'roast_charge');
  await ticks.stop();
  await invoke(page, 'roast_options', { speed: 2, autoFollow: false, autoMark: false });
}

const DROP_PROMPT = { zh: '再按一次 D 确认出豆', en: 'Press D again to confirm the drop' };

// The sizes the live page is measured at while a roast runs: the window's
// least (where the page takes its narrow layout), a small laptop's and a
// laptop's.
const LIVE_SIZES = [
  [1100, 720],
  [1280, 720],
  [1366, 768],
];
// Under this width the plan's steps go under the side's cards, to be scrolled to.
const NARROW_LIVE = 1240;
// From this width up three alerts side by side each show their text whole;
// in a narrower window a long one gives way, its title holding it whole.
const ALERTS_WHOLE_FROM = 1366;

// The parts of a probe that lie outside the window, bar the plan's steps in
// a narrow window, which the page scrolls to.
const outsideParts = (probe, width) =>
  probe.outside.filter((part) => width > NARROW_LIVE || !part.startsWith('plan steps'));

// At each live size every working part of the live page shows at once,
// with a message showing or none, and a message coming moves none of them.
// The drop key's prompt, pressed once (which drops nothing), is the message
// brought on at a known moment, after one in which the plan's alerts have
// all gone; the next size is measured once the prompt has gone, so its
// press is a first one again.
async function liveFaults(page, lang) {
  await page.locator('.roast-alert').first().waitFor({ state: 'detached', timeout: 120_000 });
  const faults = [];
  for (const [width, height] of LIVE_SIZES) {
    const where = `roast-live ${lang} ${width}×${height}`;
    await page.setViewportSize({ width, height });
    await page.mouse.move(2, 2);
    await settle(page);
    const probe = () => page.evaluate(`(${liveParts.toString()})()`);
    const placed = (found, when) => [
      ...found.missing.map((part) => `${where} ${when}: no ${part}`),
      ...outsideParts(found, width).map((part) => `${where} ${when}: outside the window: ${part}`),
    ];
    const quiet = await probe();
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('d');
    const prompt = page.locator('.roast-alert', { hasText: DROP_PROMPT[lang] });
    await prompt.waitFor({ timeout: UI_WAIT_MS });
    await screenshot(page, `layout-roast-live-prompt-${lang}-${width}x${height}`);
    const prompted = await probe();
    await prompt.waitFor({ state: 'detached', timeout: UI_WAIT_MS });
    faults.push(...placed(quiet, 'without messages'), ...placed(prompted, 'with a message'));
    for (const [part, box] of Object.entries(quiet.boxes)) {
      const [left, top] = box.split(',').map(Number);
      const moved = prompted.boxes[part]?.split(',').map(Number);
      if (moved && (Math.abs(moved[0] - left) > 1 || Math.abs(moved[1] - top) > 1)) {
        faults.push(`${where}: ${part} moved from ${left},${top} to ${moved[0]},${moved[1]} when a message came`);
      }
    }
  }
  return faults;
}

// Plan alerts whose text does not show whole in its box, run inside the page.
function cutAlerts() {
  return [...document.querySelectorAll('.roast-alert .ant-alert-title')]
    .filter((title) => title.scrollWidth > title.clientWidth + 1)
    .map((title) => title.textContent);
}

// m:ss of a roast's clock, naming when a fault was seen.
const formatClock = (t) => `${Math.floor(t / 60)}:${String(Math.floor(t % 60)).padStart(2, '0')}`;

// Parts a roast by a plan shows from its charge to its drop, the next step
// too (past the plan's last step it says there is none); the hint comes and
// goes with what there is to say.
const ALWAYS_SHOWN = ['readout', 'chart', 'mark button', 'drop button', 'control', 'next step', 'discard', 'plan steps'];

// Watches the live page through a roast, measured at each live size in
// turn: every working part stays inside the window, where it stood at that
// size when first measured and at the size it had, and every alert shows
// its figures where the window is wide enough for them. `extra(page)` answers faults of its own at each look.
function liveWatch(page, what, extra = async () => []) {
  const faults = new Map();
  const fault = (key, text) => faults.has(key) || faults.set(key, text);
  const start = new Map();
  let turn = 0;
  return {
    async look(when) {
      const [width, height] = LIVE_SIZES[turn++ % LIVE_SIZES.length];
      const where = `${what} ${width}×${height}`;
      await page.setViewportSize({ width, height });
      await page.mouse.move(2, 2);
      await settle(page);
      const now = {
        ...(await page.evaluate(`(${liveParts.toString()})()`)),
        cut: await page.evaluate(cutAlerts),
        extra: await extra(page),
      };
      const first = start.get(width) ?? now;
      start.set(width, first);
      for (const part of now.missing.filter((p) => ALWAYS_SHOWN.includes(p))) fault(`${width} no ${part}`, `${where} ${when}: no ${part}`);
      for (const part of outsideParts(now, width)) fault(`${width} outside ${part.split(' "')[0]}`, `${where} ${when}: outside the window: ${part}`);
      if (width >= ALERTS_WHOLE_FROM) for (const text of now.cut) fault(`cut ${text}`, `${where} ${when}: alert cut: ${text}`);
      for (const text of now.extra) fault(`${width} ${text}`, `${where} ${when}: ${text}`);
      for (const [part, box] of Object.entries(now.boxes)) {
        const [left, top, w, h] = box.split(',').map(Number);
        const was = first.boxes[part]?.split(',').map(Number);
        if (was && (Math.abs(was[0] - left) > 1 || Math.abs(was[1] - top) > 1)) {
          fault(`${width} moved ${part}`, `${where}: ${part} moved from ${was[0]},${was[1]} to ${left},${top} ${when}`);
        }
        if (was && (Math.abs(was[2] - w) > 1 || Math.abs(was[3] - h) > 1)) {
          fault(`${width} resized ${part}`, `${where}: ${part} went from ${was[2]}×${was[3]} to ${w}×${h} ${when}`);
        }
      }
      return width;
    },
    // One look at every size.
    async lookAtEach(when) {
      for (let i = 0; i < LIVE_SIZES.length; i++) await this.look(when);
    },
    faults: () => [...faults.values()],
  };
}

// The roast run on at 16×, looked at each tick, until its clock reaches `endT`.
async function watchRoastUntil(page, watch, endT, onSnapshot = async () => {}) {
  for (;;) {
    const snap = await invoke(page, 'roast_snapshot');
    assert.equal(snap.phase, 'roasting', 'the roast runs on to its planned drop');
    await onSnapshot(snap);
    if (snap.t >= endT) return;
    await watch.look(`at ${formatClock(snap.t)}`);
  }
}

// In English, the marks made by hand on the page (yellowing, then first
// crack, each adding its undo link) and the roast run on at 16× through the
// plan's last steps, past the last one, to its planned drop, alerts and
// hints, looked at in turn at each live size. The roast must not have its
// yellowing marked yet.
async function markedRoastFaults(page, plan) {
  const watch = liveWatch(page, 'roast-live en, marked by hand');
  await watch.lookAtEach('before the marks');
  const mark = async (index, name) => {
    await page.locator('.roast-live .events button').nth(index).click();
    await page.locator('.roast-live .roast-undo button', { hasText: name }).waitFor({ timeout: UI_WAIT_MS });
    await watch.lookAtEach(`once ${name} was marked`);
  };
  await mark(0, 'Yellowing');
  await invoke(page, 'roast_options', { speed: 16, autoFollow: false, autoMark: false });
  const { first_crack: crack, drop, ops } = plan.plan;
  const lastStep = ops.at(-1);
  assert.ok(lastStep.t < drop.t, 'the plan\'s last step comes before its drop');
  let cracked = false;
  let pastLastStep = false;
  await watchRoastUntil(page, watch, drop.t, async (snap) => {
    const bt = snap.samples.at(-1)?.bt ?? 0;
    if (!cracked && (snap.t >= crack.t || bt >= crack.bt)) {
      await mark(1, 'First crack');
      await screenshot(page, 'layout-roast-live-marked-en');
      cracked = true;
    }
    if (!pastLastStep && snap.t > lastStep.t) {
      pastLastStep = true;
      await screenshot(page, 'layout-roast-live-past-last-step-en');
    }
  });
  assert.ok(pastLastStep, 'measured past the plan\'s last step');
  await invoke(page, 'roast_options', { speed: 2, autoFollow: false, autoMark: false });
  return watch.faults();
}

// The window's page area when the window is 1366×768: every control of the
// preheat page (charge, controls, the plan's steps with their link to the
// settings, discard) shows in it as the page opens, without scrolling.
const WINDOW_PAGE = { width: 1356, height: 758 };

async function preheatFaults(page, lang, planId, beanId) {
  const where = `roast-preheat ${lang} ${WINDOW_PAGE.width}×${WINDOW_PAGE.height}`;
  await invoke(page, 'roast_preheat', { planId, beanId, batchG: null });
  await openPage(page, 'roast');
  await page.locator('.roast-live .card:has(.ops)').waitFor({ timeout: UI_WAIT_MS });
  await page.getByRole('button', { name: L(lang, '放弃这一锅', 'Discard this roast') }).waitFor({ timeout: UI_WAIT_MS });
  await page.setViewportSize(WINDOW_PAGE);
  await page.mouse.move(2, 2);
  await settle(page);
  await page.evaluate(() => document.querySelector('.content')?.scrollTo(0, 0));
  const outside = await page.evaluate(`(${controlsOutside.toString()})()`);
  await screenshot(page, `layout-roast-preheat-${lang}-${WINDOW_PAGE.width}x${WINDOW_PAGE.height}`);
  return outside.map((control) => `${where}: outside the window: ${control}`);
}

async function measureLiveRoast(page, lang) {
  await openPage(page, 'roast');
  await page.locator('.roast-alert').first().waitFor({ timeout: 120_000 });
  const faults = await measure(page, 'roast-live', lang);
  return [...faults, ...(await liveFaults(page, lang))];
}

test('layout: every page, drawer and dialog fits at three sizes in both languages', { timeout: 840_000 }, async (t) => {
  const logs = await writeRoastLogs(24, { beans: LOG_BEANS });
  t.after(() => removeDir(logs));
  const dialogScript = path.join(logs, 'dialog.txt');
  await fsp.writeFile(dialogScript, `${logs}\n`);
  const session = await startSession({ env: { ZUVOD_DIALOG_SCRIPT: dialogScript } });
  t.after(() => session.close());
  const { page } = session;

  // A bean with a lot, imported roasts linked to it, and a plan to roast by;
  // the live roast below is weighed into the roasted stock.
  const bean = await invoke(page, 'save_bean', { id: null, info: BEAN });
  const today = new Date().toISOString().slice(0, 10);
  await invoke(page, 'add_lot', {
    beanId: bean.id,
    lot: { label: 'GJ-2501-07', supplier: '云南咖啡生豆商', received_on: today, price_per_kg: 168, extra_cost: 120, moisture: 10.6, density: 740, note: '' },
    receivedG: 12000,
  });
  const report = await invoke(page, 'import_artisan', { what: 'folder' });
  assert.equal(report.imported, 24, JSON.stringify(report));
  assert.ok((await invoke(page, 'list_roasts', { beanId: bean.id })).length > 0, 'imported roasts linked to the bean');
  const plan = await invoke(page, 'generate_plan', {
    req: { bean_id: bean.id, flavor: { style: 'balanced', notes: '' }, batch_g: 200, mode: 'rules', request_id: 'e2e-layout' },
  });

  const faults = [];
  await t.test('the preheat page at the window\'s size, in Chinese and in English', async () => {
    faults.push(...(await preheatFaults(page, 'zh', plan.id, bean.id)));
    await switchLanguageByCommand(page, 'en');
    faults.push(...(await preheatFaults(page, 'en', plan.id, bean.id)));
    await switchLanguageByCommand(page, 'zh');
    // The page in English reloads itself once more into Chinese, after the
    // document already said "zh": only its navigation in Chinese tells.
    await page.locator('nav button[data-page="roast"]', { hasText: '烘焙' }).waitFor({ timeout: UI_WAIT_MS });
  });

  await t.test('the live page while a roast runs, in Chinese and in English', async () => {
    await startRoast(page, plan.id, bean.id);
    faults.push(...(await measureLiveRoast(page, 'zh')));
    await switchLanguageByCommand(page, 'en');
    faults.push(...(await measureLiveRoast(page, 'en')));
    assert.ok(!(await invoke(page, 'roast_snapshot')).events.some((e) => e.kind === 'yellow'), 'no mark made before the marks by hand');
    faults.push(...(await markedRoastFaults(page, plan)));
    // Dropped and weighed, the roast fills the roasted stock for the views below.
    const saved = await recordEvents(page, 'roast://saved');
    const roastId = (await invoke(page, 'roast_drop')) ?? (await saved.waitFor(() => true)).id;
    await saved.stop();
    await invoke(page, 'add_roasted', { roastId, roastedG: 168 });
  });

  await t.test('every other view in English, then in Chinese', async () => {
    await measureViews(page, 'en', faults);
    await switchLanguage(page, 'zh');
    await measureViews(page, 'zh', faults);
  });

  await t.test('nothing covered and nothing cut', () => {
    assert.deepEqual(faults, []);
  });

  await t.test('the analysis charts fit their boxes from their first frame and in the frame after the window narrows', async () => {
    // Opened anew in a narrow window: the data, and with it the charts, come after the size.
    await page.setViewportSize({ width: 1100, height: 720 });
    await openPage(page, 'plan');
    const firstDrawn = page.waitForFunction(chartWidths, 0, { polling: 'raf', timeout: UI_WAIT_MS });
    await openPage(page, 'analysis');
    const first = await (await firstDrawn).jsonValue();
    for (const chart of first.charts) assert.equal(chart.drawn, chart.box, JSON.stringify(first));

    // Drawn wide, then the window narrows: the next frame already fits.
    await page.setViewportSize({ width: 1920, height: 1080 });
    await until(async () => {
      const wide = await page.evaluate(chartWidths, 0);
      return wide?.charts.every((c) => c.drawn === c.box && c.box > 850);
    }, 'the charts drawn at the wide size');
    await page.setViewportSize({ width: 1100, height: 720 });
    const narrowed = await page.evaluate(chartWidths, 2);
    for (const chart of narrowed.charts) assert.equal(chart.drawn, chart.box, JSON.stringify(narrowed));
    assert.equal(narrowed.past, 0, JSON.stringify(narrowed));
  });

  await t.test('the AI buttons carry the sparkle and the bean panel is a side drawer', async () => {
    await page.setViewportSize({ width: 1366, height: 768 });
    const sparkleIn = (button) => button.locator(`svg path[d="${SPARKLE_PATH}"]`).count();
    await openPage(page, 'green');
    assert.equal(await sparkleIn(page.getByRole('button', { name: 'AI 助手' })), 1);
    await openPage(page, 'roasted');
    assert.equal(await sparkleIn(page.getByRole('button', { name: 'AI 排烘焙' })), 1);
    await openPage(page, 'plan');
    assert.equal(await sparkleIn(page.getByRole('button', { name: /AI (重新)?生成方案/ })), 1);

    await openPage(page, 'green');
    await segmentItem(page, '表格').click();
    await page.locator('.stock-table tr.clickable').first().click();
    const drawer = page.locator('.ant-modal.side-drawer');
    await drawer.waitFor({ timeout: UI_WAIT_MS });
    // Along the right edge, the window's full height, 880 px wide.
    await until(async () => {
      const box = await drawer.boundingBox();
      return box && Math.round(box.x + box.width) === 1366 && Math.round(box.y) === 0 && Math.round(box.height) === 768 && Math.round(box.width) === 880;
    }, 'the bean drawer along the right edge');
    await closeWithEscape(page, drawer);
  });

  await t.test('the date range shows its placeholders and applies once both ends are in', async () => {
    await openPage(page, 'history');
    const dates = page.getByRole('group', { name: '按日期筛选' });
    const start = dates.getByRole('textbox', { name: '开始日期' });
    const end = dates.getByRole('textbox', { name: '结束日期' });
    assert.deepEqual([await start.inputValue(), await start.getAttribute('placeholder')], ['', '开始日期']);
    assert.deepEqual([await end.inputValue(), await end.getAttribute('placeholder')], ['', '结束日期']);
    const count = () => page.locator('.topbar .history-count').innerText();
    const all = await count();
    await start.fill('2025-01-01');
    assert.equal(await count(), all, 'half a range filters nothing');
    // The other end is picked on the calendar, which opens on the month of the first.
    await end.click();
    await page.locator('.date-calendar button[aria-label="2025-01-31"]').click();
    await page.locator('.date-calendar').waitFor({ state: 'hidden', timeout: UI_WAIT_MS });
    assert.equal(await end.inputValue(), '2025-01-31');
    await until(async () => /^\d+ \/ \d+ 锅$/.test(await count()), 'the range applied');
    await dates.getByRole('button', { name: '清除' }).click();
    await until(async () => (await count()) === all, 'the range cleared');

    // A date that is none is marked and said to be wrong, and filters nothing.
    for (const [field, other, typed] of [
      [start, end, '2025-13-45'],
      [end, start, '2025/02/30'],
    ]) {
      await other.fill('2025-01-31');
      await field.fill(typed);
      await field.press('Tab');
      assert.equal(await field.getAttribute('aria-invalid'), 'true', typed);
      await page.getByRole('alert').filter({ hasText: `「${typed}」不是日期` }).waitFor({ timeout: UI_WAIT_MS });
      assert.equal(await count(), all, `${typed} filters nothing`);
      await dates.getByRole('button', { name: '清除' }).click();
      assert.equal(await field.getAttribute('aria-invalid'), null);
    }

    // A reversed range is swapped in the fields, with a word saying so, and applied.
    await start.fill('2025-01-31');
    await end.fill('2025-01-01');
    assert.deepEqual([await start.inputValue(), await end.inputValue()], ['2025-01-01', '2025-01-31']);
    await page.getByRole('status').filter({ hasText: '开始日期晚于结束日期，已经对调' }).waitFor({ timeout: UI_WAIT_MS });
    await until(async () => /^\d+ \/ \d+ 锅$/.test(await count()), 'the swapped range applied');
    await dates.getByRole('button', { name: '清除' }).click();
    await until(async () => (await count()) === all, 'the range cleared');
  });

  await t.test('the advisor says there is no AI key before a run and leads to Settings', async () => {
    await openPage(page, 'green');
    await page.getByRole('button', { name: 'AI 助手' }).click();
    const drawer = page.locator('.advisor-drawer');
    await drawer.locator('.ant-alert', { hasText: '还没有拿到 AI 网关的 key' }).waitFor({ timeout: UI_WAIT_MS });
    await drawer.getByRole('button', { name: '生成采购建议' }).click();
    const confirm = page.locator('.ant-modal-confirm', { hasText: '还没有拿到 AI 网关的 key' });
    await confirm.waitFor({ timeout: UI_WAIT_MS });
    assert.equal(await drawer.locator('.ai-progress, [aria-busy="true"]').count(), 0, 'nothing was run');
    await confirm.getByRole('button', { name: '去设置' }).click();
    await page.locator('.content[data-page-content="settings"]').waitFor({ timeout: UI_WAIT_MS });
    await page.locator('.settings-nav button[aria-current="page"]', { hasText: 'AI' }).waitFor({ timeout: UI_WAIT_MS });
    assert.equal(await drawer.count(), 0);
  });
});

// A roast resumed after the program was killed mid-roast shows the recovery
// bar above the page, which pushes it down: with the bar showing, a 600 g
// roast by a rule plan is looked at in turn at each live size, in Chinese up
// to its first crack and in English on to its planned drop, every working
// part inside the window.
test('the live page of a resumed roast fits under the recovery bar in both languages', { timeout: 300_000 }, async (t) => {
  const dataHome = await makeTempDir('zuvod-e2e-resumed-');
  t.after(() => removeDir(dataHome));
  const first = await startSession({ dataHome });
  const bean = await invoke(first.page, 'save_bean', { id: null, info: { ...BEAN, density: null } });
  const plan = await invoke(first.page, 'generate_plan', {
    req: { bean_id: bean.id, flavor: { style: 'balanced', notes: '' }, batch_g: 600, mode: 'rules', request_id: 'e2e-layout-resumed' },
  });
  await startRoast(first.page, plan.id, bean.id);
  await invoke(first.page, 'roast_options', { speed: 16, autoFollow: false, autoMark: true });
  await until(async () => (await invoke(first.page, 'roast_snapshot')).t >= 60, 'a minute of roast', UI_WAIT_MS);
  process.kill(first.program.pid, 'SIGKILL');
  await first.close();

  const session = await startSession({ dataHome });
  t.after(() => session.close());
  const { page } = session;
  const bar = page.locator('.recovery-bar');
  await bar.waitFor({ timeout: UI_WAIT_MS });
  assert.equal((await invoke(page, 'roast_snapshot')).recovery?.kind, 'resumed');
  await invoke(page, 'roast_options', { speed: 16, autoFollow: false, autoMark: true });
  const barShown = async () => ((await bar.isVisible()) ? [] : ['the recovery bar is not showing']);
  const { first_crack: crack, drop } = plan.plan;

  const faults = [];
  for (const [lang, endT] of [
    ['zh', crack.t],
    ['en', drop.t],
  ]) {
    if (lang === 'en') await switchLanguageByCommand(page, 'en');
    // The page opens on the live roast by itself.
    await page.locator('.roast-live .next-op').waitFor({ timeout: UI_WAIT_MS });
    const watch = liveWatch(page, `roast-live ${lang} under the recovery bar`, barShown);
    await watchRoastUntil(page, watch, endT);
    await screenshot(page, `layout-roast-live-resumed-${lang}`);
    faults.push(...watch.faults());
  }
  assert.deepEqual(faults, []);
});
