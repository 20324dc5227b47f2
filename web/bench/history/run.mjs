// node bench/history/run.mjs — builds this page for production with a
// back end of 5,000 roasts, serves it on 127.0.0.1 and times it in
// Debian's headless Chromium.
import { build, preview } from 'vite';
import react from '@vitejs/plugin-react';
import { chromium } from 'playwright-core';
import { fileURLToPath } from 'node:url';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const root = fileURLToPath(new URL('.', import.meta.url));
const fakeApi = fileURLToPath(new URL('./fakeApi.ts', import.meta.url));
const outDir = mkdtempSync(path.join(tmpdir(), 'zuvod-history-bench-'));
const common = {
  configFile: false,
  root,
  plugins: [react()],
  logLevel: 'error',
  // The page's command client is swapped for the benchmark's own back end.
  resolve: { alias: [{ find: /^\.\.\/api\/backendApi$/, replacement: fakeApi }] },
};
await build({ ...common, mode: 'production', build: { outDir, emptyOutDir: true } });
const server = await preview({ ...common, build: { outDir }, preview: { host: '127.0.0.1', port: 0, strictPort: false } });
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium' });
try {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.goto(server.resolvedUrls.local[0]);
  await page.waitForFunction(() => window.result, null, { timeout: 120000 });
  console.log(JSON.stringify(await page.evaluate(() => window.result)));
} finally {
  await browser.close();
  await new Promise((resolve) => server.httpServer.close(resolve));
  rmSync(outDir, { recursive: true, force: true });
}
