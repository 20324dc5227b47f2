// A dropped roast the store refused, after the program was ended: the next
// start opens the page on the roast page with the recovery bar, which
// stores the roast once the cause is cleared (the roast numbers used up,
// set and cleared with sqlite3 on the real store file), or lets it go.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';

import { invoke, makeTempDir, removeDir, screenshot, startSession, tryInvoke, until } from './harness.mjs';

// Bounds on a hang, not speed requirements.
const UI_WAIT_MS = 30_000;

const EDGE_ROAST =
  "INSERT INTO roasts(id, number, created_at, samples, events, controls, summary) " +
  "VALUES('edge', 2147483647, '2024-01-01T00:00:00Z', '[]', '[]', '[]', '{}')";
const CEILING = '烘焙编号已经用到 2147483647，不能再给新的烘焙编号了';

const storeOf = (dataHome) => path.join(dataHome, 'app.tavro.mvp', 'roast.db');
const sql = (dataHome, text) => execFileSync('sqlite3', [storeOf(dataHome), text], { encoding: 'utf8' });

// Roasts a free roast on the simulator through the bridge of `page`, to a
// minute, and has its drop refused at the roast-number ceiling.
async function refusedDrop(page, dataHome) {
  await invoke(page, 'roast_preheat', {});
  await invoke(page, 'roast_options', { speed: 16, autoFollow: false, autoMark: false });
  await until(async () => (await invoke(page, 'roast_snapshot')).reading != null, 'a preheat reading', UI_WAIT_MS);
  await invoke(page, 'roast_charge');
  await until(async () => (await invoke(page, 'roast_snapshot')).t >= 60, 'a minute of roast', UI_WAIT_MS);
  sql(dataHome, EDGE_ROAST);
  const refused = await tryInvoke(page, 'roast_drop');
  assert.equal(refused.ok, false);
  assert.equal(refused.error, CEILING);
  const dropped = await invoke(page, 'roast_snapshot');
  assert.equal(dropped.phase, 'done');
  return dropped;
}

test('a refused drop comes back after a restart and is stored or let go from the bar', { timeout: 300_000 }, async (t) => {
  const dataHome = await makeTempDir('zuvod-e2e-recovery-');
  t.after(() => removeDir(dataHome));

  for (const [ending, outcome] of [
    ['SIGKILL', 'stored'],
    ['SIGTERM', 'let go'],
  ]) {
    await t.test(`ended by ${ending}, then ${outcome}`, async () => {
      const first = await startSession({ dataHome });
      let dropped;
      try {
        dropped = await refusedDrop(first.page, dataHome);
      } finally {
        await first.browser.close().catch(() => {});
        process.kill(first.program.pid, ending);
        await first.program.stop();
      }

      const session = await startSession({ dataHome });
      try {
        const { page } = session;
        const bar = page.locator('.recovery-bar');
        await bar.getByText('和出豆都还在', { exact: false }).waitFor({ timeout: UI_WAIT_MS });
        await page.locator('[data-page-content="roast"]').waitFor({ timeout: UI_WAIT_MS });
        const back = await invoke(page, 'roast_snapshot');
        assert.equal(back.phase, 'done');
        assert.deepEqual(back.samples, dropped.samples);
        assert.deepEqual(back.events, dropped.events);
        await screenshot(page, `recovery-dropped-${ending}`);

        if (outcome === 'stored') {
          // While the numbers are used up, the bar says so and stays.
          await bar.getByRole('button', { name: '存进历史' }).click();
          await page.locator('.ant-message').getByText(CEILING).waitFor({ timeout: UI_WAIT_MS });
          assert.ok(await bar.isVisible());
          sql(dataHome, "DELETE FROM roasts WHERE id = 'edge'");
          await bar.getByRole('button', { name: '存进历史' }).click();
          await bar.waitFor({ state: 'detached', timeout: UI_WAIT_MS });
          const roasts = await invoke(page, 'list_roasts', { beanId: null });
          assert.equal(roasts.length, 1);
          assert.equal((await invoke(page, 'roast_snapshot')).saved_roast_id, roasts[0].id);
          assert.equal(sql(dataHome, "SELECT count(*) FROM settings WHERE key = 'checkpoint'").trim(), '0');
        } else {
          await bar.getByRole('button', { name: '放弃' }).click();
          await page.locator('.ant-popconfirm').getByRole('button', { name: '放弃' }).click();
          await bar.waitFor({ state: 'detached', timeout: UI_WAIT_MS });
          assert.equal((await invoke(page, 'roast_snapshot')).phase, 'preheat');
          assert.equal(sql(dataHome, "SELECT count(*) FROM roasts WHERE id <> 'edge'").trim(), '1');
          assert.equal(sql(dataHome, "SELECT count(*) FROM settings WHERE key = 'checkpoint'").trim(), '0');
        }
        assert.deepEqual(
          page.e2eErrors.filter((e) => e.startsWith('pageerror')),
          [],
        );
      } finally {
        await session.close();
      }
    });
  }
});
