// The connect page against the real server and the simulator: typed
// credentials, saved profiles, a refused login and the fall-back on 503.
import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';
import { api, fillConnectForm, shot, useStack, waitFor } from './harness.mjs';

const stack = useStack({ connect: false, router: { seed: 3 } });

// Each test starts disconnected, with no saved profiles, on a fresh page.
beforeEach(async () => {
  await api(stack.corvane, 'POST', '/api/auth/disconnect');
  const saved = await api(stack.corvane, 'GET', '/api/router-profiles');
  for (const p of saved.body) await api(stack.corvane, 'DELETE', `/api/router-profiles/${p.id}`);
  stack.page.removeAllListeners('dialog');
  await stack.open('#/login');
  await stack.page.locator('.connect-page').waitFor();
});

const status = async () => (await api(stack.corvane, 'GET', '/api/auth/status')).body;

// Answers the next browser dialog of `type` with `answer` (null dismisses),
// and records its message.
function onNextDialog(page, type, answer) {
  return new Promise((resolve) => {
    page.once('dialog', async (dialog) => {
      assert.equal(dialog.type(), type);
      if (answer === null) await dialog.dismiss();
      else await dialog.accept(answer === true ? undefined : answer);
      resolve(dialog.message());
    });
  });
}

test('typed credentials connect and open the dashboard', async () => {
  const { page, router } = stack;
  assert.equal(await page.inputValue('#connect-host'), '192.168.88.1');
  assert.equal(await page.inputValue('#connect-port'), '8728');
  assert.equal(await page.inputValue('#connect-username'), 'admin');
  assert.equal(await page.locator('.connect-empty').textContent(), 'No saved profiles');
  await shot(page, 'connect-empty');

  // Host and user are trimmed before they are sent.
  await fillConnectForm(page, { ...router, host: `  ${router.host} `, username: ` ${router.username}` });
  await page.click('#connect-submit');
  await page.waitForURL(/#\/dashboard$/);
  await page.getByText('Connected successfully').waitFor();
  // A typed connect is a site of the caller's own, not saved.
  assert.deepEqual(await status(), { connected: true, host: router.host, site_id: null, site_name: '' });
  await page.locator('.dashboard-page').waitFor();
  await shot(page, 'connect-typed-done');
  assert.deepEqual(stack.pageErrors, []);
});

test('a wrong password shows the server error and keeps the form', async () => {
  const { page, router } = stack;
  await fillConnectForm(page, { ...router, password: 'not-the-password' });
  await page.click('#connect-submit');
  const toast = page.locator('.toast-error').last();
  await toast.waitFor();
  assert.match(await toast.textContent(), /^✕ connection failed: ./);
  await waitFor(async () => (await page.textContent('#connect-submit')) === 'Connect', {
    what: 'the submit button to come back',
  });
  assert.equal(await page.isEnabled('#connect-submit'), true);
  assert.equal(await page.inputValue('#connect-password'), 'not-the-password');
  assert.equal(await page.inputValue('#connect-host'), router.host);
  assert.match(page.url(), /#\/login$/);
  assert.equal((await status()).connected, false);
  await shot(page, 'connect-wrong-password');
});

test('TLS box switches the port field whatever it held', async () => {
  const { page } = stack;
  await page.fill('#connect-port', '1234');
  await page.check('#connect-tls');
  assert.equal(await page.inputValue('#connect-port'), '8729');
  await page.uncheck('#connect-tls');
  assert.equal(await page.inputValue('#connect-port'), '8728');
});

test('save a profile, connect with it, delete it', async () => {
  const { page, router, corvane } = stack;
  await fillConnectForm(page, router);

  // An empty name saves nothing.
  let asked = onNextDialog(page, 'prompt', '');
  await page.click('#connect-save');
  assert.equal(await asked, 'Profile name:');
  asked = onNextDialog(page, 'prompt', null);
  await page.click('#connect-save');
  await asked;
  assert.deepEqual((await api(corvane, 'GET', '/api/router-profiles')).body, []);

  asked = onNextDialog(page, 'prompt', 'lab router');
  await page.click('#connect-save');
  await asked;
  await page.getByText('Profile saved').waitFor();
  const row = page.locator('.connect-profile');
  await row.waitFor();
  assert.equal(await row.locator('.connect-profile-name').textContent(), 'lab router');
  assert.equal(
    await row.locator('.connect-profile-address').textContent(),
    `${router.host}:${router.port}`,
  );
  const saved = (await api(corvane, 'GET', '/api/router-profiles')).body;
  assert.equal(saved.length, 1);
  assert.equal(saved[0].name, 'lab router');
  assert.equal(saved[0].host, router.host);
  assert.equal(saved[0].port, router.port);
  assert.equal(saved[0].username, router.username);
  await shot(page, 'connect-profile-saved');

  // The saved profile is used even though the form now holds nonsense.
  await fillConnectForm(page, { host: '203.0.113.9', port: 1, username: 'nobody', password: 'x' });
  await row.getByRole('button', { name: 'Connect' }).click();
  // A saved profile's dashboard is its site's.
  await page.waitForURL(new RegExp(`#/sites/${saved[0].id}/dashboard$`));
  await page.locator('.toast').filter({ hasText: /^Connected$/ }).waitFor();
  assert.deepEqual(await status(), {
    connected: true,
    host: router.host,
    site_id: saved[0].id,
    site_name: 'lab router',
  });

  await stack.goto('#/login');
  await row.waitFor();
  asked = onNextDialog(page, 'confirm', true);
  await row.getByRole('button', { name: 'Delete profile' }).click();
  assert.equal(await asked, 'Delete this profile?');
  await page.locator('.connect-empty').waitFor();
  assert.deepEqual((await api(corvane, 'GET', '/api/router-profiles')).body, []);
  await shot(page, 'connect-profile-deleted');
});

test('a declined delete keeps the profile', async () => {
  const { page, router, corvane } = stack;
  await api(corvane, 'POST', '/api/router-profiles', { name: 'keep', ...router });
  await page.reload();
  const row = page.locator('.connect-profile');
  await row.waitFor();
  const asked = onNextDialog(page, 'confirm', null);
  await row.getByRole('button', { name: 'Delete profile' }).click();
  await asked;
  assert.equal((await api(corvane, 'GET', '/api/router-profiles')).body.length, 1);
  assert.equal(await row.count(), 1);
});

test('markup in a saved profile name is shown as text', async () => {
  const { page, router, corvane } = stack;
  const name = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
  const profile = { name, host: router.host, port: router.port };
  await api(corvane, 'POST', '/api/router-profiles', profile);
  await page.reload();
  const cell = page.locator('.connect-profile-name');
  await cell.waitFor();
  assert.equal(await cell.textContent(), name);
  assert.equal(await page.locator('.connect-profile img, .connect-profile b').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await shot(page, 'connect-profile-markup');
});

// Last: it stops the router.
test('a 503 from the server sends the browser back to the connect page', async () => {
  const { page, router, corvane } = stack;
  await fillConnectForm(page, router);
  await page.click('#connect-submit');
  await page.locator('.dashboard-page .dashboard-badge.connected').waitFor();

  await stack.goto('#/login');
  await page.locator('.connect-page').waitFor();

  // The session still believes it is connected, so the guard lets the
  // dashboard in; its first command meets the dropped connection and the
  // calls after it are answered 503.
  await router.stop();
  await stack.goto('#/dashboard');
  await page.waitForURL(/#\/login$/);
  await page.locator('.connect-page').waitFor();
  assert.equal(await page.locator('#sidebar').isVisible(), false);
  assert.equal((await status()).connected, false);
  const answer = await api(corvane, 'GET', '/api/vouchers');
  assert.equal(answer.status, 503);
  await shot(page, 'connect-after-503');
});
