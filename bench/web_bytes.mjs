// Bytes on the wire that a browser downloads from corvane's embedded web UI:
// the first page (what opening "/" fetches while no router is connected: the
// shell and the connect page), then the vouchers page. Counted in Debian's
// Chromium (driven by playwright-core from frontend/node_modules) as encoded
// response bodies, so gzip where corvane serves it compressed. API and
// WebSocket traffic is left out: only the UI's own files count.
//
//   node bench/web_bytes.mjs http://127.0.0.1:PORT ROUTER_PORT ROUTER_PASSWORD
//
// Prints three lines "<what>: <bytes> <files>".
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(root, 'frontend', 'package.json'));
const { chromium } = require('playwright-core');

const [base, routerPort, routerPassword] = process.argv.slice(2);
if (!base || !routerPort) {
  console.error('usage: node bench/web_bytes.mjs BASE_URL ROUTER_PORT ROUTER_PASSWORD');
  process.exit(2);
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic',
    '--disable-background-networking', '--disable-component-update', '--no-first-run',
    '--disable-sync'],
});

// Counts the UI's files that `page` downloads until the returned stop() is called.
function meter(page) {
  const total = { bytes: 0, files: 0 };
  const pending = [];
  page.on('requestfinished', (req) => {
    const url = new URL(req.url());
    if (url.pathname.startsWith('/api/') || url.pathname.startsWith('/ws/')) return;
    pending.push(req.sizes().then((s) => {
      total.bytes += s.responseBodySize;
      total.files += 1;
    }));
  });
  return async () => {
    await Promise.all(pending);
    const snapshot = { ...total };
    total.bytes = 0;
    total.files = 0;
    pending.length = 0;
    return snapshot;
  };
}

async function settle(page) {
  await page.waitForLoadState('networkidle');
  await page.waitForTimeout(300);
}

try {
  const context = await browser.newContext();
  const page = await context.newPage();
  const take = meter(page);
  await page.goto(`${base}/`);
  await settle(page);
  const first = await take();
  console.log(`first page (/, not connected): ${first.bytes} ${first.files}`);

  const connect = await fetch(`${base}/api/auth/connect`, {
    method: 'POST',
    body: JSON.stringify({ host: '127.0.0.1', port: Number(routerPort), username: 'admin',
      password: routerPassword || '', tls: false }),
  });
  if (connect.status !== 200) throw new Error(`connect answered ${connect.status}`);

  await page.goto(`${base}/#/vouchers`);
  await settle(page);
  const next = await take();
  console.log(`vouchers page after the first page: ${next.bytes} ${next.files}`);

  const cold = await browser.newContext();
  const coldPage = await cold.newPage();
  const takeCold = meter(coldPage);
  await coldPage.goto(`${base}/#/vouchers`);
  await settle(coldPage);
  const direct = await takeCold();
  console.log(`vouchers page opened directly: ${direct.bytes} ${direct.files}`);
} finally {
  await browser.close();
}
