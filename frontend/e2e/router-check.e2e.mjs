// The dashboard's router check against a router whose time zone is not this
// machine's: the finding, its fix after a confirmation, and the expiry
// cleanup put back after it was removed.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { api, apiOk, shot, useStack, waitForScheduler } from './harness.mjs';

const stack = useStack(
  {
    router: { args: ['--zone', 'Asia/Tokyo'], traffic: false },
    corvane: { env: { TZ: 'Europe/Berlin' } },
  },
  (s) => waitForScheduler(s.corvane),
);

const findings = () => stack.page.locator('.dashboard-finding');

async function openDashboard() {
  await stack.open('#/dashboard');
  await stack.page.locator('.dashboard-check-facts:not(:empty)').waitFor();
}

test('a zone mismatch is shown and fixed from the dashboard', async () => {
  const { corvane, page } = stack;
  await openDashboard();
  assert.equal(await findings().count(), 1);
  const finding = findings().first();
  assert.equal(await finding.locator('.dashboard-finding-level').textContent(), 'warning');
  assert.match(
    await finding.locator('.dashboard-finding-message').textContent(),
    /^The router's UTC offset is \+09:00 and this machine's is \+0[12]:00: vouchers will expire [78] hours early \(corvane writes new vouchers' expiry in the router's time zone/,
  );
  assert.match(
    await page.locator('.dashboard-check-facts').textContent(),
    /^RouterOS 7\.16 \(stable\) · router \d\d:\d\d Asia\/Tokyo \(\+09:00\) · here \d\d:\d\d Europe\/Berlin \(\+0[12]:00\)$/,
  );
  await shot(page, 'router-check-zone-mismatch');

  // Asked first; cancelling changes nothing.
  await finding.getByRole('button', { name: 'Set router zone to Europe/Berlin' }).click();
  const dialog = page.locator('.modal');
  await dialog.waitFor();
  assert.match(await dialog.locator('.dashboard-fix-question').textContent(), /Europe\/Berlin/);
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal((await apiOk(corvane, 'GET', '/api/router/check')).router.time_zone_name, 'Asia/Tokyo');

  await finding.getByRole('button', { name: 'Set router zone to Europe/Berlin' }).click();
  await dialog.getByRole('button', { name: 'Set Zone' }).click();
  await page.getByText('Router time zone set to Europe/Berlin').waitFor();
  await page.getByText('✓ No problems found').waitFor();
  const after = await apiOk(corvane, 'GET', '/api/router/check');
  assert.equal(after.router.time_zone_name, 'Europe/Berlin');
  assert.deepEqual(after.findings, []);
  const audit = await apiOk(corvane, 'GET', '/api/audit?action=router-zone-set');
  assert.equal(audit.length, 1);
  assert.equal(audit[0].detail, 'Europe/Berlin (was Asia/Tokyo)');
  assert.deepEqual(stack.pageErrors, []);
});

test('a removed expiry scheduler is installed again from the dashboard', async () => {
  const { corvane, page } = stack;
  const scheduler = await api(corvane, 'GET', '/api/scripts/scheduler');
  assert.equal(scheduler.body.exists, true);
  await apiOk(corvane, 'DELETE', '/api/scripts/voucher-expiry-cleanup');
  await openDashboard();
  const finding = findings().first();
  assert.match(
    await finding.locator('.dashboard-finding-message').textContent(),
    /^The voucher expiry script voucher-expiry-cleanup is not on the router/,
  );
  await finding.getByRole('button', { name: 'Install expiry cleanup' }).click();
  await page.locator('.modal').getByRole('button', { name: 'Install' }).click();
  await page.getByText('Expiry cleanup installed').waitFor();
  await page.getByText('✓ No problems found').waitFor();
  const scripts = await apiOk(corvane, 'GET', '/api/scripts');
  assert.deepEqual(scripts.map((s) => s.name), ['voucher-expiry-cleanup']);
  assert.deepEqual(stack.pageErrors, []);
});
