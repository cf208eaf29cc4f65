// The shell boots in Chromium from the executable and guards its routes.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { shot, useStack } from './harness.mjs';

const stack = useStack({ connect: false });

test('a guarded route without a router falls back to the connect page', async () => {
  await stack.goto('#/vouchers');
  await stack.page.waitForURL(/#\/login$/);
  // The hash changes before the connect page has drawn and hidden the bars.
  await stack.page.locator('#sidebar').waitFor({ state: 'hidden' });
  assert.equal(await stack.page.title(), 'Tamberly Manager');
  await shot(stack.page, 'smoke-login');
  assert.deepEqual(stack.pageErrors, []);
});
