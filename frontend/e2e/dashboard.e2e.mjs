// The dashboard's figures against what the simulator holds, read through the
// real server.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  api,
  apiOk,
  generateVouchers,
  shot,
  useStack,
  waitFor,
  waitForScheduler,
} from './harness.mjs';

const SEEDED_VOUCHERS = 12;

// The figures are read once the background scheduler install has settled.
const stack = useStack({ router: { seed: SEEDED_VOUCHERS } }, (s) => waitForScheduler(s.corvane));

const text = (selector) => stack.page.locator(selector).textContent();

async function openDashboard() {
  await stack.open('#/dashboard');
  await stack.page.locator('.dashboard-badge.connected').waitFor();
  await waitFor(async () => (await text('[data-el="server"]')) !== 'Loading...', {
    what: 'the hotspot card',
  });
}

test('counts match the router', async () => {
  const { corvane, router, page } = stack;
  await openDashboard();

  const vouchers = (await api(corvane, 'GET', '/api/vouchers')).body;
  const profiles = (await api(corvane, 'GET', '/api/profiles')).body;
  const scripts = (await api(corvane, 'GET', '/api/scripts')).body;
  // The simulator's seeded vouchers (its plain users are not vouchers), its
  // one "default" user profile, and the cleanup script installed on connect.
  assert.equal(vouchers.length, SEEDED_VOUCHERS);
  assert.deepEqual(profiles.map((p) => p.name), ['default']);
  assert.deepEqual(scripts.map((s) => s.name), ['voucher-expiry-cleanup']);

  assert.equal(await text('.dashboard-badge'), `● ${router.host}`);
  assert.equal(await text('[data-el="vouchers"]'), String(vouchers.length));
  assert.equal(await text('[data-el="profiles"]'), String(profiles.length));
  assert.equal(await text('[data-el="scripts"]'), String(scripts.length));
  assert.equal(await text('[data-el="scheduler"]'), 'active');
  assert.equal(await text('[data-el="server"]'), 'No hotspot server configured');
  await shot(page, 'dashboard-counts');
  assert.deepEqual(stack.pageErrors, []);
});

test('a new visit reads the router again, hotspot server included', async () => {
  const { corvane, page } = stack;
  await generateVouchers(corvane, 'default', 3);
  await apiOk(corvane, 'POST', '/api/hotspot/setup', {
    interface: 'ether3',
    local_address: '10.5.50.1/24',
    masquerade: false,
    address_pool: '10.5.50.10-10.5.50.250',
  });

  await openDashboard();
  assert.equal(await text('[data-el="vouchers"]'), String(SEEDED_VOUCHERS + 3));
  const server = (await api(corvane, 'GET', '/api/hotspot/server')).body;
  const pairs = await page.locator('.dashboard-server-pair').allTextContents();
  assert.deepEqual(pairs, [
    `name: ${server.name}`,
    `interface: ${server.interface || '—'}`,
    `pool: ${server['address-pool'] || '—'}`,
    `profile: ${server.profile || '—'}`,
  ]);
  assert.equal(server.name, 'hotspot1');
  await shot(page, 'dashboard-hotspot-server');
});

test('the shortcuts lead to their pages', async () => {
  const { page } = stack;
  await openDashboard();
  await page.getByRole('link', { name: /Scripts & Terminal/ }).click();
  await page.waitForURL(/#\/scripts$/);
  await stack.goto('#/dashboard');
  await page.getByRole('link', { name: /Manage Vouchers/ }).click();
  await page.waitForURL(/#\/vouchers$/);
});

test('without a router the dashboard falls back to the connect page', async () => {
  const { corvane, page } = stack;
  await api(corvane, 'POST', '/api/auth/disconnect');
  await stack.open('#/dashboard');
  await page.waitForURL(/#\/login$/);
  await page.locator('.connect-page').waitFor();
});
