// The settings page's machine pane in a real browser against the real
// program: the machine profile saved for a thermocouple box on a pty pair
// and then for a Modbus TCP device on 127.0.0.1, each followed by live
// readings in the connection line.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { freePort, invoke, screenshot, startSession, stepsInOrder } from './harness.mjs';
import { startBox, startModbusTcp } from './peers.mjs';

// Bounds on a hang, not speed requirements.
const UI_WAIT_MS = 30_000;
const READING_WAIT_MS = 60_000;

const visiblePane = (page) => page.locator('.settings-pane:not([hidden])');

async function openSettings(page) {
  await page.locator('nav button[data-page="settings"]').click();
  await page.getByRole('navigation', { name: '设置分类' }).waitFor({ timeout: UI_WAIT_MS });
}

async function save(page) {
  await visiblePane(page).locator('.save-bar button[type="submit"]').click();
  await page.getByText('机器设置已保存').waitFor({ timeout: UI_WAIT_MS });
}

test('settings: the machine profile for the box and for Modbus TCP', async (t) => {
  const box = await startBox('25,180.5,150.2', '26,170,160');
  t.after(() => box.stop());
  const modbusPort = await freePort();
  // int16 tenths of a degree: 150.2 °C on slave 1, 180.5 °C on slave 2.
  const modbus = await startModbusTcp(modbusPort, { 1: { hr: [1502] }, 2: { hr: [1805] } });
  t.after(() => modbus.stop());
  const session = await startSession();
  t.after(() => session.close());
  const { page } = session;
  await page.setViewportSize({ width: 1280, height: 1400 });
  const step = stepsInOrder(t, async (name, error) => {
    await screenshot(page, `settings-machine-failed-${name}`).catch(() => {});
    return error;
  });

  await step('the box: pick its port, save, read its temperatures', async () => {
    await openSettings(page);
    const saveButton = visiblePane(page).locator('.save-bar button[type="submit"]');
    assert.equal(await saveButton.isDisabled(), true, 'nothing to save before an edit');
    await page.getByText('RE zed', { exact: true }).click();
    await page.locator('#hb_port').fill(box.port);
    await page.getByRole('status').filter({ hasText: '保存后开始连接' }).waitFor({ timeout: UI_WAIT_MS });
    await save(page);
    const line = page.getByRole('status').filter({ hasText: '已连接 · 豆温 150.2°C · 环境温 180.5°C' });
    await line.waitFor({ timeout: READING_WAIT_MS });
    // The second channel set: drum body 160, second air probe 170.
    await page.getByRole('status').filter({ hasText: '炉体温 160.0°C · 第 2 路风温 170.0°C' }).waitFor({ timeout: READING_WAIT_MS });
    await page.locator('.settings-nav button', { hasText: '机器与连接' }).locator('.dot.ok').waitFor({ timeout: UI_WAIT_MS });
    await screenshot(page, 'settings-machine-box');
    const info = await invoke(page, 'app_info');
    assert.equal(info.machine.device, 'hb');
    assert.equal(info.machine.hb.port, box.port);
  });

  await step('Modbus TCP: an empty host is refused before anything is sent', async () => {
    await page.getByText('其他 Modbus 设备', { exact: true }).click();
    await page.getByText('网络', { exact: true }).click();
    await page.locator('#modbus_host').fill('');
    await visiblePane(page).locator('.save-bar button[type="submit"]').click();
    // Under the field, and said as the save's refusal.
    await visiblePane(page).locator('.ant-form-item-explain-error', { hasText: '填设备的 IP 或主机名' }).waitFor({ timeout: UI_WAIT_MS });
    await page.locator('.ant-message', { hasText: '「机器与连接」里有一项要改：填设备的 IP 或主机名' }).waitFor({ timeout: UI_WAIT_MS });
    assert.equal((await invoke(page, 'app_info')).machine.device, 'hb');
  });

  await step('Modbus TCP: save against pymodbus and read its registers', async () => {
    await page.locator('#modbus_host').fill('127.0.0.1');
    await page.locator('#modbus_tcp_port').fill(String(modbusPort));
    await save(page);
    await page
      .getByRole('status')
      .filter({ hasText: '已连接 · 豆温 150.2°C · 环境温 180.5°C' })
      .waitFor({ timeout: READING_WAIT_MS });
    await screenshot(page, 'settings-machine-modbus');
    const { machine } = await invoke(page, 'app_info');
    assert.equal(machine.device, 'modbus');
    assert.deepEqual(
      { transport: machine.modbus.transport, host: machine.modbus.host, tcp_port: machine.modbus.tcp_port },
      { transport: 'tcp', host: '127.0.0.1', tcp_port: modbusPort },
    );
    // The box settings stay stored while another device is in use.
    assert.equal(machine.hb.port, box.port);
    assert.equal(machine.modbus.bt.enabled, true);
  });

  // A refused command shows as a failed resource load; only page errors count.
  assert.deepEqual(page.e2eErrors.filter((line) => !/status of 400/.test(line)), []);
});
