// Roast logs written as the other logging program writes them, for the
// tests and benchmarks that need a store with many finished roasts: charge
// at 0, yellowing, first crack and drop marked, a few seconds of cooling
// after the drop. Times, temperatures and weights vary from log to log, so
// every statistic has a spread and every pair a relationship.
import fsp from 'node:fs/promises';
import path from 'node:path';

import { makeTempDir } from './harness.mjs';

export const LOG_BEANS = ['Kenya AA', 'Ethiopia Guji', 'Colombia Huila'];
const DAY_S = 86_400;
const FIRST_DAY_S = Date.UTC(2025, 0, 5) / 1000;

// The i-th of `count` logs, its day spread evenly over `spanDays`.
export function roastLog(i, { count, spanDays = 150, stepS = 2, beans = LOG_BEANS } = {}) {
  const total = 540 + ((i * 7) % 120);
  const dev = 60 + ((i * 5) % 50);
  const yellow = 240 + (i % 30);
  const dropBt = 200 + (i % 9);
  const day = FIRST_DAY_S + Math.floor((i * spanDays) / count) * DAY_S;
  const timex = [];
  const bt = [];
  const et = [];
  for (let t = 0; t <= total + 20; t += stepS) {
    const roasting = Math.min(t, total);
    // From the charge temperature down to a turning point, then up to the drop.
    const temp = roasting < 90 ? 200 - roasting * 1.2 : 92 + ((dropBt - 92) * (roasting - 90)) / (total - 90);
    timex.push(t.toFixed(1));
    bt.push((t > total ? temp - (t - total) : temp).toFixed(1));
    et.push((temp + 25).toFixed(1));
  }
  const index = (seconds) => Math.round(seconds / stepS);
  const date = new Date(day * 1000).toISOString().slice(0, 10);
  return [
    '{',
    `'mode': 'C', 'roastUUID': 'e2e-log-${i}', 'beans': '${beans[i % beans.length]}',`,
    `'roastisodate': '${date}', 'roastepoch': ${day + 3600}, 'weight': [200, ${170 - (i % 10)}, 'g'],`,
    `'timex': [${timex.join(', ')}],`,
    `'temp1': [${et.join(', ')}],`,
    `'temp2': [${bt.join(', ')}],`,
    `'timeindex': [0, ${index(yellow)}, ${index(total - dev)}, 0, 0, 0, ${index(total)}, 0]`,
    '}',
  ].join('\n');
}

// `count` logs in a new temporary folder, in its two import folders "shop"
// and "home" (odd ones at home). Returns the folder; the caller removes it.
export async function writeRoastLogs(count, options = {}) {
  const root = await makeTempDir('zuvod-e2e-logs-');
  for (const folder of ['shop', 'home']) await fsp.mkdir(path.join(root, folder));
  for (let i = 0; i < count; i++) {
    const file = path.join(root, i % 2 ? 'home' : 'shop', `roast-${i}.alog`);
    await fsp.writeFile(file, roastLog(i, { count, ...options }));
  }
  return root;
}
