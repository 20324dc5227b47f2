// The program's page in the window's engine and in Chromium, side by side,
// on a large store. Not a test: it prints figures.
//
//   ZUVOD_BIN=build/zadid-ize node bench/window_pages.bench.mjs STORE.db|- [rounds]
//
// With ZUVOD_BIN_BEFORE naming an older build, each engine measures that
// one too, just before ZUVOD_BIN, and the figures stand side by side with
// their ratios (after / before).
//
// STORE.db as for bench/store_pages.bench.mjs (roasts-20000-40.db of
// bench/analysis_bench); "-" runs on a new, empty data folder and leaves
// the two large pages out. The window's engine is a bare WebKitGTK web view
// with default settings at the window's laptop size, 1366×768
// (bench/webview_driver.cpp, found beside ZUVOD_BIN or at
// ZUVOD_WEBVIEW_DRIVER), under its own Xvfb (xvfb-run) with software
// rendering, as the window runs on a machine without a GPU. Chromium is the
// e2e harness's headless browser at the same size.
//
// Figures, each the median of `rounds` (default 5):
//   first load: from the navigation to the last start-up call answered, on
//     the page's own clock (a fresh cache, already signed in);
//   reload: the same for a reload of that page;
//   history / analysis: from the click in the navigation to the rows, or
//     every figure, drawn, the page shown again and again in one page load
//     (the page keeps what it read: the first of these is a first visit);
//   first visit: the same, the page shown for the first time since the
//     page load (a reload before each);
//   resident: the program's resident size (VmRSS) with the page open and
//     its calls quiet for SETTLE_MS, once after the first load and once
//     after every round above;
//   CPU: the web process's share of one core (the WebKitWebProcess, or
//     Chromium's renderer) and the whole engine's (every process the
//     engine started, the X server included for WebKitGTK), over windows of
//     CPU_WINDOW_MS: with the page open and no roast, and during a simulated
//     roast at 1× and 16× on the live page, and at 16× on the plan page.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

import { launchBrowser, programPath, startProgram } from '../tests/e2e/harness.mjs';
import { analysisShown, callsAnswered, clickToShown, historyShown, summary } from './figures.mjs';
import { residentMb, startOnStore } from './stored_program.mjs';

const store = process.argv[2];
const rounds = Number(process.argv[3] ?? 5);
if (!store) {
  console.error('usage: node bench/window_pages.bench.mjs STORE.db|- [rounds]');
  process.exit(2);
}
const largeStore = store !== '-';
const WIDTH = 1366;
const HEIGHT = 768;
const WAIT_MS = 120_000;
const QUIET_MS = 500;
// Past the quiet spell after which the program hands memory back.
const SETTLE_MS = 5000;
const CPU_WINDOW_MS = 3000;
const TICKS_PER_S = 100; // USER_HZ, the unit of /proc/PID/stat's times
const NAV = 'nav.nav button';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- processes: who the engine started, and their CPU time ----

function readProc(pid, file) {
  try {
    return fs.readFileSync(`/proc/${pid}/${file}`, 'utf8');
  } catch {
    return null; // gone
  }
}

// [{pid, ppid, comm, cmdline}] of every process now.
function processes() {
  const list = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = readProc(name, 'stat');
    if (!stat) continue;
    const close = stat.lastIndexOf(')');
    const fields = stat.slice(close + 2).split(' ');
    list.push({
      pid: Number(name),
      ppid: Number(fields[1]),
      comm: stat.slice(stat.indexOf('(') + 1, close),
      cmdline: (readProc(name, 'cmdline') ?? '').replaceAll('\0', ' '),
    });
  }
  return list;
}

// Every process under `root` (not `root` itself).
function descendants(root) {
  const all = processes();
  const found = [];
  let parents = new Set([root]);
  while (parents.size) {
    const children = all.filter((p) => parents.has(p.ppid));
    found.push(...children);
    parents = new Set(children.map((p) => p.pid));
  }
  return found;
}

// utime + stime of a process in ticks (0 once it is gone).
function cpuTicks(pid) {
  const stat = readProc(pid, 'stat');
  if (!stat) return 0;
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

// Percent of one core used by `pids` over `ms`.
async function cpuPercent(pids, ms) {
  const before = pids.map(cpuTicks);
  const started = performance.now();
  await sleep(ms);
  const seconds = (performance.now() - started) / 1000;
  const ticks = pids.map(cpuTicks).reduce((sum, t, i) => sum + t - before[i], 0);
  return (ticks / TICKS_PER_S / seconds) * 100;
}

// ---- the two engines behind one face ----

// The window's engine: bench/webview_driver under xvfb-run.
class WebKitView {
  static async start() {
    const driver = process.env.ZUVOD_WEBVIEW_DRIVER || path.join(path.dirname(programPath()), 'webview_driver');
    if (!fs.existsSync(driver)) throw new Error(`${driver} not found: build the program with the window`);
    const child = spawn(
      'xvfb-run',
      ['-a', '-s', '-screen 0 1920x1080x24', 'dbus-run-session', '--', driver],
      { env: { ...process.env, NO_AT_BRIDGE: '1', GTK_A11Y: 'none' }, stdio: ['pipe', 'pipe', 'ignore'] },
    );
    const view = new WebKitView(child);
    await view.answer();
    return view;
  }

  constructor(child) {
    this.name = 'WebKitGTK';
    this.child = child;
    this.waiting = [];
    this.answers = [];
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      if (!line.startsWith('@@ ')) return; // a desktop-bus helper's words
      const reply = JSON.parse(line.slice(3));
      const waiter = this.waiting.shift();
      if (waiter) waiter(reply);
      else this.answers.push(reply);
    });
  }

  answer() {
    return new Promise((resolve, reject) => {
      const take = (reply) => (reply.ok ? resolve(reply.value) : reject(new Error(reply.error)));
      if (this.answers.length) take(this.answers.shift());
      else this.waiting.push(take);
    });
  }

  request(op, payload = '') {
    const bytes = Buffer.from(payload, 'utf8');
    this.child.stdin.write(`${op} ${bytes.length}\n`);
    this.child.stdin.write(bytes);
    return this.answer();
  }

  goto(url) {
    return this.request('load', url);
  }

  async fresh() {
    await this.request('fresh');
  }

  reload() {
    return this.request('reload');
  }

  // `fn(arg)` in the page; its value comes back through JSON.
  evaluate(fn, arg) {
    return this.request('call', `return JSON.stringify(await (${fn.toString()})(${JSON.stringify(arg)}));`);
  }

  webProcesses() {
    return descendants(this.child.pid).filter((p) => p.comm.startsWith('WebKitWebProces'));
  }

  engineProcesses() {
    return descendants(this.child.pid);
  }

  async close() {
    this.child.stdin.end('quit 0\n');
    await new Promise((resolve) => {
      const timer = setTimeout(() => {
        try {
          process.kill(this.child.pid, 'SIGTERM');
        } catch {
          // gone
        }
        resolve();
      }, 10_000);
      this.child.once('exit', () => {
        clearTimeout(timer);
        resolve();
      });
    });
  }
}

// Chromium through playwright, a fresh context for a fresh cache.
class ChromiumView {
  static async start() {
    const view = new ChromiumView();
    view.browser = await launchBrowser();
    return view;
  }

  constructor() {
    this.name = 'Chromium';
    this.cookies = [];
  }

  async newPage() {
    if (this.context) {
      this.cookies = await this.context.cookies();
      await this.context.close();
    }
    this.context = await this.browser.newContext({ viewport: { width: WIDTH, height: HEIGHT } });
    await this.context.addCookies(this.cookies);
    this.page = await this.context.newPage();
  }

  async goto(url) {
    if (!this.page) await this.newPage();
    await this.page.goto(url, { waitUntil: 'load' });
  }

  fresh() {
    return this.newPage();
  }

  reload() {
    return this.page.reload({ waitUntil: 'load' });
  }

  evaluate(fn, arg) {
    return this.page.evaluate(fn, arg);
  }

  webProcesses() {
    return this.engineProcesses().filter((p) => p.cmdline.includes('--type=renderer'));
  }

  engineProcesses() {
    return descendants(process.pid).filter((p) => p.cmdline.includes('chrom'));
  }

  close() {
    return this.browser.close().catch(() => {});
  }
}

// ---- what is measured ----

function waitForSelector([selector, limit]) {
  return new Promise((resolve, reject) => {
    const deadline = performance.now() + limit;
    const check = () => {
      const element = document.querySelector(selector);
      if (element && element.getClientRects().length > 0) return resolve(true);
      if (performance.now() > deadline) return reject(new Error(`${selector}: not shown`));
      setTimeout(check, 10);
    };
    check();
  });
}

function invokeInPage([name, args]) {
  return window.__zuvod.invoke(name, args);
}

const invoke = (view, name, args = {}) => view.evaluate(invokeInPage, [name, args]);

async function loadAnswered(view, load) {
  await load();
  await view.evaluate(waitForSelector, [NAV, WAIT_MS]);
  return view.evaluate(callsAnswered, QUIET_MS);
}

async function pageTimes(view, origin) {
  const times = { first: [], reload: [], history: [], analysis: [], 'history, first visit': [], 'analysis, first visit': [] };
  for (let i = 0; i < rounds; i++) {
    await view.fresh();
    times.first.push(await loadAnswered(view, () => view.goto(`${origin}/`)));
    times.reload.push(await loadAnswered(view, () => view.reload()));
  }
  for (let i = 0; largeStore && i < rounds; i++) {
    for (const [key, ready] of [['history', historyShown], ['analysis', analysisShown]]) {
      await loadAnswered(view, () => view.reload());
      times[`${key}, first visit`].push((await view.evaluate(clickToShown, [key, ready, WAIT_MS])).click);
      await view.evaluate(clickToShown, ['plan', [[NAV, 1]], WAIT_MS]);
      await sleep(200);
    }
  }
  for (let i = 0; largeStore && i < rounds; i++) {
    for (const [key, ready] of [['history', historyShown], ['analysis', analysisShown]]) {
      times[key].push((await view.evaluate(clickToShown, [key, ready, WAIT_MS])).click);
      await view.evaluate(clickToShown, ['plan', [[NAV, 1]], WAIT_MS]);
      await sleep(200);
    }
  }
  return times;
}

async function cpuShares(view) {
  const web = view.webProcesses().map((p) => p.pid);
  const engine = view.engineProcesses().map((p) => p.pid);
  const shares = { web: [], engine: [] };
  for (let i = 0; i < rounds; i++) {
    const [w, e] = await Promise.all([cpuPercent(web, CPU_WINDOW_MS), cpuPercent(engine, CPU_WINDOW_MS)]);
    shares.web.push(w);
    shares.engine.push(e);
  }
  return shares;
}

const openPage = (view, key) => view.evaluate(clickToShown, [key, [[`[data-page-content="${key}"]`, 1]], WAIT_MS]);

async function snapshotWhen(view, test) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const snap = await invoke(view, 'roast_snapshot');
    if (test(snap)) return snap;
    if (Date.now() > deadline) throw new Error(`the simulated roast did not get there: phase ${snap.phase}`);
    await sleep(100);
  }
}

async function cpuTimes(view) {
  const cpu = {};
  await openPage(view, 'roast');
  await sleep(1000);
  cpu['idle, live page'] = await cpuShares(view);
  await invoke(view, 'roast_preheat', { planId: null, beanId: null, batchG: null });
  await invoke(view, 'roast_options', { speed: 1, autoFollow: false, autoMark: false });
  await snapshotWhen(view, (s) => s.reading != null);
  await invoke(view, 'roast_charge');
  await snapshotWhen(view, (s) => s.phase === 'roasting');
  await sleep(1000);
  cpu['roast 1×, live page'] = await cpuShares(view);
  await invoke(view, 'roast_options', { speed: 16, autoFollow: false, autoMark: false });
  await sleep(1000);
  cpu['roast 16×, live page'] = await cpuShares(view);
  await openPage(view, 'plan');
  await sleep(1000);
  cpu['roast 16×, plan page'] = await cpuShares(view);
  await invoke(view, 'roast_abort');
  await snapshotWhen(view, (s) => s.phase !== 'roasting');
  return cpu;
}

async function measure(makeView, program) {
  const view = await makeView();
  try {
    await view.goto(program.url); // spends the one-time key
    await view.evaluate(waitForSelector, [NAV, WAIT_MS]);
    await sleep(SETTLE_MS);
    const resident = { 'page open': await residentMb(program.pid) };
    const times = await pageTimes(view, program.origin);
    await sleep(SETTLE_MS);
    resident['after the rounds'] = await residentMb(program.pid);
    const cpu = await cpuTimes(view);
    return { name: view.name, times, cpu, resident };
  } finally {
    await view.close();
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const builds = process.env.ZUVOD_BIN_BEFORE
  ? [
      ['before', process.env.ZUVOD_BIN_BEFORE],
      ['after', programPath()],
    ]
  : [['', programPath()]];
const results = [];
for (const makeView of [() => WebKitView.start(), () => ChromiumView.start()]) {
  for (const [build, bin] of builds) {
    // A program of its own per run: the one-time key is spent once.
    const program = largeStore ? await startOnStore(store, { bin }) : await startProgram({ bin });
    try {
      results.push({ build, ...(await measure(makeView, program)) });
    } finally {
      await program.stop();
    }
  }
}

console.log(`load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
for (const { name, build, times, cpu, resident } of results) {
  console.log(`== ${name} (${WIDTH}×${HEIGHT})${build ? `, ${build}` : ''}`);
  for (const [label, mb] of Object.entries(resident)) console.log(`program resident, ${label.padEnd(16)} ${mb} MB`);
  summary('first load, calls answered', times.first, { pad: 30 });
  summary('reload, calls answered', times.reload, { pad: 30 });
  if (largeStore) {
    summary('history click to shown', times.history, { pad: 30 });
    summary('analysis click to shown', times.analysis, { pad: 30 });
    summary('history, first visit', times['history, first visit'], { pad: 30 });
    summary('analysis, first visit', times['analysis, first visit'], { pad: 30 });
  }
  for (const [label, shares] of Object.entries(cpu)) {
    console.log(
      `CPU ${label.padEnd(24)} web process ${median(shares.web).toFixed(0)} %  ` +
        `engine ${median(shares.engine).toFixed(0)} %  (median of ${shares.web.length})`,
    );
  }
}
const keys = ['first', 'reload', 'history', 'analysis', 'history, first visit', 'analysis, first visit'].slice(
  0,
  largeStore ? undefined : 2,
);
const last = (engine) => results.filter((r) => r.name === engine).at(-1);
const [webkit, chromium] = [last('WebKitGTK'), last('Chromium')];
console.log('== WebKitGTK / Chromium (medians)');
for (const key of keys) {
  const ratio = median(webkit.times[key]) / median(chromium.times[key]);
  console.log(`${key.padEnd(30)} ${ratio.toFixed(2)}×`);
}
if (builds.length === 2) {
  for (const engine of ['WebKitGTK', 'Chromium']) {
    const [before, after] = results.filter((r) => r.name === engine);
    console.log(`== ${engine}: before → after (medians, after / before)`);
    for (const key of keys) {
      const [b, a] = [median(before.times[key]), median(after.times[key])];
      console.log(`${key.padEnd(30)} ${b.toFixed(0).padStart(5)} → ${a.toFixed(0).padStart(5)} ms  ${(a / b).toFixed(2)}×`);
    }
    for (const label of Object.keys(after.resident)) {
      const [b, a] = [Number(before.resident[label]), Number(after.resident[label])];
      console.log(`${`resident, ${label}`.padEnd(30)} ${b.toFixed(1).padStart(5)} → ${a.toFixed(1).padStart(5)} MB  ${(a / b).toFixed(2)}×`);
    }
  }
}
