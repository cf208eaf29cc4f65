// The settings page against the real server and the simulator: the router
// password form and the update preferences. The server is the update test
// build with no update origin set, so its update server is unreachable by
// construction and no check ever leaves the machine.
import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';
import { api, expectToast, shot, useStack, waitFor } from './harness.mjs';
import { updateTestBin } from './update-server.mjs';

// Every request the page makes to the password endpoint.
const passwordCalls = [];
const stack = useStack(
  () => ({ corvane: { bin: updateTestBin() } }),
  ({ page }) => {
    page.on('request', (req) => {
      if (new URL(req.url()).pathname === '/api/settings/password') passwordCalls.push(req);
    });
  },
);

beforeEach(async () => {
  passwordCalls.length = 0;
  await stack.open('#/settings');
  await stack.page.locator('.settings-page').waitFor();
});

async function fillPassword(page, { username, password, confirm }) {
  if (username !== undefined) await page.fill('#settings-username', username);
  await page.fill('#settings-new-password', password);
  await page.fill('#settings-confirm-password', confirm);
}

const toastText = (page) => page.locator('.toast').last().textContent();
// Toasts outlive a quick check; clearing them makes the next one unambiguous.
const clearToasts = (page) => page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));

test('the page opens on the password tab with its defaults', async () => {
  const { page } = stack;
  assert.equal(await page.locator('.settings-title').textContent(), 'Settings');
  assert.equal(await page.locator('#settings-tab-password').getAttribute('aria-selected'), 'true');
  assert.equal(await page.locator('#settings-panel-password').isVisible(), true);
  assert.equal(await page.locator('#settings-panel-updates').isVisible(), false);
  assert.equal(await page.inputValue('#settings-username'), 'admin');
  assert.equal(await page.getAttribute('#settings-new-password', 'type'), 'password');
  assert.equal(await page.getAttribute('#settings-confirm-password', 'type'), 'password');
  await shot(page, 'settings-password');
});

test('local checks refuse the form without calling the server', async () => {
  const { page } = stack;
  const cases = [
    [{ password: 'one', confirm: 'two' }, 'Passwords do not match'],
    [{ password: '', confirm: '' }, 'Username and password required'],
    [{ username: '   ', password: 'same', confirm: 'same' }, 'Username and password required'],
  ];
  for (const [form, message] of cases) {
    await clearToasts(page);
    await fillPassword(page, form);
    await page.click('#settings-change-password');
    await page.locator('.toast-error', { hasText: message }).waitFor();
    assert.equal(await toastText(page), '✕ ' + message);
  }
  await shot(page, 'settings-password-mismatch');
  assert.equal(passwordCalls.length, 0);
});

test('a user the router does not have shows the server message and keeps the form', async () => {
  const { page } = stack;
  await fillPassword(page, { username: 'nobody', password: 'pw1', confirm: 'pw1' });
  await page.click('#settings-change-password');
  await page.locator('.toast-error', { hasText: 'not found' }).waitFor();
  assert.equal(await toastText(page), '✕ user "nobody" not found');
  assert.equal(await page.inputValue('#settings-username'), 'nobody');
  assert.equal(await page.inputValue('#settings-new-password'), 'pw1');
  assert.equal(await page.textContent('#settings-change-password'), 'Change Password');
  assert.equal(await page.isEnabled('#settings-change-password'), true);
});

test('a password change reaches the router', async () => {
  const { page, router, corvane } = stack;
  // Hold the request until the busy state has been seen.
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await page.route('**/api/settings/password', async (route) => {
    await held;
    await route.continue();
  });
  try {
    await fillPassword(page, { username: ` ${router.username} `, password: 'n3w pass', confirm: 'n3w pass' });
    await page.click('#settings-change-password');
    await waitFor(async () => (await page.textContent('#settings-change-password')) === 'Saving...', {
      what: 'the busy label',
    });
    assert.equal(await page.isDisabled('#settings-change-password'), true);
    release();
    await expectToast(page, 'Password changed successfully');
  } finally {
    release();
    await page.unroute('**/api/settings/password');
  }
  assert.equal(passwordCalls.length, 1);
  assert.deepEqual(passwordCalls[0].postDataJSON(), { username: 'admin', new_password: 'n3w pass' });
  assert.equal(await page.inputValue('#settings-new-password'), '');
  assert.equal(await page.inputValue('#settings-confirm-password'), '');
  assert.equal(await page.inputValue('#settings-username'), ` ${router.username} `);
  assert.equal(await page.textContent('#settings-change-password'), 'Change Password');
  assert.equal(await page.isEnabled('#settings-change-password'), true);
  await shot(page, 'settings-password-changed');

  // The router now takes the new password and refuses the old one.
  const login = (password) =>
    api(corvane, 'POST', '/api/auth/connect', {
      host: router.host,
      port: router.port,
      username: router.username,
      password,
      tls: false,
    });
  assert.notEqual((await login(router.password)).status, 200);
  assert.equal((await login('n3w pass')).status, 200);
  // Later tests connect with the router's own credentials.
  router.password = 'n3w pass';
});

test('the updates tab shows the version and stores the preferences', async () => {
  const { page, corvane } = stack;
  await page.evaluate(() => localStorage.clear());
  await page.click('#settings-tab-updates');
  assert.equal(await page.locator('#settings-panel-password').isVisible(), false);
  assert.equal(await page.locator('#settings-panel-updates').isVisible(), true);
  const { version } = (await api(corvane, 'GET', '/api/version')).body;
  await waitFor(async () => (await page.textContent('#settings-version')) === version, {
    what: 'the installed version',
  });

  // Empty storage: automatic checks on, every 6 hours.
  assert.equal(await page.getAttribute('#settings-auto', 'aria-checked'), 'true');
  assert.equal(await page.inputValue('#settings-interval'), '6');
  assert.deepEqual(
    await page.locator('#settings-interval option').allTextContents(),
    ['Every hour', 'Every 6 hours', 'Every 12 hours', 'Once a day'],
  );
  await shot(page, 'settings-updates');

  const stored = () =>
    page.evaluate(() => [localStorage.getItem('updater_auto'), localStorage.getItem('updater_interval')]);
  await page.click('#settings-auto');
  assert.equal(await page.getAttribute('#settings-auto', 'aria-checked'), 'false');
  assert.deepEqual(await stored(), ['0', null]);
  await page.selectOption('#settings-interval', { label: 'Once a day' });
  assert.deepEqual(await stored(), ['0', '24']);
  await shot(page, 'settings-updates-off');

  // A fresh visit draws what was stored.
  await page.reload();
  await page.click('#settings-tab-updates');
  assert.equal(await page.getAttribute('#settings-auto', 'aria-checked'), 'false');
  assert.equal(await page.inputValue('#settings-interval'), '24');
  await page.click('#settings-auto');
  assert.deepEqual(await stored(), ['1', '24']);
});

test('"Check Now" with the update server unreachable reports it twice', async () => {
  const { page } = stack;
  await page.click('#settings-tab-updates');
  await page.click('#settings-check-now');
  await page.locator('.update-notice-error').waitFor();
  assert.equal(await page.textContent('.update-notice-error'), '✕Could not reach update server.');
  await waitFor(async () => (await page.textContent('#settings-check-label')) === 'Check Now', {
    what: 'the button to come back',
  });
  assert.equal(await page.textContent('#settings-status'), 'Could not reach update server.');
  assert.equal(await page.isEnabled('#settings-check-now'), true);
  await shot(page, 'settings-check-failed');
  assert.deepEqual(stack.pageErrors, []);
});
