// Prices and sales against the real server and the simulator: the currency on
// the settings page, a price typed on the profiles page, vouchers generated
// through the API and one of them used on the router, then the sales page's
// totals, chart, tables and CSV, which must add up to the server's report.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import {
  api,
  apiOk,
  errorToast,
  expectToast,
  generateVouchers,
  shot,
  useStack,
  waitFor,
  withRouterApi,
} from './harness.mjs';

// The browser names days in the server's zone, as on the box itself.
const ZONE = process.env.TZ || 'UTC';

let page;
const stack = useStack(
  { router: { traffic: false }, browser: { timezoneId: ZONE } },
  async (s) => {
    page = s.page;
    await apiOk(s.corvane, 'POST', '/api/profiles', { name: '1hour', shared_users: '1', price: 50 });
  },
);

// The server's calendar date, `days` from today.
function localDay(days = 0) {
  const when = new Date(Date.now() + days * 86400000);
  return new Intl.DateTimeFormat('en-CA', { timeZone: ZONE }).format(when);
}

const dialog = () => page.locator('.modal-backdrop');
const profileCard = (name) =>
  page.locator('.pf-card').filter({ has: page.locator('.pf-name', { hasText: name }) });
const profilePrice = async (name) =>
  (await apiOk(stack.corvane, 'GET', '/api/profiles')).find((p) => p.name === name)?.price;

test('an admin sets the currency on the settings page', async () => {
  await stack.goto('#/settings');
  await page.click('#settings-tab-currency');
  const code = page.locator('#settings-currency-code');
  await waitFor(async () => (await page.locator('#settings-currency-decimals').inputValue()) === '0', {
    what: 'the stored currency (none) in the form',
  });
  assert.equal(await code.inputValue(), '');

  // A slip is named before anything is sent.
  await code.fill('US');
  await page.click('#settings-currency-save');
  await errorToast(page, 'The code is three letters').waitFor();
  assert.equal((await apiOk(stack.corvane, 'GET', '/api/settings/currency')).code, '');

  await code.fill('usd');
  await page.fill('#settings-currency-symbol', '$');
  await page.selectOption('#settings-currency-decimals', '2');
  assert.equal(
    await page.locator('#settings-currency-preview').textContent(),
    'An amount reads $1,234.50',
  );
  await page.click('#settings-currency-save');
  await expectToast(page, 'Currency saved');
  assert.deepEqual(await apiOk(stack.corvane, 'GET', '/api/settings/currency'), {
    code: 'USD',
    decimals: 2,
    symbol: '$',
  });
  assert.equal(await code.inputValue(), 'USD');
  await shot(page, 'sales-settings-currency');
});

test('a price is typed in dollars on the profiles page and kept in cents', async () => {
  await stack.goto('#/profiles');
  await profileCard('1hour').waitFor();
  assert.equal(await profileCard('1hour').locator('.pf-price').textContent(), '$0.50');
  assert.equal(await profileCard('default').locator('.pf-price').count(), 0);

  await profileCard('default').locator('.pf-edit').click();
  const price = dialog().locator('#pf-price');
  assert.equal(await price.inputValue(), '');
  await price.fill('1.505');
  await dialog().locator('.modal-confirm').click();
  await errorToast(page, 'Price: At most 2 decimals').waitFor();
  assert.equal(await dialog().count(), 1);
  assert.equal(await profilePrice('default'), undefined);

  await price.fill('1.5');
  await dialog().locator('.modal-confirm').click();
  await expectToast(page, 'Profile updated');
  await profileCard('default').locator('.pf-price', { hasText: '$1.50' }).waitFor();
  assert.equal(await profilePrice('default'), 150);

  // An emptied field clears the price.
  await profileCard('1hour').locator('.pf-edit').click();
  assert.equal(await dialog().locator('#pf-price').inputValue(), '0.50');
  await dialog().locator('#pf-price').fill('');
  await dialog().locator('.modal-confirm').click();
  await expectToast(page, 'Profile updated');
  await waitFor(async () => (await profileCard('1hour').locator('.pf-price').count()) === 0, {
    what: 'the cleared price gone from the card',
  });
  assert.equal(await profilePrice('1hour'), undefined);
  await apiOk(stack.corvane, 'PUT', '/api/profiles/1hour', { price: 50 });
  await shot(page, 'sales-profile-prices');
});

// A CSV file as rows of cells, the header first (quoted cells allowed).
function parseCsv(text) {
  const rows = [];
  for (const line of text.split('\n').filter(Boolean)) {
    const cells = [];
    for (let i = 0; i <= line.length; ) {
      if (line[i] === '"') {
        let cell = '';
        for (i++; i < line.length; i++) {
          if (line[i] === '"' && line[i + 1] === '"') cell += line[i++];
          else if (line[i] === '"') break;
          else cell += line[i];
        }
        cells.push(cell);
        i += 2;
      } else {
        const end = line.indexOf(',', i) < 0 ? line.length : line.indexOf(',', i);
        cells.push(line.slice(i, end));
        i = end + 1;
      }
    }
    rows.push(cells);
  }
  return rows;
}

// "1.50" as 150: the digits, never a float.
const cents = (text) => (text === '' ? 0 : Number(text.replace('.', '')));

test('the sales page counts what was sold and used, and its CSV adds up to the same', async () => {
  const { corvane, router } = stack;
  const sold = (await generateVouchers(corvane, 'default', 3)).map((v) => v.name);
  const hour = (await generateVouchers(corvane, '1hour', 2)).map((v) => v.name);

  // Traffic on one voucher: the next listing records its first use.
  await withRouterApi(router, (run) =>
    run(['/ip/hotspot/user/set', `=numbers=${sold[0]}`, '=bytes-in=4096']),
  );
  await apiOk(corvane, 'GET', '/api/vouchers');
  await apiOk(corvane, 'DELETE', `/api/vouchers/${hour[1]}`);
  const today = localDay();
  const rows = await apiOk(corvane, 'GET', `/api/sales/rows?from=${today}&to=${today}`);
  assert.equal(rows.length, 5);
  assert.notEqual(rows.find((r) => r.code === sold[0]).first_used_at, '');
  assert.notEqual(rows.find((r) => r.code === hour[1]).deleted_at, '');

  await stack.goto('#/sales');
  const total = (name) => page.locator(`.sales-total[data-total="${name}"]`);
  await total('generated').locator('.sales-count', { hasText: '5' }).waitFor();
  const figures = async (name) => [
    await total(name).locator('.sales-count').textContent(),
    await total(name).locator('.sales-value').textContent(),
  ];
  assert.deepEqual(await figures('generated'), ['5', '$5.50']);
  assert.deepEqual(await figures('used'), ['1', '$1.50']);
  assert.deepEqual(await figures('unused-expired'), ['0', '$0.00']);
  assert.equal(await page.locator('.sales-range.selected').textContent(), 'Today');
  assert.equal(await page.locator('.sales-range-text').textContent(), today);

  // One bar for today: used and not used stacked, its figures on a tap.
  const bars = page.locator('.sales-chart .sales-bar');
  assert.equal(await bars.count(), 1);
  assert.equal(await bars.first().getAttribute('data-key'), today);
  assert.equal(await bars.first().locator('rect.sales-used').count(), 1);
  assert.equal(await bars.first().locator('rect.sales-unused').count(), 1);
  await bars.first().click();
  assert.equal(
    await page.locator('.sales-caption').textContent(),
    `${today}: 5 generated, $5.50, seen in use $1.50`,
  );

  // By profile (highest value first) and by operator.
  const tableRows = (title) =>
    page
      .locator('.sales-table-card', { has: page.locator('.card-title', { hasText: title }) })
      .locator('tbody tr');
  const cellsOf = async (rowsLocator) =>
    Promise.all((await rowsLocator.all()).map((row) => row.locator('td').allTextContents()));
  assert.deepEqual(await cellsOf(tableRows('By profile')), [
    ['default', '3', '$4.50', '1', '$1.50', '0', '$0.00'],
    ['1hour', '2', '$1.00', '0', '$0.00', '0', '$0.00'],
  ]);
  const byOperator = await cellsOf(tableRows('By operator'));
  assert.equal(byOperator.length, 1);
  assert.deepEqual(byOperator[0].slice(1), ['5', '$5.50', '1', '$1.50', '0', '$0.00']);
  await shot(page, 'sales-today');

  // The CSV of the range: one line per voucher, adding up to the report.
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.click('.sales-export'),
  ]);
  assert.equal(download.suggestedFilename(), `corvane-sales-${today}-${today}.csv`);
  const [header, ...lines] = parseCsv(readFileSync(await download.path(), 'utf8'));
  assert.deepEqual(header, [
    'Code',
    'Router',
    'Profile',
    'Price (USD)',
    'Status',
    'Validity',
    'Expires',
    'Operator',
    'Created',
    'First used',
    'Deleted',
    'Deleted by',
    'Gone',
  ]);
  const col = (name) => header.indexOf(name);
  assert.deepEqual(lines.map((l) => l[0]).sort(), [...sold, ...hour].sort());
  const byCode = new Map(lines.map((l) => [l[0], l]));
  assert.equal(byCode.get(sold[0])[col('Status')], 'used');
  assert.notEqual(byCode.get(sold[0])[col('First used')], '');
  assert.equal(byCode.get(hour[1])[col('Price (USD)')], '0.50');
  assert.notEqual(byCode.get(hour[1])[col('Deleted')], '');

  const sum = (filter) =>
    lines.filter(filter).reduce((n, l) => n + cents(l[col('Price (USD)')]), 0);
  const report = await apiOk(corvane, 'GET', `/api/sales?from=${today}&to=${today}`);
  const status = (s) => (l) => l[col('Status')] === s;
  assert.deepEqual(
    {
      generated: lines.length,
      value: sum(() => true),
      used: lines.filter(status('used')).length,
      used_value: sum(status('used')),
      unused_expired: lines.filter(status('expired unused')).length,
      unused_expired_value: sum(status('expired unused')),
    },
    report.totals,
  );
  assert.deepEqual(report.totals, {
    generated: 5,
    unused_expired: 0,
    unused_expired_value: 0,
    used: 1,
    used_value: 150,
    value: 550,
  });
});

test('other ranges: the last 7 days by day, and a custom range', async () => {
  await stack.goto('#/sales');
  await page.locator('.sales-bar').first().waitFor();
  await page.click('.sales-range[data-range="week"]');
  await waitFor(async () => (await page.locator('.sales-bar').count()) === 7, {
    what: 'seven bars',
  });
  const keys = await page
    .locator('.sales-bar')
    .evaluateAll((nodes) => nodes.map((n) => n.getAttribute('data-key')));
  assert.deepEqual(keys, [-6, -5, -4, -3, -2, -1, 0].map(localDay));
  assert.equal(await page.locator('.sales-custom').isVisible(), false);

  // Custom starts from the range shown; a first day after the last is no range.
  await page.click('.sales-range[data-range="custom"]');
  assert.equal(await page.locator('#sales-from').inputValue(), localDay(-6));
  assert.equal(await page.locator('#sales-to').inputValue(), localDay(0));
  await page.fill('#sales-from', localDay(-1));
  await waitFor(async () => (await page.locator('.sales-bar').count()) === 2, {
    what: 'two bars',
  });
  assert.equal(
    await page.locator('.sales-total[data-total="generated"] .sales-count').textContent(),
    '5',
  );
  await page.fill('#sales-from', localDay(1));
  await page
    .locator('.sales-range-text', { hasText: 'the first not after the last' })
    .waitFor();
  assert.equal(await page.locator('.sales-export').isDisabled(), true);

  // The choice outlives a visit elsewhere.
  await stack.goto('#/dashboard');
  await page.locator('.dashboard-page').waitFor();
  await stack.goto('#/sales');
  assert.equal(await page.locator('.sales-range.selected').textContent(), 'Custom');
  await page.click('.sales-range[data-range="today"]');
  await page.locator('.sales-bar').first().waitFor();
});

test('on a phone the page fits the screen, the chart included', async () => {
  await page.setViewportSize({ width: 375, height: 812 });
  try {
    await stack.open('#/sales');
    await page.locator('.sales-bar').first().waitFor();
    await page.click('.sales-range[data-range="month"]');
    await page.locator(`.sales-bar[data-key="${localDay()}"]`).waitFor();
    const widths = await page.evaluate(() => ({
      page: document.documentElement.scrollWidth,
      chart: document.querySelector('.sales-chart-svg').getBoundingClientRect().right,
    }));
    assert.ok(widths.page <= 375, `the page scrolls sideways: ${widths.page} px`);
    assert.ok(widths.chart <= 375, `the chart sticks out: ${widths.chart} px`);
    assert.equal(
      await page.locator('#bottom-nav .bn-item.active .nav-label').textContent(),
      'Sales',
    );
    await shot(page, 'sales-phone');
  } finally {
    await page.setViewportSize({ width: 1280, height: 800 });
  }
  assert.deepEqual(stack.pageErrors, []);
});
