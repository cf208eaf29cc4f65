// The connect page and a router whose API-over-TLS certificate is self-signed
// (the simulator makes one at its start): the certificate dialog, declined and
// then trusted, and the lock on a saved profile whose router is pinned.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { api, apiOk, fillConnectForm, shot, useStack, waitFor } from './harness.mjs';

const stack = useStack({ connect: false, router: { args: ['--tls-self-signed'], traffic: false } });

const status = async () => (await api(stack.corvane, 'GET', '/api/auth/status')).body;
const pins = async () =>
  (await apiOk(stack.corvane, 'GET', '/api/audit?action=router-certificate-pin')).length;

// The fingerprint the simulator printed at its start, for the operator to
// compare with.
function routerFingerprint() {
  const match = stack.router.output().match(/certificate (SHA256:[A-Za-z0-9+/]{43})\)/);
  assert.ok(match, 'the simulator names its certificate: ' + stack.router.output());
  return match[1];
}

test('an unknown certificate is shown, declined, then trusted and pinned', async () => {
  const { page, router } = stack;
  await stack.open('#/login');
  await page.locator('.connect-page').waitFor();
  await page.check('#connect-tls');
  await fillConnectForm(page, router);
  await page.click('#connect-submit');

  const dialog = page.locator('.connect-cert-dialog');
  await dialog.waitFor();
  assert.equal(await dialog.locator('.connect-cert-fingerprint').textContent(), routerFingerprint());
  assert.equal(await dialog.locator('.connect-cert-subject').textContent(), 'CN=127.0.0.1');
  assert.match(
    await dialog.locator('.connect-cert-not-after').textContent(),
    /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/,
  );
  assert.match(
    await dialog.locator('.connect-cert-message').textContent(),
    /^the router's TLS certificate is not trusted \(self-signed certificate\)/,
  );
  await shot(page, 'router-tls-question');

  // Declined: nothing connected, nothing pinned, the form ready again.
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await dialog.waitFor({ state: 'detached' });
  await waitFor(async () => (await page.textContent('#connect-submit')) === 'Connect', {
    what: 'the submit button to come back',
  });
  assert.equal((await status()).connected, false);
  assert.equal(await pins(), 0);

  await page.click('#connect-submit');
  await dialog.waitFor();
  await dialog.getByRole('button', { name: 'Trust and Connect' }).click();
  await page.waitForURL(/#\/dashboard$/);
  await page.getByText('Connected successfully').waitFor();
  assert.deepEqual(await status(), { connected: true, host: router.host, site_id: null, site_name: '' });
  assert.equal(await pins(), 1);
  assert.deepEqual(stack.pageErrors, []);
});

test('a saved profile of the pinned router shows a lock and connects at once', async () => {
  const { page, router, corvane } = stack;
  await apiOk(corvane, 'POST', '/api/router-profiles', {
    name: 'tls router',
    host: router.host,
    port: router.port,
    username: router.username,
    password: router.password,
    tls: true,
  });
  await api(corvane, 'POST', '/api/auth/disconnect');
  await stack.open('#/login');
  const row = page.locator('.connect-profile');
  await row.waitFor();
  assert.equal(await row.locator('.connect-profile-lock').getAttribute('title'), 'TLS certificate pinned');
  await shot(page, 'router-tls-pinned-profile');

  await row.getByRole('button', { name: 'Connect' }).click();
  // A saved profile's dashboard is its site's.
  await page.waitForURL(/#\/sites\/\d+\/dashboard$/);
  assert.equal(await page.locator('.connect-cert-dialog').count(), 0);
  const connected = await status();
  assert.equal(connected.connected, true);
  assert.equal(connected.host, router.host);
  assert.equal(typeof connected.site_id, 'number');
  assert.deepEqual(stack.pageErrors, []);
});
