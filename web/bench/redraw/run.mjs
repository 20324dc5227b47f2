// node bench/redraw/run.mjs [--dev] — builds this page for production (or
// serves it from the dev server with --dev), serves it on 127.0.0.1 and
// times the chart's redraw in Debian's headless Chromium.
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
const net = { host: '127.0.0.1', port: 0, strictPort: false };
const common = { configFile: false, root, plugins: [react()], logLevel: 'error' };

async function startServer() {
  if (dev) {
    const server = await createServer({ ...common, server: { ...net, fs: { allow: [webRoot] } } });
    await server.listen();
    return { url: server.resolvedUrls.local[0], close: () => server.close() };
  }
  const outDir = mkdtempSync(path.join(tmpdir(), 'zuvod-redraw-'));
  await build({ ...common, mode: 'production', build: { outDir, emptyOutDir: true } });
  const server = await preview({ ...common, build: { outDir }, preview: net });
  return {
    url: server.resolvedUrls.local[0],
    close: async () => {
      await new Promise((resolve) => server.httpServer.close(resolve));
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}

const server = await startServer();
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium' });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.goto(server.url);
  await page.waitForFunction(() => window.result, null, { timeout: 60000 });
  console.log(JSON.stringify({ mode: dev ? 'dev' : 'production', ...(await page.evaluate(() => window.result)) }));
} finally {
  await browser.close();
  await server.close();
}
