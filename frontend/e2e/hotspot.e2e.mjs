// The hotspot page against a bare simulated router: setting the hotspot up,
// reconfiguring it, the SSID and the administrator account, each checked on
// the router through the API.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { api, apiOk, errorToast, shot, toast, useStack, waitFor } from './harness.mjs';

let page;
const stack = useStack({}, async ({ corvane, page: tab }) => {
  page = tab;
  // A profile for the administrator account, so the profile select has a
  // choice besides "default".
  await apiOk(corvane, 'POST', '/api/profiles', { name: 'staff-plan' });
});

const diag = () => apiOk(stack.corvane, 'GET', '/api/hotspot/diag');

test('a bare router shows the setup form with its notice and the interface choices', async () => {
  assert.deepEqual((await api(stack.corvane, 'GET', '/api/hotspot/server')).body, {});
  await stack.goto('#/hotspot');
  await page.locator('#setup-form .hs-notice').waitFor();
  assert.equal(
    await page.locator('#setup-form .hs-notice').textContent(),
    'No hotspot server found on this router — fill in the fields below to create one.',
  );
  assert.equal(await page.locator('#current-config').isVisible(), false);
  assert.equal(await page.locator('#toggle-setup-btn').isVisible(), false);

  await waitFor(async () => (await page.locator('#hs-interface option').count()) > 1, {
    what: 'interface options',
  });
  const options = await page.locator('#hs-interface option').allTextContents();
  assert.equal(options[0], 'ether1 (ether)');
  assert.ok(options.includes('ether3 (ether) — down'), options.join(' / '));
  assert.equal(await page.locator('#hs-interface').inputValue(), 'ether1');
  await waitFor(async () => (await page.locator('#ssid-input').inputValue()) === 'MikroTik', {
    what: 'the router SSID',
  });
  await shot(page, 'hotspot-bare');
});

test('a refused setup shows the server text and changes nothing', async () => {
  // 192.168.88.1/24 already sits on bridge1.
  await page.locator('#hs-local-addr').fill('192.168.88.5/24');
  await page.locator('#setup-submit-btn').click();
  await errorToast(page, 'conflicts with existing address 192.168.88.1/24').waitFor();
  assert.match(
    await errorToast(page, 'conflicts').last().textContent(),
    /^✕ IP range 192\.168\.88\.5\/24 conflicts with existing address 192\.168\.88\.1\/24 on interface "bridge1" — choose a different subnet$/,
  );
  assert.equal(await page.locator('#setup-submit-btn').textContent(), 'Apply Setup');
  assert.equal(await page.locator('#setup-submit-btn').isEnabled(), true);
  assert.equal(await page.locator('#hs-local-addr').inputValue(), '192.168.88.5/24');
  assert.deepEqual((await api(stack.corvane, 'GET', '/api/hotspot/server')).body, {});
  await shot(page, 'hotspot-setup-refused');
});

test('a successful setup creates the server and shows it in the panel', async () => {
  await page.locator('#hs-interface').selectOption('ether2');
  await page.locator('#hs-local-addr').fill('  192.168.21.1/24 ');
  await page.locator('#hs-dns-name').fill('login.example.net');
  await page.locator('#setup-submit-btn').click();
  await toast(page, 'Hotspot setup applied successfully').waitFor();
  await page.locator('#current-config').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#setup-form-wrap').isVisible(), false);
  assert.equal(await page.locator('#toggle-setup-btn').textContent(), 'Reconfigure');

  const rows = await page.locator('#current-config-body .hs-config-row').evaluateAll((els) =>
    els.map((e) => [e.children[0].textContent, e.children[1].textContent]),
  );
  const shown = Object.fromEntries(rows);
  assert.equal(shown.name, 'hotspot1');
  assert.equal(shown.interface, 'ether2');
  assert.equal(shown.profile, 'hsprof1');
  assert.ok(!rows.some(([name]) => name.startsWith('.')), 'dot-prefixed members are hidden');

  const state = await diag();
  assert.equal(state.hotspot_server.interface, 'ether2');
  assert.equal(state.hotspot_server['address-pool'], 'hs-pool');
  assert.equal(state.hotspot_profile['dns-name'], 'login.example.net');
  assert.equal(state.dhcp_network.address, '192.168.21.0/24');
  await shot(page, 'hotspot-configured');
});

test('reconfiguring from the panel writes the edited values to the router', async () => {
  await page.locator('#toggle-setup-btn').click();
  assert.equal(await page.locator('#toggle-setup-btn').textContent(), 'Cancel');
  assert.equal(await page.locator('#current-config').isVisible(), false);
  // The form keeps what was typed last, not the router's values.
  assert.equal(await page.locator('#hs-dns-name').inputValue(), 'login.example.net');
  assert.equal(await page.locator('#setup-form .hs-notice').count(), 1);
  await shot(page, 'hotspot-reconfigure');

  await page.locator('#hs-dns-name').fill('wifi.example.net');
  await page.locator('#hs-smtp').fill(' 10.9.9.9 ');
  await page.locator('#setup-submit-btn').click();
  await page.locator('#current-config').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#toggle-setup-btn').textContent(), 'Reconfigure');

  const state = await diag();
  assert.equal(state.hotspot_profile['dns-name'], 'wifi.example.net');
  assert.equal(state.hotspot_profile['smtp-server'], '10.9.9.9');
  assert.equal(state.hotspot_server.interface, 'ether2');

  // "Cancel" goes back to the panel without sending anything.
  await page.locator('#toggle-setup-btn').click();
  await page.locator('#toggle-setup-btn').click();
  assert.equal(await page.locator('#current-config').isVisible(), true);
  assert.equal(await page.locator('#toggle-setup-btn').textContent(), 'Reconfigure');
});

test('the SSID is saved trimmed; a blank one is not sent', async () => {
  const sent = [];
  const record = (req) => {
    if (req.url().endsWith('/api/hotspot/ssid') && req.method() === 'PUT') sent.push(req.postData());
  };
  page.on('request', record);
  // The blank press would be sent before the second one, so one request in
  // the end means the blank press sent nothing.
  await page.locator('#ssid-input').fill('   ');
  await page.locator('#ssid-save').click();
  await page.locator('#ssid-input').fill('  Cafe WiFi ');
  await page.locator('#ssid-save').click();
  await toast(page, 'SSID updated').waitFor();
  page.off('request', record);
  assert.deepEqual(sent, ['{"ssid":"Cafe WiFi"}']);
  const res = await api(stack.corvane, 'GET', '/api/hotspot/ssid');
  assert.equal(res.body.ssid, 'Cafe WiFi');
});

test('the administrator account is created with the chosen profile', async () => {
  assert.equal(await page.locator('#admin-exists-badge').isVisible(), false);
  await waitFor(async () => (await page.locator('#admin-profile option').count()) === 2, {
    what: 'profile options',
  });

  await page.locator('#admin-submit-btn').click();
  await errorToast(page, 'Password is required').waitFor();

  await page.locator('#toggle-pw-btn').click();
  assert.equal(await page.locator('#admin-password').getAttribute('type'), 'text');
  assert.equal(await page.locator('#toggle-pw-btn').textContent(), 'hide');

  await page.locator('#admin-name').fill('   ');
  await page.locator('#admin-password').fill(' s3cret ');
  await page.locator('#admin-profile').selectOption('staff-plan');
  await page.locator('#admin-submit-btn').click();
  await toast(page, 'Admin account "admin" saved').waitFor();
  assert.equal(await page.locator('#admin-password').inputValue(), '');
  assert.equal(await page.locator('#admin-exists-badge').isVisible(), true);
  assert.equal(await page.locator('#admin-submit-btn').textContent(), 'Create / Update Admin Account');

  const admin = await api(stack.corvane, 'GET', '/api/hotspot/admin');
  assert.deepEqual(admin.body, { exists: true, name: 'admin', profile: 'staff-plan' });
  await shot(page, 'hotspot-admin-saved');
});

test('a fresh visit shows the existing server, account and its profile', async () => {
  await page.reload();
  await page.locator('#current-config').waitFor({ state: 'visible' });
  await page.locator('#admin-exists-badge').waitFor({ state: 'visible' });
  await waitFor(async () => (await page.locator('#admin-profile').inputValue()) === 'staff-plan', {
    what: 'the admin profile selection',
  });
  assert.equal(await page.locator('#setup-form-wrap').isVisible(), false);
  assert.equal(await page.locator('#ssid-input').inputValue(), 'Cafe WiFi');
  await shot(page, 'hotspot-existing');
  assert.deepEqual(stack.pageErrors, []);
});
