// Development serving: the pages come from the Vite dev server on port 5173,
// which passes /api and /ws on to corvane running with APP_ENV=development.
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { connectViaForm, launchBrowser, shot, startCorvane, startRouter } from './harness.mjs';

const frontendDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

let router;
let corvane;
let vite;
let browser;

before(async () => {
  router = await startRouter({ seed: 5 });
  corvane = await startCorvane({ env: { APP_ENV: 'development' } });
  process.env.CORVANE_API = `http://localhost:${corvane.port}`;
  const { createServer } = await import('vite');
  vite = await createServer({ root: frontendDir, logLevel: 'error', clearScreen: false });
  await vite.listen();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.browser.close();
  await vite?.close();
  await corvane?.stop();
  await router?.stop();
});

test('the dev server pages connect through corvane and stream statistics', async () => {
  const { page, pageErrors } = browser;
  await page.goto('http://localhost:5173/');
  await connectViaForm(page, router);
  await page.locator('#sidebar').getByText('Connected', { exact: true }).waitFor();

  // The statistics stream goes through the dev server's WebSocket proxy.
  const statsFrame = new Promise((resolve) => {
    page.on('websocket', (ws) => {
      if (!ws.url().endsWith('/ws/voucher-stats')) return;
      ws.on('framereceived', (frame) => {
        if (String(frame.payload).startsWith('{"type":"stats"')) resolve(frame.payload);
      });
    });
  });
  await page.goto('http://localhost:5173/#/vouchers');
  await page.locator('table tbody tr').first().waitFor();
  await statsFrame;
  await shot(page, 'dev-vouchers');
  assert.deepEqual(pageErrors, []);
});
