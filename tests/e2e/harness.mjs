// The browser-test harness: the real program served headless (--serve) on a
// port of its own with a fresh data folder, driven by Debian's chromium
// through playwright-core.
//
//   import { test } from 'node:test';
//   import { startSession, invoke, waitForEvent } from './harness.mjs';
//
//   test('something', async (t) => {
//     const s = await startSession();
//     t.after(() => s.close());
//     const reply = await invoke(s.page, 'roast_snapshot');
//     const tick = await waitForEvent(s.page, 'roast://tick', { predicate: (p) => p.phase === 'idle' });
//   });
//
// Environment:
//   ZUVOD_BIN             the program (required)
//   ZUVOD_E2E_ARTIFACTS   where screenshots go (default: a folder in the temp dir)
//   ZUVOD_CHROMIUM        the browser (default /usr/bin/chromium)
//
// tests/ has no node_modules of its own: playwright-core comes from web/.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');

export const CHROMIUM = process.env.ZUVOD_CHROMIUM || '/usr/bin/chromium';

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Start-up includes opening the store and the (simulated) device; on a busy
// machine under the sanitizers that can take a while.
const STARTUP_TIMEOUT_MS = 60_000;
const STOP_GRACE_MS = 10_000;
const DEFAULT_EVENT_TIMEOUT_MS = 30_000;
const POLL_MS = 50;
const STDERR_KEEP = 64 * 1024;
// The sanitized program's exit code when its leak check at the end found a
// leak (platform/leak_check.h); the report is on its standard error.
const LEAKED_CODE = 23;

// Programs still running, killed by pid if the test process ends without
// having stopped them (a failed assertion before the teardown ran, say).
const running = new Set();
process.on('exit', () => {
  for (const child of running) {
    try {
      process.kill(child.pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
});

export function programPath() {
  const bin = process.env.ZUVOD_BIN;
  if (!bin) throw new Error('ZUVOD_BIN is not set: it must name the zadid-ize program');
  return bin;
}

export async function makeTempDir(prefix = 'zuvod-e2e-') {
  return fsp.mkdtemp(path.join(os.tmpdir(), prefix));
}

export async function removeDir(dir) {
  if (dir) await fsp.rm(dir, { recursive: true, force: true });
}

// A port nobody listens on right now (the kernel's choice on 127.0.0.1).
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function exited(child) {
  return child.exitCode !== null || child.signalCode !== null;
}

function waitForExit(child, ms) {
  if (exited(child)) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      child.off('exit', onExit);
      resolve(false);
    }, ms);
    const onExit = () => {
      clearTimeout(timer);
      resolve(true);
    };
    child.once('exit', onExit);
  });
}

// The first line of standard output, or a failure naming what went wrong.
function firstLine(child, stderrText) {
  return new Promise((resolve, reject) => {
    let buffered = '';
    const cleanup = () => {
      clearTimeout(timer);
      child.stdout.off('data', onData);
      child.off('exit', onExit);
    };
    const onData = (chunk) => {
      buffered += chunk;
      const end = buffered.indexOf('\n');
      if (end < 0) return;
      cleanup();
      resolve(buffered.slice(0, end).trim());
    };
    const onExit = (code, signal) => {
      cleanup();
      reject(new Error(`the program ended before printing its URL (code ${code}, signal ${signal})\n${stderrText()}`));
    };
    const timer = setTimeout(() => {
      cleanup();
      reject(new Error(`no URL from the program within ${STARTUP_TIMEOUT_MS} ms\n${stderrText()}`));
    }, STARTUP_TIMEOUT_MS);
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', onData);
    child.once('exit', onExit);
  });
}

// Starts `zadid-ize --serve --port N`. Options:
//   dataHome  an XDG_DATA_HOME to use (kept on stop); default a fresh temp
//             folder, removed on stop. Pass the dataHome of a stopped program
//             to start again on the same data.
//   port      the port (default a free one); pass the old port to keep the
//             page's browser storage across a restart.
//   env       extra environment variables.
//   args      extra program arguments.
//   bin       the program (default ZUVOD_BIN).
// Returns { url, origin, port, pid, dataHome, child, stderr(), stop() }.
export async function startProgram(options = {}) {
  const ownsDataHome = !options.dataHome;
  const dataHome = options.dataHome ?? (await makeTempDir('zuvod-e2e-data-'));
  const port = options.port ?? (await freePort());
  const child = spawn(options.bin ?? programPath(), ['--serve', '--port', String(port), ...(options.args ?? [])], {
    env: { ...process.env, XDG_DATA_HOME: dataHome, ...(options.env ?? {}) },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  running.add(child);
  child.once('exit', () => running.delete(child));

  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    stderr = (stderr + chunk).slice(-STDERR_KEEP);
  });
  const stderrText = () => stderr;

  const program = {
    port,
    pid: child.pid,
    dataHome,
    child,
    stderr: stderrText,
    url: '',
    origin: `http://127.0.0.1:${port}`,
    // SIGTERM, then SIGKILL after a grace period; resolves with
    // { code, signal, killed } once the process is gone, and fails when the
    // sanitized program reported a leak.
    async stop() {
      if (!exited(child)) {
        try {
          process.kill(child.pid, 'SIGTERM');
        } catch {
          // gone in between
        }
      }
      let killed = false;
      if (!(await waitForExit(child, STOP_GRACE_MS))) {
        killed = true;
        try {
          process.kill(child.pid, 'SIGKILL');
        } catch {
          // gone in between
        }
        await waitForExit(child, STOP_GRACE_MS);
      }
      if (ownsDataHome) await removeDir(dataHome);
      if (child.exitCode === LEAKED_CODE) throw new Error(`the program leaked memory:\n${stderrText()}`);
      return { code: child.exitCode, signal: child.signalCode, killed };
    },
  };

  try {
    const url = await firstLine(child, stderrText);
    if (!url.startsWith(`${program.origin}/?k=`)) throw new Error(`unexpected first line: ${url}`);
    program.url = url;
  } catch (error) {
    await program.stop();
    throw error;
  }
  // Nothing more is read from standard output, but the pipe must not fill up.
  child.stdout.resume();
  return program;
}

// Chromium with a fresh temporary profile (removed by playwright on close).
export async function launchBrowser() {
  if (!fs.existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} not found: run scripts/setup`);
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
}

// Opens `url` in a new page of `context` and waits for the shell's bridge.
// The page's console errors and uncaught exceptions are collected in
// page.e2eErrors, so a test can assert that none happened.
export async function openPage(context, url) {
  const page = await context.newPage();
  page.e2eErrors = [];
  page.on('pageerror', (error) => page.e2eErrors.push(`pageerror: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') page.e2eErrors.push(`console: ${message.text()}`);
  });
  await page.goto(url);
  const bridged = await page.evaluate(() => typeof window.__zuvod?.invoke === 'function');
  if (!bridged) throw new Error(`the page at ${page.url()} has no shell bridge`);
  return page;
}

// The program, a browser and its first page, signed in with the one-time
// token. Options as for startProgram. close() tears everything down.
export async function startSession(options = {}) {
  const program = await startProgram(options);
  let browser;
  try {
    browser = await launchBrowser();
    const context = await browser.newContext();
    const page = await openPage(context, program.url);
    return {
      program,
      browser,
      context,
      page,
      // Another page of the same signed-in context.
      newPage: (pathname = '/') => openPage(context, program.origin + pathname),
      async close() {
        await browser.close().catch(() => {});
        return program.stop();
      },
    };
  } catch (error) {
    if (browser) await browser.close().catch(() => {});
    await program.stop();
    throw error;
  }
}

// Calls a command through the page's bridge: { ok: true, value } for a
// reply, { ok: false, error } for a rejection (for a command error, its
// display text).
export async function tryInvoke(page, name, args) {
  return page.evaluate(
    ([command, commandArgs]) =>
      window.__zuvod.invoke(command, commandArgs).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error: error instanceof Error ? error.message : error }),
      ),
    [name, args],
  );
}

// Like tryInvoke, but answers the reply and throws on a rejection.
export async function invoke(page, name, args) {
  const result = await tryInvoke(page, name, args);
  if (!result.ok) {
    const error = new Error(`${name} rejected: ${JSON.stringify(result.error)}`);
    error.rejection = result.error;
    throw error;
  }
  return result.value;
}

let recorderCount = 0;

// Starts recording every `name` event the page receives through the bridge's
// listen; start it before the action that causes the event. Returns
//   events()                       the payloads so far
//   waitFor(predicate, {timeout})  the first recorded payload, from the start,
//                                  for which predicate(payload) holds; the
//                                  predicate runs in the page, so it may use
//                                  nothing from the test's scope
//   stop()                         unlistens
export async function recordEvents(page, name) {
  const id = `r${++recorderCount}`;
  await page.evaluate(
    async ([recorder, event]) => {
      const store = (window.__zuvodE2e ??= {});
      const entry = { payloads: [], unlisten: null };
      store[recorder] = entry;
      entry.unlisten = await window.__zuvod.listen(event, (e) => entry.payloads.push(e.payload));
    },
    [id, name],
  );
  return {
    events: () => page.evaluate((recorder) => window.__zuvodE2e[recorder].payloads.slice(), id),
    async waitFor(predicate = () => true, { timeout = DEFAULT_EVENT_TIMEOUT_MS } = {}) {
      // A string expression: the page's security policy forbids eval, but
      // not what the test driver evaluates.
      const probe = `(() => {
        const test = (${predicate.toString()});
        const found = window.__zuvodE2e[${JSON.stringify(id)}].payloads.find((p) => test(p));
        return found === undefined ? { found: false } : { found: true, payload: found };
      })()`;
      const deadline = Date.now() + timeout;
      for (;;) {
        const result = await page.evaluate(probe);
        if (result.found) return result.payload;
        if (Date.now() > deadline) throw new Error(`no matching "${name}" event within ${timeout} ms`);
        await new Promise((resolve) => setTimeout(resolve, POLL_MS));
      }
    },
    stop: () =>
      page.evaluate((recorder) => {
        const entry = window.__zuvodE2e[recorder];
        if (entry?.unlisten) entry.unlisten();
        delete window.__zuvodE2e[recorder];
      }, id),
  };
}

// The first `name` event (matching predicate, when given) that arrives from
// now on, for events that come repeatedly (ticks); for an event caused by an
// action, use recordEvents before the action.
export async function waitForEvent(page, name, { predicate, timeout } = {}) {
  const recorder = await recordEvents(page, name);
  try {
    return await recorder.waitFor(predicate, { timeout });
  } finally {
    await recorder.stop().catch(() => {});
  }
}

// Polls `check` until it gives a truthy value and returns that value; a
// bound on a hang, not a timing assertion.
export async function until(check, what = 'condition', timeout = 30_000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`not reached: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, POLL_MS));
  }
}

// One roast of the simulator at speed 16 through the commands: preheated for
// the plan and bean, charged at the first reading, yellowing marked at 240 s
// and first crack at 420 s, dropped at 500 s. Returns the stored roast's id.
export async function simulatedRoast(page, { planId, beanId, batchG = null }, { timeout = 180_000 } = {}) {
  const saved = await recordEvents(page, 'roast://saved');
  const ticks = await recordEvents(page, 'roast://tick');
  try {
    await invoke(page, 'roast_preheat', { planId, beanId, batchG });
    await invoke(page, 'roast_options', { speed: 16, autoFollow: false, autoMark: false });
    // Charging needs a first reading of the preheating drum.
    await ticks.waitFor((tick) => tick.phase === 'preheat' && tick.reading != null, { timeout: DEFAULT_EVENT_TIMEOUT_MS });
    await invoke(page, 'roast_charge');
    const at = (seconds) =>
      ticks.waitFor(new Function('tick', `return tick.phase === 'roasting' && (tick.t ?? 0) >= ${seconds};`), { timeout });
    await at(240);
    await invoke(page, 'roast_mark', { kind: 'yellow' });
    await at(420);
    await invoke(page, 'roast_mark', { kind: 'first_crack' });
    await at(500);
    const dropped = await invoke(page, 'roast_drop');
    return dropped ?? (await saved.waitFor(() => true, { timeout: DEFAULT_EVENT_TIMEOUT_MS })).id ?? null;
  } finally {
    await ticks.stop().catch(() => {});
    await saved.stop().catch(() => {});
  }
}

export function artifactsDir() {
  return process.env.ZUVOD_E2E_ARTIFACTS || path.join(os.tmpdir(), 'zuvod-e2e-artifacts');
}

// Saves a full-page screenshot as <artifacts>/<name>.png; answers the path.
export async function screenshot(page, name) {
  const dir = artifactsDir();
  await fsp.mkdir(dir, { recursive: true });
  const file = path.join(dir, `${String(name).replace(/[^A-Za-z0-9._-]+/g, '_')}.png`);
  await page.screenshot({ path: file, fullPage: true });
  return file;
}

// Whether the process with this pid has ended, waiting at most `ms`.
export function programExited(program, ms) {
  return waitForExit(program.child, ms);
}

// ---- the live roast page ----

/** Waits until the roast page's phase tag in the top bar shows `text`. */
export async function waitForPhaseTag(page, text, timeout = 30_000) {
  await page.waitForFunction(
    (t) => document.querySelector('.topbar .roast-phase-tag')?.textContent?.includes(t),
    text,
    { timeout },
  );
}

/**
 * Makes an input the way a roaster does on a page that may be slow to
 * answer, or may drop a key pressed while it is still busy with the last
 * one: `press()`, then watch the page until `shown()` answers truthy, and
 * press again only when nothing has shown for `retryAfter` ms. Answers what
 * `shown()` answered; fails after `timeout` ms, naming `what`.
 */
export async function pressUntilShown(press, shown, { what = 'input shown', retryAfter = 5_000, timeout = 30_000 } = {}) {
  const deadline = Date.now() + timeout;
  for (let presses = 1; ; presses++) {
    await press();
    const again = Math.min(Date.now() + retryAfter, deadline);
    for (;;) {
      const value = await shown();
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`not reached: ${what} (pressed ${presses} times)`);
      if (Date.now() > again) break;
      await new Promise((resolve) => setTimeout(resolve, POLL_MS));
    }
  }
}

/** Whether the roast page's mark button named `name` shows its event marked. */
// The path of the four-pointed AI mark every AI button and note carries.
export const SPARKLE_PATH = 'M8 0l1.8 5.2L15 7l-5.2 1.8L8 14l-1.8-5.2L1 7l5.2-1.8z';

export const markShown = (page, name) =>
  page.evaluate((label) => document.querySelector(`.card button[aria-label="${label}"]`)?.disabled === true, name);

/** Takes the focus off the control clicked last, so keys go to the page. */
export const blurFocus = (page) => page.evaluate(() => document.activeElement?.blur());

/**
 * Subtests of `t` that build on one another: after the first failure the
 * rest are skipped rather than left to time out in a wrong state.
 * `onFailure(name, error)` may record what it saw and return the error to throw.
 */
export function stepsInOrder(t, onFailure = (_name, error) => error) {
  let failed = false;
  return (name, body) =>
    t.test(name, async (st) => {
      if (failed) return st.skip('an earlier step failed');
      try {
        await body(st);
      } catch (error) {
        failed = true;
        throw await onFailure(name, error);
      }
    });
}
