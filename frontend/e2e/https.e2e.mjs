// The web UI served over HTTPS (-tls, with the server's own self-signed
// certificate, which this browser is told to accept): the pages reach their
// WebSockets as wss:, since a secure page may not open a plain one. The
// terminal needs the simulator's SSH console, hence root (see
// scripts.e2e.mjs).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { connectViaForm, shot, trustHostKey, useStack, waitFor } from './harness.mjs';

let page;
const sockets = [];
const stack = useStack(
  {
    router: { ssh: true, seed: 12 },
    corvane: { args: ['-tls'] },
    connect: false,
    browser: { ignoreHTTPSErrors: true },
  },
  (s) => {
    page = s.page;
    page.on('websocket', (ws) => {
      const entry = { url: ws.url(), frames: 0 };
      ws.on('framereceived', () => {
        entry.frames += 1;
      });
      sockets.push(entry);
    });
  },
);

test('over HTTPS the connect form connects and the live rates arrive over wss:', async () => {
  const { corvane, router } = stack;
  assert.match(corvane.url, /^https:\/\/localhost:\d+$/);
  await stack.open('#/login');
  await page.locator('#connect-form').waitFor();
  await connectViaForm(page, router);

  await stack.goto('#/vouchers');
  await page.locator('.vouchers-table tbody tr').first().waitFor();
  const stats = await waitFor(
    () => sockets.find((s) => s.url.endsWith('/ws/voucher-stats') && s.frames > 0),
    { what: 'a stats frame' },
  );
  assert.equal(stats.url, corvane.url.replace(/^https:/, 'wss:') + '/ws/voucher-stats');
  await page.locator('.vouchers-rate.live').first().waitFor();
  await shot(page, 'https-vouchers');
  assert.deepEqual(stack.pageErrors, []);
});

test('over HTTPS the terminal connects over wss:', async () => {
  const { corvane } = stack;
  await stack.goto('#/scripts');
  await trustHostKey(page);
  await waitFor(
    async () => (await page.locator('.term-output').textContent()).includes('] > '),
    { what: 'the console prompt' },
  );
  const terminal = sockets.find((s) => s.url.endsWith('/ws/terminal'));
  assert.equal(terminal.url, corvane.url.replace(/^https:/, 'wss:') + '/ws/terminal');
  assert.deepEqual(stack.pageErrors, []);
});
