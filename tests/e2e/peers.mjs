// Device peers for the browser tests: a socat pseudo-terminal pair with a
// thermocouple box on one end, and the pymodbus slave on 127.0.0.1. Each is
// stopped by its pid.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { makeTempDir, removeDir } from './harness.mjs';

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fixtures');
const PYTHON = '/usr/bin/python3';
// A bound on a hang, not a speed requirement.
const START_WAIT_MS = 30_000;

function stopChild(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once('exit', () => resolve());
    try {
      process.kill(child.pid, 'SIGTERM');
    } catch {
      resolve();
    }
  });
}

// Resolves once the child printed "ready" on its first line.
function readyLine(child, what) {
  return new Promise((resolve, reject) => {
    let out = '';
    let err = '';
    const timer = setTimeout(() => reject(new Error(`${what} did not start\n${err}`)), START_WAIT_MS);
    child.stderr.on('data', (chunk) => (err += chunk));
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('ready')) {
        clearTimeout(timer);
        resolve();
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${what} ended (code ${code})\n${err}`));
    });
  });
}

async function until(check, what) {
  const deadline = Date.now() + START_WAIT_MS;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`${what} did not come up`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// A box answering on one end of a new pty pair; `port` is the other end,
// for the program. `main` is the reply to READ on the main channels.
export async function startBox(main, extra) {
  const dir = await makeTempDir('zuvod-e2e-pty-');
  const port = path.join(dir, 'roaster');
  const boxEnd = path.join(dir, 'box');
  const socat = spawn('/usr/bin/socat', [`pty,raw,echo=0,link=${port}`, `pty,raw,echo=0,link=${boxEnd}`], {
    stdio: 'ignore',
  });
  await until(() => fs.existsSync(port) && fs.existsSync(boxEnd), 'socat');
  const args = [path.join(FIXTURES, 'hb_box.py'), boxEnd, main, ...(extra ? [extra] : [])];
  const box = spawn(PYTHON, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  box.stdout.setEncoding('utf8');
  try {
    await readyLine(box, 'the box');
  } catch (error) {
    await stopChild(socat);
    throw error;
  }
  return {
    port,
    async stop() {
      await stopChild(box);
      await stopChild(socat);
      await removeDir(dir);
    },
  };
}

// pymodbus serving `registers` (see modbus_slave.py) over TCP on 127.0.0.1:tcpPort.
export async function startModbusTcp(tcpPort, registers) {
  const slave = spawn(PYTHON, [path.join(FIXTURES, 'modbus_slave.py'), 'tcp', String(tcpPort), JSON.stringify(registers)], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  slave.stdout.setEncoding('utf8');
  await readyLine(slave, 'the pymodbus slave');
  return { stop: () => stopChild(slave) };
}

// The stand-in account service (tests/fixtures/fake_account_main.cpp) on
// 127.0.0.1; `url` is its address for TAVRO_CLOUD_URL.
export async function startFakeAccount() {
  const bin = process.env.ZUVOD_FAKE_ACCOUNT;
  if (!bin) throw new Error('ZUVOD_FAKE_ACCOUNT is not set: it must name the fake_account program');
  const child = spawn(bin, [], { stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.setEncoding('utf8');
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('the account service printed no address')), START_WAIT_MS);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const end = out.indexOf('\n');
      if (end >= 0) {
        clearTimeout(timer);
        resolve(out.slice(0, end).trim());
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the account service ended (code ${code})`));
    });
  });
  return { url, stop: () => stopChild(child) };
}
