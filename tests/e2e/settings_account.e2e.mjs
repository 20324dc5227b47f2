// The settings page's account pane in a real browser against the real
// program and the stand-in account service: the local password checks, the
// code sign-in's wait before a resend and its way back to the address, a
// password sign-in with the account's credit shown, and signing out.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { screenshot, startSession, stepsInOrder } from './harness.mjs';
import { startFakeAccount } from './peers.mjs';

// A bound on a hang, not a speed requirement.
const UI_WAIT_MS = 30_000;

const pane = (page) => page.locator('.settings-pane:not([hidden])');

test('settings: sign in with a password, see the credit, sign out', async (t) => {
  const service = await startFakeAccount();
  t.after(() => service.stop());
  const session = await startSession({ env: { TAVRO_CLOUD_URL: service.url } });
  t.after(() => session.close());
  const { page } = session;
  await page.setViewportSize({ width: 1280, height: 1100 });
  const step = stepsInOrder(t, async (name, error) => {
    await screenshot(page, `settings-account-failed-${name}`).catch(() => {});
    return error;
  });

  await step('sign-up checks the new password before sending it', async () => {
    await page.locator('nav button[data-page="settings"]').click();
    await page.locator('.settings-nav button', { hasText: '账号与点数' }).click();
    await pane(page).getByText('注册', { exact: true }).click();
    await pane(page).getByRole('textbox', { name: '邮箱' }).fill('  lin@example.com ');
    await pane(page).getByRole('button', { name: '发送验证码' }).click();
    await pane(page).getByText('验证码已发到 lin@example.com，10 分钟内有效。').waitFor({ timeout: UI_WAIT_MS });
    await pane(page).getByRole('textbox', { name: '验证码' }).fill('123456');
    await pane(page).getByLabel('新密码').fill('1234567');
    await pane(page).getByLabel('再输一次').fill('1234567');
    await pane(page).getByRole('button', { name: '注册并登录' }).click();
    await pane(page).getByText('密码至少要 8 位').waitFor({ timeout: UI_WAIT_MS });
    await pane(page).getByLabel('新密码').fill('12345678');
    await pane(page).getByLabel('再输一次').fill('12345679');
    await pane(page).getByRole('button', { name: '注册并登录' }).click();
    await pane(page).getByText('两次输入的密码不一样').waitFor({ timeout: UI_WAIT_MS });
    await screenshot(page, 'settings-account-sign-up');
  });

  await step('a code sign-in waits before sending again and can go back to the address', async () => {
    await pane(page).getByText('验证码登录', { exact: true }).click();
    await pane(page).getByRole('textbox', { name: '邮箱' }).fill('lin@example.com');
    await pane(page).getByRole('button', { name: '发送验证码' }).click();
    await pane(page).getByText('验证码已发到 lin@example.com，10 分钟内有效。').waitFor({ timeout: UI_WAIT_MS });
    const resend = pane(page).getByRole('button', { name: /秒后可重发/ });
    await resend.waitFor({ timeout: UI_WAIT_MS });
    assert.equal(await resend.isDisabled(), true);
    await pane(page).getByRole('button', { name: '换个邮箱' }).click();
    const email = pane(page).getByRole('textbox', { name: '邮箱' });
    await email.waitFor({ timeout: UI_WAIT_MS });
    assert.equal(await email.inputValue(), 'lin@example.com');
  });

  await step('a password sign-in shows the account and its credit', async () => {
    await pane(page).getByText('密码登录', { exact: true }).click();
    await pane(page).getByRole('textbox', { name: '邮箱' }).fill('lin@example.com');
    await pane(page).getByLabel('密码', { exact: true }).fill('a-good-password');
    await pane(page).getByRole('button', { name: '登录', exact: true }).click();
    const signedIn = pane(page).locator('.ant-tag', { hasText: '已登录' });
    await signedIn.waitFor({ timeout: UI_WAIT_MS });
    const text = await pane(page).innerText();
    assert.match(text, /Lin/);
    assert.match(text, /剩余点数\s*12\.5/);
    assert.match(text, /本月已用 3/);
    assert.match(text, /方案 2 · advisor 1/);
    await page.locator('.settings-nav button', { hasText: '账号与点数' }).locator('.dot.ok').waitFor({ timeout: UI_WAIT_MS });
    await pane(page).getByText('数据同步').waitFor({ timeout: UI_WAIT_MS });
    await screenshot(page, 'settings-account-signed-in');
  });

  await step('signing out brings back the sign-in forms', async () => {
    await pane(page).getByRole('button', { name: '退出登录' }).click();
    await page.locator('.ant-modal-confirm').getByRole('button', { name: '退出登录' }).click();
    await pane(page).getByRole('button', { name: '登录', exact: true }).waitFor({ timeout: UI_WAIT_MS });
  });

  assert.deepEqual(page.e2eErrors.filter((line) => !/status of 400/.test(line)), []);
});
