// The README's picture of the sales page: a month of made-up sales written
// straight into a fresh database's ledger (table `sales`, confirmed rows),
// then the real corvane and the simulator, and the page's "Last month" in
// Debian's Chromium. No test runs it; it needs the sqlite3 command
// (apt install sqlite3) besides what the tests need.
//
//   node bench/sales_screenshot.mjs [OUTPUT.png]
//
// CORVANE_BIN and ROUTERSIM_BIN pick the binaries (default: the dev build);
// the output defaults to docs/screenshots/sales.png. It also prints the
// month's totals from the report beside the sums of the ledger rows, which
// must agree.
import { spawnSync } from 'node:child_process';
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
const output = path.resolve(process.argv[2] ?? path.join(root, 'docs/screenshots/sales.png'));

// The profiles of the made-up hotspot: price in cents, how long a voucher
// runs once sold, and how often it sells.
const PROFILES = [
  { name: '1hour', price: 50, validity: '1h', seconds: 3600, weight: 5 },
  { name: '1day', price: 150, validity: '1d', seconds: 86400, weight: 4 },
  { name: '7days', price: 500, validity: '7d', seconds: 7 * 86400, weight: 1 },
];
const OPERATORS = [
  { name: 'local', weight: 2 },
  { name: 'amina', weight: 5 },
  { name: 'joseph', weight: 3 },
];
// The simulator's router as the ledger names it (its serial number).
const ROUTER = 'serial:HEC08A1B2C3D';

// A small seeded generator, so that every run draws the same month.
function generator(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const random = generator(20261217);
const pick = (items) => {
  let n = random() * items.reduce((sum, item) => sum + item.weight, 0);
  return items.find((item) => (n -= item.weight) < 0) ?? items.at(-1);
};

// Last month's days in this machine's zone, as the server counts them.
function lastMonth() {
  const now = new Date();
  const first = new Date(now.getFullYear(), now.getMonth() - 1, 1);
  const days = [];
  for (let d = new Date(first); d.getMonth() === first.getMonth(); d.setDate(d.getDate() + 1)) {
    days.push(new Date(d));
  }
  return days;
}

function salesRows(now) {
  const rows = [];
  let serial = 0;
  for (const day of lastMonth()) {
    const weekend = day.getDay() === 0 || day.getDay() === 6;
    const count = Math.round((weekend ? 14 : 8) + random() * 10);
    for (let i = 0; i < count; i++) {
      const profile = pick(PROFILES);
      const hour = 7 + Math.floor(random() * 15);
      const created = new Date(day);
      created.setHours(hour, Math.floor(random() * 60), Math.floor(random() * 60));
      const createdS = Math.floor(created.getTime() / 1000);
      const expires = createdS + profile.seconds + 86400;
      const used = random() < 0.86;
      const firstUsed = used ? createdS + 60 + Math.floor(random() * 7200) : null;
      const gone = expires < now ? expires + 1800 : null;
      rows.push({
        code: 'S' + String(100000 + serial++),
        profile: profile.name,
        price: profile.price,
        validity: profile.validity,
        expires,
        operator: pick(OPERATORS).name,
        created: createdS,
        firstUsed,
        gone,
      });
    }
  }
  return rows;
}

const sqlText = (text) => "'" + String(text).replaceAll("'", "''") + "'";
const sqlValue = (value) => (value === null ? 'NULL' : String(value));

function run(file, args, env) {
  const result = spawnSync(file, args, { env, encoding: 'utf8', timeout: 30000 });
  if (result.status !== 0) {
    throw new Error(`${path.basename(file)} ${args.join(' ')}: ${result.stderr || result.stdout}`);
  }
  return result.stdout;
}

const home = mkdtempSync(path.join(tmpdir(), 'corvane-sales-shot-'));
const env = { HOME: home, PATH: '/usr/bin:/bin', TZ: process.env.TZ ?? '' };
const children = [];
try {
  // A fresh database, then the month written into its ledger in one go.
  run(corvaneBin, ['-action', 'refresh'], env);
  const now = Math.floor(Date.now() / 1000);
  const rows = salesRows(now);
  const values = rows.map((r) =>
    [
      sqlText(r.code),
      sqlText(ROUTER),
      sqlText(r.profile),
      sqlValue(r.price),
      sqlText(r.validity),
      sqlValue(r.expires),
      sqlText(r.operator),
      sqlValue(r.created),
      "'confirmed'",
      sqlValue(r.firstUsed),
      sqlValue(r.gone),
    ].join(', '),
  );
  const sql =
    'BEGIN;\n' +
    'INSERT INTO sales (code, router, profile, price, validity, expires, operator, created, ' +
    'state, first_used, gone) VALUES\n(' +
    values.join('),\n(') +
    ');\nCOMMIT;\n';
  const db = path.join(home, '.tamberly', 'corvane.db');
  const sqlite = spawnSync('sqlite3', [db], { input: sql, encoding: 'utf8' });
  if (sqlite.status !== 0) throw new Error('sqlite3: ' + (sqlite.stderr || sqlite.error));

  const base = await startConnected({ routersimBin, corvaneBin, env, children });
  await call(base, 'PUT', '/api/settings/currency', { code: 'USD', symbol: '$', decimals: 2 });
  for (const profile of PROFILES) {
    await call(base, 'POST', '/api/profiles', {
      name: profile.name,
      session_timeout: profile.validity,
      shared_users: '1',
      price: profile.price,
    });
  }

  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_BIN ?? '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--no-first-run', '--disable-sync'],
  });
  try {
    // Tall enough for the whole page, so the sidebar runs down all of it.
    const page = await browser.newPage({ viewport: { width: 1280, height: 1024 } });
    await page.goto(base + '/#/sales');
    await page.locator('.sales-bar').first().waitFor();
    await page.click('.sales-range[data-range="last-month"]');
    await page.waitForFunction(() => document.querySelectorAll('.sales-bar').length >= 28);
    await page.locator('.sales-table tbody tr').first().waitFor();
    // A tapped bar shows its figures under the chart.
    await page.locator('.sales-bar').nth(11).click();
    await page.mouse.move(0, 0);
    await page.screenshot({ path: output, fullPage: true });

    const [from, to] = (await page.locator('.sales-range-text').textContent()).split(' – ');
    const report = await call(base, 'GET', `/api/sales?from=${from}&to=${to}`);
    const list = await call(base, 'GET', `/api/sales/rows?from=${from}&to=${to}`);
    const sum = (filter) => list.filter(filter).reduce((n, r) => n + (r.price ?? 0), 0);
    const nowMs = Date.now();
    const expired = (r) => !r.first_used_at && r.expires_at && Date.parse(r.expires_at) < nowMs;
    console.log('report totals:', JSON.stringify(report.totals));
    console.log(
      'ledger sums:  ',
      JSON.stringify({
        generated: list.length,
        unused_expired: list.filter(expired).length,
        unused_expired_value: sum(expired),
        used: list.filter((r) => r.first_used_at).length,
        used_value: sum((r) => r.first_used_at),
        value: sum(() => true),
      }),
    );
    console.log(`wrote ${output} (${from} to ${to}, ${rows.length} vouchers seeded)`);
  } finally {
    await browser.close();
  }
} finally {
  await stopAll(children);
  rmSync(home, { recursive: true, force: true });
}
