// The README's pictures of vouchers made with options: the generate dialog
// with its Options section open, and one such voucher on a 58 mm receipt slip
// (the header line, a QR code that logs the guest in, its separate password,
// its limits and the profile's price), from the real corvane and the
// simulator in Debian's Chromium. No test runs it; it needs what the tests
// need.
//
//   node bench/voucher_screenshots.mjs [DIRECTORY]
//
// CORVANE_BIN and ROUTERSIM_BIN pick the binaries (default: the dev build);
// the pictures go to DIRECTORY/voucher-options.png and DIRECTORY/receipt.png
// (default: docs/screenshots).
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { call, startConnected, stopAll } from './processes.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(root, 'frontend', 'package.json'));
const { chromium } = require('playwright-core');

const corvaneBin = process.env.CORVANE_BIN ?? path.join(root, 'build/dev/corvane');
const routersimBin =
  process.env.ROUTERSIM_BIN ?? path.join(root, 'build/dev/tools/routersim/routersim');
const outputDir = path.resolve(process.argv[2] ?? path.join(root, 'docs/screenshots'));
const output = path.join(outputDir, 'receipt.png');
const optionsOutput = path.join(outputDir, 'voucher-options.png');

const home = mkdtempSync(path.join(tmpdir(), 'corvane-receipt-shot-'));
const env = { HOME: home, PATH: '/usr/bin:/bin', TZ: process.env.TZ ?? '' };
const children = [];
try {
  const base = await startConnected({ routersimBin, corvaneBin, env, children });
  // A hotspot on its own port, named so that the login link reads well; its
  // profile logs in by HTTP PAP, which the link needs.
  await call(base, 'POST', '/api/hotspot/setup', {
    interface: 'ether5',
    local_address: '10.5.50.1/24',
    address_pool: '10.5.50.10-10.5.50.250',
    dns_name: 'wifi.cornercafe.lan',
    masquerade: true,
  });
  await call(base, 'PUT', '/api/settings/currency', { code: 'USD', symbol: '$', decimals: 2 });
  await call(base, 'PUT', '/api/settings/print', { header: 'Corner Cafe · Wi-Fi: CornerCafe' });
  await call(base, 'POST', '/api/profiles', {
    name: '1day',
    rate_limit: '2M/5M',
    session_timeout: '1d',
    shared_users: '1',
    price: 150,
  });
  const [voucher] = await call(base, 'POST', '/api/vouchers/generate', {
    profile: '1day',
    count: 1,
    expiry_value: 1,
    expiry_unit: 'days',
    password: 'separate',
    limit_bytes_total: 2 * 1024 ** 3,
    limit_uptime: 4 * 3600,
  });
  const link = await call(base, 'GET', '/api/hotspot/login-link');

  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_BIN ?? '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--no-first-run', '--disable-sync'],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 900, height: 900 }, deviceScaleFactor: 2 });
    await page.goto(base + '/#/vouchers');
    // The generate dialog as an operator fills it in for readable codes with
    // a prefix, a separate password and limits; it is closed unsent.
    await page.locator('.vouchers-generate').click();
    const dialog = page.locator('.vouchers-generate-dialog');
    await dialog.waitFor();
    await dialog.locator('.vouchers-options-summary').click();
    await dialog.locator('[name="count"]').fill('50');
    await dialog.locator('[name="unit"]').selectOption('days');
    await dialog.locator('[name="length"]').fill('6');
    await dialog.locator('[name="charset"]').selectOption('readable');
    await dialog.locator('[name="prefix"]').fill('CAFE');
    await dialog.locator('[name="password"]').selectOption('separate');
    await dialog.locator('[name="data-limit"]').fill('2');
    await dialog.locator('[name="data-unit"]').selectOption('GB');
    await dialog.locator('[name="time-limit"]').fill('4');
    await dialog.locator('[name="time-unit"]').selectOption('hours');
    await dialog.locator('.modal').first().screenshot({ path: optionsOutput });
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    const row = page.locator(`.vouchers-page tbody tr[data-code="${voucher.name}"]`);
    await row.locator('input[type=checkbox]').check();
    await page.locator('.vouchers-page').getByRole('button', { name: 'Print', exact: true }).click();
    await page.locator('#pv-overlay').waitFor();
    await page.selectOption('#pv-paper-select', 'roll58');
    await page.selectOption('#pv-qr-select', 'login');
    const slip = page.locator('#pv-scroll .pv-slip');
    await slip.locator('.pv-slip-qr svg').waitFor();
    await slip.screenshot({ path: output });
    console.log(`login link: ${JSON.stringify(link)}`);
    console.log(`wrote ${optionsOutput} and ${output} (voucher ${voucher.name})`);
  } finally {
    await browser.close();
  }
} finally {
  await stopAll(children);
  rmSync(home, { recursive: true, force: true });
}
