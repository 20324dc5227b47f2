// A preheating roast on the live page while the program is attacked from
// every side at once: an AI gateway that streams its replies one character
// per event, endless chunked request bodies with and without the key, and
// AI-written SQL that would run for minutes or take gigabytes. The page
// must keep its one sample a second throughout.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import { test } from 'node:test';

import { startFakeGateway } from './fake_gateway.mjs';
import { invoke, startSession, tryInvoke, until } from './harness.mjs';

// Bounds on a hang, not speed requirements.
const ASK_WAIT_MS = 120_000;
// A roast samples once a second; a stalled page shows as a gap of many
// seconds (11 s, with every AI event sent on). A loaded machine may delay a
// tick or two, not this long.
const LONGEST_TICK_GAP_MS = 4_000;
const LEAST_TICK_SHARE = 0.7;

// A reply of some 200 k characters, each in an event of its own.
const DRIP_CHARS = 200_000;
const dripAnswer = () => ({ drip: `{"answer":"最近的豆子都很稳定。"${' '.repeat(DRIP_CHARS)}}` });

// The statements of a query-writing model gone wrong.
const SLOW_SQL = {
  // A statement long enough to be scanned for minutes.
  parens: `SELECT ${'a('.repeat(200_000)}`,
  // One LIKE with a 50 KB pattern over a 128 KB text: a single long step.
  like: `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 131000),
t(s) AS (SELECT group_concat('a', '') FROM n),
p(q) AS (SELECT '%' || substr(s, 1, 49990) || 'b%' FROM t)
SELECT s LIKE q FROM t, p`,
  // Fifty instr calls in one row.
  instr: `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 131000),
t(s) AS (SELECT group_concat('a', '') FROM n),
p(q) AS (SELECT substr(s, 1, 50000) || 'b' FROM t)
SELECT ${Array(50).fill('instr(s, q)').join(' + ')} FROM t, p`,
  // Each CTE reads the one before twice, never stored: gigabytes to prepare.
  ctes: (() => {
    const depth = 17;
    const parts = ['c0(x) AS (SELECT 1)'];
    for (let i = 1; i <= depth; i++) {
      parts.push(`c${i}(x) AS NOT MATERIALIZED (SELECT x FROM c${i - 1} UNION ALL SELECT x FROM c${i - 1})`);
    }
    return `WITH ${parts.join(',\n')}\nSELECT count(*) FROM c${depth}`;
  })(),
};

// The gateway's reply: the question names what it is to get. A question's
// first request gets its statement; the repair round after the statement's
// refusal gets a plain answer.
function gatewayReply() {
  const asked = new Map();
  return (request) => {
    const text = JSON.stringify(request.json?.messages ?? []);
    const shape = Object.keys(SLOW_SQL).find((name) => text.includes(`〔${name}〕`));
    if (!shape) return dripAnswer();
    const turn = (asked.get(shape) ?? 0) + 1;
    asked.set(shape, turn);
    if (turn === 1) return JSON.stringify({ sql: SLOW_SQL[shape], note: shape });
    return JSON.stringify({ answer: '这个查不了。', caveats: [] });
  };
}

async function session(t) {
  const gateway = await startFakeGateway({ reply: gatewayReply() });
  t.after(() => gateway.close());
  const s = await startSession({ env: { AI_GATEWAY_API_KEY: 'e2e-gateway-key' } });
  t.after(() => s.close());
  const info = await invoke(s.page, 'app_info');
  await invoke(s.page, 'save_ai_settings', { settings: { ...info.ai, base_url: gateway.url } });
  await s.page.locator('nav button[data-page="roast"]').click();
  await invoke(s.page, 'roast_preheat', { planId: null, beanId: null, batchG: null });
  return { ...s, gateway };
}

// Notes in the page when each tick and each AI progress event arrived.
async function watchPage(page) {
  await page.evaluate(async () => {
    const seen = (window.__flood = { ticks: [], progress: [] });
    await window.__zuvod.listen('roast://tick', () => seen.ticks.push(performance.now()));
    await window.__zuvod.listen('ai://progress', (e) => seen.progress.push(e.payload));
  });
  return {
    now: () => page.evaluate(() => performance.now()),
    ticks: () => page.evaluate(() => window.__flood.ticks.slice()),
    progress: (id) => page.evaluate((rid) => window.__flood.progress.filter((p) => p.request_id === rid), id),
  };
}

async function assertTicking(watch, from) {
  const to = await watch.now();
  const ticks = (await watch.ticks()).filter((at) => at >= from);
  const times = [from, ...ticks, to];
  const gaps = times.slice(1).map((at, i) => at - times[i]);
  const longest = Math.max(...gaps);
  const seconds = (to - from) / 1000;
  assert.ok(longest < LONGEST_TICK_GAP_MS, `the page went ${Math.round(longest)} ms without a tick`);
  assert.ok(
    ticks.length >= Math.floor(seconds * LEAST_TICK_SHARE),
    `${ticks.length} ticks in ${seconds.toFixed(1)} s`,
  );
}

// Sends a chunked body that never ends until the origin hangs up (or, for
// one that reads on, a bound far past any cap); answers the status the
// origin gave and the bytes sent.
const ENDLESS_GIVE_UP = 2 ** 31;
function endlessBody(port, headers) {
  const giveUp = ENDLESS_GIVE_UP;
  const chunk = Buffer.from(`100000\r\n${'a'.repeat(0x100000)}\r\n`);
  const head =
    `POST /ipc/list_beans HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nTransfer-Encoding: chunked\r\n` +
    Object.entries(headers)
      .map(([name, value]) => `${name}: ${value}\r\n`)
      .join('') +
    '\r\n';
  return new Promise((resolve) => {
    let answer = '';
    let sent = 0;
    let closed = false;
    const socket = net.connect(port, '127.0.0.1');
    // One chunk a turn of the event loop, as a client that reads the answer
    // while it sends: the origin answers early and then ends the connection.
    const pump = () => {
      if (closed) return;
      if (sent >= giveUp) return socket.destroy();
      sent += chunk.length;
      if (socket.write(chunk)) setImmediate(pump);
    };
    socket.on('connect', () => {
      socket.write(head);
      pump();
    });
    socket.on('drain', pump);
    socket.on('data', (data) => (answer += data.toString('latin1')));
    socket.on('error', () => {});
    socket.on('close', () => {
      closed = true;
      resolve({ status: Number(answer.split(' ')[1]), sent });
    });
  });
}

function peakMemoryMib(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+)/.exec(status)[1]) / 1024;
}

test('a reply streamed one character per event costs the live page no tick', { timeout: 300_000 }, async (t) => {
  const { page } = await session(t);
  const watch = await watchPage(page);
  await until(async () => (await watch.ticks()).length >= 2, 'the first ticks');
  const from = await watch.now();

  const asked = await tryInvoke(page, 'advisor_ask', { requestId: 'drip-1', question: '最近的豆子稳定吗？' });
  assert.ok(asked.ok, JSON.stringify(asked.error));
  await assertTicking(watch, from);

  // The page still follows the reply: a few counts, the last one whole.
  const streaming = (await watch.progress('drip-1')).filter((p) => p.stage === 'streaming');
  const seconds = ((await watch.now()) - from) / 1000;
  assert.ok(streaming.length >= 1 && streaming.length <= seconds * 4 + 4, `${streaming.length} in ${seconds} s`);
  const sent = [...dripAnswer().drip].length;
  assert.equal(streaming.at(-1).chars, sent);
});

test('the live page keeps its rate through bodies, slow SQL and a dripping reply at once', { timeout: 600_000 }, async (t) => {
  const { page, program, context } = await session(t);
  const watch = await watchPage(page);
  await until(async () => (await watch.ticks()).length >= 2, 'the first ticks');
  const key = (await context.cookies()).find((c) => c.name === 'zuvod_key');
  assert.ok(key, 'the page has its key');
  const from = await watch.now();

  const asks = [
    ...Object.keys(SLOW_SQL).map((shape, i) =>
      tryInvoke(page, 'advisor_ask', { requestId: `sql-${i}`, question: `〔${shape}〕哪支豆最近失重率偏高？` }),
    ),
    tryInvoke(page, 'advisor_ask', { requestId: 'drip-2', question: '最近的豆子稳定吗？' }),
  ];
  const bodies = [
    endlessBody(program.port, { 'X-Zuvod-Ipc': 'flood.1' }),
    endlessBody(program.port, { 'X-Zuvod-Ipc': 'flood.1', Cookie: `zuvod_key=${key.value}` }),
  ];

  const [withoutKey, withKey] = await Promise.all(bodies);
  // Refused at its head, before a byte of its body is read.
  assert.equal(withoutKey.status, 403);
  // Refused at the call's cap; or, when the loaded machine held the sender
  // back longer than the origin waits between two reads of a body, refused
  // as a broken body (400). Never taken as a call either way.
  assert.ok([413, 400].includes(withKey.status), `the endless body with the key was answered ${withKey.status}`);
  for (const body of [withoutKey, withKey]) assert.ok(body.sent < ENDLESS_GIVE_UP, 'the origin read on and on');
  const settled = await Promise.race([
    Promise.all(asks),
    new Promise((resolve) => setTimeout(() => resolve(null), ASK_WAIT_MS)),
  ]);
  assert.ok(settled, `the questions were still running after ${ASK_WAIT_MS / 1000} s`);
  for (const answer of settled) assert.ok(answer.ok, JSON.stringify(answer.error));

  await assertTicking(watch, from);
  assert.ok(peakMemoryMib(program.pid) < 1024, `the program took ${Math.round(peakMemoryMib(program.pid))} MiB`);
});
