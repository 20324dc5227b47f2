// The real program served headless on a large store made by
// bench/analysis_bench (ZUVOD_BENCH_STORE keeps it: roasts-20000-40.db). The
// store is linked, not copied, into a fresh data folder, so the program
// reads it as its own.
import fs from 'node:fs/promises';
import path from 'node:path';

import { makeTempDir, removeDir, startProgram } from '../tests/e2e/harness.mjs';

// startProgram's program; its stop() also removes the data folder (the
// store itself stays where it was).
export async function startOnStore(store, options = {}) {
  const dataHome = await makeTempDir('zuvod-bench-data-');
  const folder = path.join(dataHome, 'app.tavro.mvp');
  await fs.mkdir(folder, { mode: 0o700 });
  await fs.link(path.resolve(store), path.join(folder, 'roast.db'));
  try {
    const program = await startProgram({ ...options, dataHome });
    const stop = program.stop.bind(program);
    program.stop = async () => {
      const stopped = await stop();
      await removeDir(dataHome);
      return stopped;
    };
    return program;
  } catch (error) {
    await removeDir(dataHome);
    throw error;
  }
}

// The resident size of a process, in MB to 0.1.
export async function residentMb(pid) {
  const status = await fs.readFile(`/proc/${pid}/status`, 'utf8');
  const kb = Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? NaN);
  return (kb / 1024).toFixed(1);
}
