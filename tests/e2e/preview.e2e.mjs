// The front end alone in a plain browser: vite's dev server serves the page,
// no program runs, and every command goes to the in-browser preview back
// end. Every page opens, and a simulated roast is charged and dropped.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { freePort, launchBrowser, screenshot, stepsInOrder } from './harness.mjs';

// Bounds on a hang, not speed requirements: the dev server bundles the
// page's dependencies and compiles its modules on the first load, which on
// a busy machine takes minutes.
const SERVER_WAIT_MS = 180_000;
const UI_WAIT_MS = 180_000;
const STOP_GRACE_MS = 10_000;

const WEB_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');

// vite on 127.0.0.1 in a process group of its own, so that npx and the
// server it starts are stopped together by the group's pid.
async function startVite() {
  const port = await freePort();
  const child = spawn('npx', ['vite', '--port', String(port), '--host', '127.0.0.1', '--strictPort'], {
    cwd: WEB_DIR,
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, BROWSER: 'none', NO_COLOR: '1' },
  });
  let output = '';
  child.stdout.on('data', (c) => (output += c));
  child.stderr.on('data', (c) => (output += c));
  const stopGroup = (signal) => {
    try {
      process.kill(-child.pid, signal);
    } catch {
      // already gone
    }
  };
  process.on('exit', () => stopGroup('SIGKILL'));
  const url = `http://127.0.0.1:${port}/`;
  const deadline = Date.now() + SERVER_WAIT_MS;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`vite ended (code ${child.exitCode})\n${output}`);
    try {
      if ((await fetch(url)).ok) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) {
      stopGroup('SIGKILL');
      throw new Error(`vite did not serve ${url}\n${output}`);
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  return {
    url,
    async stop() {
      if (child.exitCode !== null) return;
      const ended = new Promise((resolve) => child.once('exit', resolve));
      stopGroup('SIGTERM');
      const timer = setTimeout(() => stopGroup('SIGKILL'), STOP_GRACE_MS);
      await ended;
      clearTimeout(timer);
    },
  };
}

const PAGES = ['plan', 'roast', 'review', 'history', 'analysis', 'green', 'roasted', 'settings'];

async function openPreview(browser, url, lang) {
  const context = await browser.newContext();
  context.setDefaultTimeout(UI_WAIT_MS);
  context.setDefaultNavigationTimeout(SERVER_WAIT_MS);
  await context.addInitScript((l) => localStorage.setItem('lang', l), lang);
  const page = await context.newPage();
  page.e2eErrors = [];
  page.on('pageerror', (error) => page.e2eErrors.push(`pageerror: ${error.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') page.e2eErrors.push(`console: ${m.text()}`);
  });
  await page.goto(url);
  await page.waitForSelector('.app .sider .brand', { timeout: UI_WAIT_MS });
  return page;
}

async function visit(page, key) {
  await page.locator(`.sider button[data-page="${key}"]`).click();
  await page.waitForSelector(`[data-page-content="${key}"]`, { timeout: UI_WAIT_MS });
}

test('the front end runs on the preview back end in a plain browser', async (t) => {
  const vite = await startVite();
  t.after(() => vite.stop());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const step = stepsInOrder(t);

  for (const [lang, mark] of [
    ['zh', '浏览器预览'],
    ['en', 'Browser preview'],
  ]) {
    await step(`every page opens (${lang})`, async () => {
      const page = await openPreview(browser, vite.url, lang);
      assert.equal((await page.locator('.sider .brand .small').innerText()).trim(), mark);
      for (const key of PAGES) {
        await visit(page, key);
        // The page has asked the preview for its data and drawn it.
        await page.waitForLoadState('networkidle');
        if (key === 'plan') await screenshot(page, `preview-plan-${lang}`);
      }
      await screenshot(page, `preview-settings-${lang}`);
      assert.deepEqual(page.e2eErrors, []);
      await page.context().close();
    });
  }

  await step('a simulated roast is charged and dropped', async () => {
    const page = await openPreview(browser, vite.url, 'zh');
    await visit(page, 'roast');
    await page.getByRole('button', { name: '自由烘焙' }).click();
    const charge = page.locator('.card', { has: page.locator('h2', { hasText: '入豆' }) }).getByRole('button', { name: /入豆/ });
    await charge.click({ timeout: UI_WAIT_MS });
    await page.waitForFunction(
      () => document.querySelector('.topbar .roast-phase-tag')?.textContent?.includes('烘焙中'),
      undefined,
      { timeout: UI_WAIT_MS },
    );
    // A few simulated seconds with samples before the drop.
    await page.waitForFunction(
      () => /\b0:0[3-9]|\b0:[1-5]\d|\b[1-9]:\d\d/.test(document.querySelector('.live-chip')?.textContent ?? ''),
      undefined,
      { timeout: UI_WAIT_MS },
    );
    await page.locator('.roast-drop').click();
    await page.locator('.ant-popconfirm').getByRole('button', { name: '出豆' }).click();
    await page.waitForFunction(
      () => document.querySelector('.topbar .roast-phase-tag')?.textContent?.includes('已出豆'),
      undefined,
      { timeout: UI_WAIT_MS },
    );
    await screenshot(page, 'preview-roast-dropped');
    assert.deepEqual(page.e2eErrors, []);
    await page.context().close();
  });
});
