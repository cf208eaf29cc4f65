// The shell boots in Chromium from the executable and guards its routes.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { shot, startStack } from './harness.mjs';

let stack;
before(async () => {
  stack = await startStack({ connect: false });
});
after(async () => {
  await stack?.stop();
});

test('a guarded route without a router falls back to the connect page', async () => {
  await stack.goto('#/vouchers');
  await stack.page.waitForURL(/#\/login$/);
  assert.equal(await stack.page.title(), 'Tamberly Manager');
  assert.equal(await stack.page.locator('#sidebar').isVisible(), false);
  await shot(stack.page, 'smoke-login');
  assert.deepEqual(stack.pageErrors, []);
});
