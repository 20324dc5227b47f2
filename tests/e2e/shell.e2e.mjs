// The desktop shell as a browser sees it: the served page has the bridge,
// calls reach the real dispatcher, events arrive through the page's listener,
// and the program leaves promptly when asked to.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  freePort,
  invoke,
  programExited,
  screenshot,
  startProgram,
  startSession,
  tryInvoke,
  waitForEvent,
} from './harness.mjs';

// Generous: a bound on a hang, not a speed requirement.
const EXIT_WAIT_MS = 20_000;

test('the served page calls commands and hears events through the bridge', { timeout: 180_000 }, async (t) => {
  const session = await startSession();
  t.after(() => session.close());
  const { page } = session;

  await t.test('the token is spent and the address bar is clean', async () => {
    assert.equal(page.url(), `${session.program.origin}/`);
    assert.equal(await page.evaluate(() => document.querySelector('meta[name="zuvod-shell"]') !== null), true);
  });

  await t.test('a call gets the command reply', async () => {
    const params = await invoke(page, 'live_params');
    assert.equal(typeof params.alerts.op_lead, 'number');
    assert.equal(typeof params.hints.band, 'number');
    // A fresh data folder has no beans yet.
    assert.deepEqual(await invoke(page, 'list_beans'), []);
  });

  await t.test('an unknown command is rejected by the shell', async () => {
    const result = await tryInvoke(page, 'no_such_command', {});
    assert.deepEqual(result, { ok: false, error: 'Command no_such_command not found' });
    const plugin = await tryInvoke(page, 'plugin:window|set_title', { title: 'x' });
    assert.deepEqual(plugin, { ok: false, error: 'Command plugin:window|set_title not allowed by ACL' });
  });

  await t.test('roast://tick arrives through the page listener', async () => {
    const tick = await waitForEvent(page, 'roast://tick');
    assert.ok(['idle', 'preheat', 'roasting', 'done'].includes(tick.phase), JSON.stringify(tick));
    assert.ok('power' in tick && 'airflow' in tick);
  });

  await t.test('the page itself renders without uncaught script errors', async () => {
    await page.waitForSelector('#root > *');
    await screenshot(page, 'shell-first-page');
    assert.deepEqual(
      page.e2eErrors.filter((e) => e.startsWith('pageerror')),
      [],
    );
  });

  await t.test('another page of the same browser is signed in by the cookie', async () => {
    const second = await session.newPage('/history');
    assert.equal(typeof (await invoke(second, 'live_params')).alerts, 'object');
    await second.close();
  });
});

test('a page of another origin cannot call commands', { timeout: 120_000 }, async (t) => {
  const session = await startSession();
  t.after(() => session.close());
  const status = await session.page.evaluate(async (origin) => {
    // Same browser, cookie present, but no key in a request made without it.
    const response = await fetch(`${origin}/ipc/live_params`, {
      method: 'POST',
      credentials: 'omit',
      headers: { 'Content-Type': 'application/json', 'X-Zuvod-Ipc': 'x.1' },
      body: '{}',
    });
    return response.status;
  }, session.program.origin);
  assert.equal(status, 403);
});

test('quit_app ends the process with code 0 while a page listens for events', { timeout: 120_000 }, async (t) => {
  const session = await startSession();
  t.after(() => session.close());
  await waitForEvent(session.page, 'roast://tick');
  // quit_app never answers: the process is gone first.
  session.page.evaluate(() => window.__zuvod.invoke('quit_app', {}).catch(() => null)).catch(() => {});
  assert.equal(await programExited(session.program, EXIT_WAIT_MS), true, 'the program is still running');
  assert.equal(session.program.child.exitCode, 0);
});

test('SIGTERM ends the process in order while an event stream is open', { timeout: 120_000 }, async (t) => {
  const program = await startProgram({ port: await freePort() });
  t.after(() => program.stop());
  // An event stream held open by a plain client (not a browser that would
  // close it on its own).
  const cookie = await signIn(program);
  const controller = new AbortController();
  // With the fetch metadata our page's own EventSource sends.
  const headers = { Cookie: cookie, 'Sec-Fetch-Site': 'same-origin', 'Sec-Fetch-Mode': 'cors', 'Sec-Fetch-Dest': 'empty' };
  const events = await fetch(`${program.origin}/events`, { headers, signal: controller.signal });
  t.after(() => controller.abort());
  assert.equal(events.status, 200);
  const reader = events.body.getReader();
  await reader.read(); // the greeting: the stream is live

  process.kill(program.pid, 'SIGTERM');
  assert.equal(await programExited(program, EXIT_WAIT_MS), true, 'the program is still running');
  assert.equal(program.child.exitCode, 0);
  assert.equal(program.child.signalCode, null);
});

// Exchanges the program's one-time token for its key cookie.
async function signIn(program) {
  const response = await fetch(program.url, { redirect: 'manual' });
  assert.equal(response.status, 303);
  const cookie = response.headers.get('set-cookie');
  assert.ok(cookie, 'no key cookie');
  return cookie.split(';')[0];
}
