// Who is online: the dashboard's count and the vouchers page's table of the
// router's active sessions, and disconnecting one (the voucher stays).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { api, apiOk, shot, useStack, waitFor, waitForScheduler } from './harness.mjs';

// The simulator gives about one seeded voucher in ten a session.
const stack = useStack({ router: { seed: 40, traffic: false } }, (s) => waitForScheduler(s.corvane));

test('the sessions are counted, listed and one is disconnected', async () => {
  const { corvane, page } = stack;
  const sessions = await apiOk(corvane, 'GET', '/api/hotspot/active');
  assert.ok(sessions.length >= 2, 'the seed gives sessions: ' + sessions.length);

  await stack.open('#/dashboard');
  await waitFor(async () => (await page.textContent('[data-el="online"]')) === String(sessions.length), {
    what: 'the online count',
  });

  await stack.goto('#/vouchers');
  const rows = page.locator('.online-row');
  await rows.nth(sessions.length - 1).waitFor();
  assert.equal(await rows.count(), sessions.length);
  assert.equal(await page.textContent('.online-count'), String(sessions.length));
  const first = sessions[0];
  assert.equal(await rows.first().locator('td').first().textContent(), first.user);
  await shot(page, 'online-sessions');

  await rows.first().getByRole('button', { name: 'Disconnect' }).click();
  await page.locator('.modal').getByRole('button', { name: 'Disconnect' }).click();
  await page.getByText('Disconnected ' + first.user).waitFor();
  await waitFor(async () => (await rows.count()) === sessions.length - 1, {
    what: 'the table without the session',
  });
  const after = await apiOk(corvane, 'GET', '/api/hotspot/active');
  assert.deepEqual(
    after.map((s) => s.id),
    sessions.slice(1).map((s) => s.id),
  );
  const vouchers = (await api(corvane, 'GET', '/api/vouchers')).body;
  assert.ok(vouchers.some((v) => v.name === first.user), 'the voucher stays');
  assert.deepEqual(stack.pageErrors, []);
});
