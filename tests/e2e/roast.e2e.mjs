// The live roast page as a roaster uses it, against the real program and its
// simulator: a free roast preheated from the page and sped up from the
// page, charged with Space, marked with Y and F, power and airflow moved
// with the arrow keys, dropped with D twice, and on to the review of the
// one roast that was stored.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { blurFocus, invoke, recordEvents, screenshot, startSession, waitForPhaseTag } from './harness.mjs';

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
