// The printed address opened in Chromium while 1,500 connections without
// the key sit silent on the origin (each one the origin ends is opened
// again): the navigation gets its document with the key, and the page's
// first call is answered.
import assert from 'node:assert/strict';
import net from 'node:net';
import { once } from 'node:events';
import { test } from 'node:test';

import { invoke, launchBrowser, openPage, startProgram } from './harness.mjs';

const CROWD = 1500;

test('the printed address opens while a silent crowd holds connections', { timeout: 180_000 }, async (t) => {
  const program = await startProgram();
  t.after(() => program.stop());
  const port = Number(new URL(program.origin).port);

  let keeping = true;
  const crowd = [];
  const connect = (i) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('error', () => {});
    socket.on('close', () => {
      if (keeping) crowd[i] = connect(i);
    });
    return socket;
  };
  for (let i = 0; i < CROWD; i++) crowd.push(connect(i));
  t.after(() => {
    keeping = false;
    for (const socket of crowd) socket.destroy();
  });
  await Promise.all(crowd.map((socket) => (socket.connecting ? once(socket, 'connect') : null)));

  const browser = await launchBrowser();
  t.after(() => browser.close());
  const page = await openPage(await browser.newContext(), program.url);
  assert.equal(page.url(), `${program.origin}/`, 'the token was exchanged for the key');
  assert.notEqual(await page.evaluate(() => window.__zuvod.keyless), true, 'the page has the key');
  const params = await invoke(page, 'live_params');
  assert.equal(typeof params.alerts.op_lead, 'number');
});
