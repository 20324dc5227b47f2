// Other pages and other browsers against the served page: a page on another
// 127.0.0.1 port is same-site with us (its requests carry the key cookie),
// yet it may neither end the real page's event stream nor frame the page;
// and a second browser on the spent address is told so and calls nothing.
import assert from 'node:assert/strict';
import http from 'node:http';
import { test } from 'node:test';

import { freePort, recordEvents, screenshot, startSession } from './harness.mjs';

// Bounds on a hang, not speed requirements.
const WAIT_MS = 30_000;
const POLL_MS = 50;

async function waitUntil(what, condition) {
  const giveUp = Date.now() + WAIT_MS;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > giveUp) throw new Error(`gave up waiting: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, POLL_MS));
  }
}

// A page on another loopback port: 20 images pointing at our event stream
// and the whole page in a frame.
async function startHostilePage(target) {
  const images = Array.from({ length: 20 }, (_, i) => `<img src="${target}/events?i=${i}" alt="">`).join('\n');
  const html = `<!doctype html><html><body>${images}
<iframe id="ui" src="${target}/" width="800" height="600"></iframe></body></html>`;
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(html);
  });
  const port = await freePort();
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((resolve) => server.close(resolve)) };
}

test('a page on another loopback port ends no stream and cannot frame the page', { timeout: 180_000 }, async (t) => {
  const session = await startSession();
  t.after(() => session.close());
  const target = session.program.origin;

  // Counts the real page's stream openings and failures: an ended stream
  // would come back by itself, so ticks alone would not show it.
  const context = session.context;
  await context.addInitScript(() => {
    const Real = window.EventSource;
    window.__streamLog = { opened: 0, errors: 0 };
    window.EventSource = class extends Real {
      constructor(...args) {
        super(...args);
        this.addEventListener('open', () => (window.__streamLog.opened += 1));
        this.addEventListener('error', () => (window.__streamLog.errors += 1));
      }
    };
  });
  const real = await session.newPage('/');
  const ticks = await recordEvents(real, 'roast://tick');
  await waitUntil('the real page hears ticks', async () => (await ticks.events()).length >= 2);
  await waitUntil('the real page has its stream', () => real.evaluate(() => window.__streamLog.opened === 1));

  const hostile = await startHostilePage(target);
  t.after(() => hostile.close());
  const attacker = await context.newPage();
  const streamAnswers = [];
  attacker.on('response', (response) => {
    if (new URL(response.url()).pathname === '/events') streamAnswers.push(response.status());
  });
  await attacker.goto(hostile.url);
  await waitUntil('every image was answered', () => streamAnswers.length === 20);
  assert.deepEqual([...new Set(streamAnswers)], [403]);

  await t.test('the real page keeps its one stream and its ticks', async () => {
    const before = (await ticks.events()).length;
    await waitUntil('three more ticks', async () => (await ticks.events()).length >= before + 3);
    assert.deepEqual(await real.evaluate(() => window.__streamLog), { opened: 1, errors: 0 });
  });

  await t.test('the framed page is refused', async () => {
    const frame = attacker.frames().find((f) => f !== attacker.mainFrame());
    assert.ok(frame, 'no frame on the hostile page');
    await waitUntil('the frame settled', async () => frame.url() !== '' && frame.url() !== 'about:blank');
    // Chromium puts its own error page in place of a refused document.
    assert.notEqual(new URL(frame.url()).origin, target, frame.url());
    const bridged = await frame.evaluate(() => typeof window.__zuvod).catch(() => 'unreachable');
    assert.notEqual(bridged, 'object');
    await screenshot(attacker, 'origin-guard-hostile-page');
  });
  await attacker.close();
});

test('a second browser on the spent address is told so and calls nothing', { timeout: 180_000 }, async (t) => {
  const session = await startSession();
  t.after(() => session.close());

  const second = await session.browser.newContext();
  t.after(() => second.close());
  const calls = [];
  second.on('request', (request) => {
    const { pathname } = new URL(request.url());
    if (pathname.startsWith('/ipc/') || pathname === '/events') calls.push(pathname);
  });
  const page = await second.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(session.program.url);
  assert.equal(page.url(), `${session.program.origin}/`, 'the token stays out of the address bar');

  const notice = page.locator('[data-notice="address-spent"]');
  await notice.waitFor({ timeout: WAIT_MS });
  const text = await notice.innerText();
  assert.match(text, /这个地址已经打开过/);
  assert.match(text, /This address was already opened/);
  assert.match(text, /重新启动 zuvod/);
  assert.match(text, /restart zuvod/);
  await page.waitForLoadState('networkidle');
  await screenshot(page, 'origin-guard-spent-address');
  assert.deepEqual(calls, []);
  assert.deepEqual(errors, []);

  // The first browser is unaffected.
  const first = await session.page.evaluate(() => window.__zuvod.invoke('live_params', {}).then(() => 'answered'));
  assert.equal(first, 'answered');
});
