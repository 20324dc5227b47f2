// node bench/redraw/run.mjs [--dev] [--profile] — builds this page for
// production (or serves it from the dev server with --dev), serves it on
// 127.0.0.1 and times the chart's redraw in Debian's headless Chromium.
// --profile samples the timed loop with Chromium's CPU profiler (in an
// unminified build, so the functions keep their names) and prints where the
// time went.
import { build, createServer, preview } from 'vite';
import react from '@vitejs/plugin-react';
import { chromium } from 'playwright-core';
import { fileURLToPath } from 'node:url';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const root = fileURLToPath(new URL('.', import.meta.url));
const webRoot = fileURLToPath(new URL('../..', import.meta.url));
const dev = process.argv.includes('--dev');
const profile = process.argv.includes('--profile');
const net = { host: '127.0.0.1', port: 0, strictPort: false };
const common = { configFile: false, root, plugins: [react()], logLevel: 'error' };

async function startServer() {
  if (dev) {
    const server = await createServer({ ...common, server: { ...net, fs: { allow: [webRoot] } } });
    await server.listen();
    return { url: server.resolvedUrls.local[0], close: () => server.close() };
  }
  const outDir = mkdtempSync(path.join(tmpdir(), 'zuvod-redraw-'));
  await build({ ...common, mode: 'production', build: { outDir, emptyOutDir: true, minify: !profile } });
  const server = await preview({ ...common, build: { outDir }, preview: net });
  return {
    url: server.resolvedUrls.local[0],
    close: async () => {
      await new Promise((resolve) => server.httpServer.close(resolve));
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}

/** Self time per function, the 30 largest, in milliseconds. */
function printProfile({ nodes, samples, timeDeltas }) {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const self = new Map();
  samples.forEach((id, i) => {
    const { functionName, url, lineNumber } = byId.get(id).callFrame;
    const key = `${functionName || '(anonymous)'} ${url.split('/').pop()}:${lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (timeDeltas[i] ?? 0) / 1000);
  });
  const rows = [...self].sort((a, b) => b[1] - a[1]).slice(0, 30);
  for (const [key, ms] of rows) console.log(`${ms.toFixed(1).padStart(9)} ms  ${key}`);
}

const server = await startServer();
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium' });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.on('pageerror', (e) => console.error('page error:', e.message));
  let profiler = null;
  if (profile) {
    profiler = await page.context().newCDPSession(page);
    await profiler.send('Profiler.enable');
    await profiler.send('Profiler.setSamplingInterval', { interval: 50 });
  }
  await page.goto(profile ? `${server.url}?profile` : server.url);
  if (profiler) {
    await page.waitForFunction(() => window.startTimedLoop, null, { timeout: 60000 });
    await profiler.send('Profiler.start');
    await page.evaluate(() => window.startTimedLoop());
  }
  await page.waitForFunction(() => window.result, null, { timeout: 60000 });
  if (profiler) printProfile((await profiler.send('Profiler.stop')).profile);
  console.log(JSON.stringify({ mode: dev ? 'dev' : 'production', ...(await page.evaluate(() => window.result)) }));
} finally {
  await browser.close();
  await server.close();
}
