// The vouchers page against the real server and a simulated router whose
// seeded sessions move traffic every second.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { test } from 'node:test';
import {
  api,
  apiOk,
  expectToast,
  generateVouchers,
  shot,
  useStack,
  waitFor,
  withRouterApi,
} from './harness.mjs';

// A profile name full of markup, a comma and a quote: it must show as text
// and keep its CSV field together.
const MARKUP = '<img src=x onerror="window.__xss=1">,"q';

let page;
let dialogs;
let markupCode;

const stack = useStack({ router: { seed: 12 } }, async (s) => {
  page = s.page;
  // The page asks with the browser's own confirmation before deleting.
  s.confirms.answer = true;
  dialogs = s.confirms.questions;
  await apiOk(s.corvane, 'POST', '/api/profiles', {
    name: MARKUP,
    rate_limit: '2M/4M',
    shared_users: '1',
  });
  markupCode = (await generateVouchers(s.corvane, MARKUP, 1))[0].name;
  await s.goto('#/vouchers');
  await page.waitForSelector('.vouchers-table tbody tr');
});

const listed = async () => (await api(stack.corvane, 'GET', '/api/vouchers')).body;
const tableCodes = () =>
  page.$$eval('.vouchers-table tbody tr', (rows) => rows.map((r) => r.dataset.code));
const row = (code) => page.locator(`.vouchers-table tbody tr[data-code="${code}"]`);
const tick = (code) => row(code).locator('input.vouchers-select').check();
const bulkButton = () => page.locator('.vouchers-bulk-delete');

async function waitForRows(count) {
  await waitFor(async () => (await tableCodes()).length === count, { what: `${count} rows` });
}

test('router texts appear literally and run nothing', async () => {
  const cell = row(markupCode).locator('.vouchers-profile');
  assert.equal(await cell.textContent(), MARKUP);
  assert.equal(await page.locator('.vouchers-table img').count(), 0);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.equal(await page.locator('.vouchers-title').textContent(), 'Vouchers');
  assert.equal(await bulkButton().isVisible(), false);
  await shot(page, 'vouchers-list');
});

test('print, PDF and CSV with nothing selected explain instead of acting', async () => {
  const notice = page.locator('.vouchers-notice');
  for (const label of ['Print', 'Download PDF', 'Export CSV']) {
    await page.locator('.vouchers-header button', { hasText: label }).click();
    await notice.waitFor();
    assert.equal(await notice.locator('.vouchers-notice-title').textContent(), 'No Items Selected');
    assert.equal(
      await notice.locator('.vouchers-notice-text').textContent(),
      'Please select at least one voucher using the checkboxes before proceeding.',
    );
    if (label === 'Print') await shot(page, 'vouchers-no-selection');
    if (label === 'Export CSV') await notice.click({ position: { x: 5, y: 5 } });
    else await notice.locator('button', { hasText: 'OK' }).click();
    await notice.waitFor({ state: 'detached' });
  }
  assert.equal(await page.locator('#pv-print-root').count(), 0);
});

test('headers sort by code both ways, then by profile keeping ties in list order', async () => {
  const list = await listed();
  const byName = list.map((v) => v.name).sort((a, b) => (a.toLowerCase() < b.toLowerCase() ? -1 : 1));
  assert.deepEqual(await tableCodes(), byName);

  const header = (label) => page.locator('.vouchers-table th', { hasText: label });
  await header('Code').click();
  assert.deepEqual(await tableCodes(), [...byName].reverse());
  assert.match(await header('Code').textContent(), /↓$/);
  await header('Code').click();
  assert.deepEqual(await tableCodes(), byName);
  assert.match(await header('Code').textContent(), /↑$/);

  await header('Profile').click();
  const byProfile = list
    .map((v, i) => ({ v, i }))
    .sort((a, b) => {
      const x = a.v.profile.toLowerCase();
      const y = b.v.profile.toLowerCase();
      return x < y ? -1 : x > y ? 1 : a.i - b.i;
    })
    .map(({ v }) => v.name);
  assert.deepEqual(await tableCodes(), byProfile);
  assert.match(await header('Profile').textContent(), /↑$/);
  assert.match(await header('Code').textContent(), /↕$/);
  await shot(page, 'vouchers-sorted-profile');
});

test('live rates move for online vouchers and show a dash for the rest', async () => {
  const list = await listed();
  const online = list.find((v) => v.online);
  const offline = list.find((v) => !v.online);
  assert.ok(online && offline, 'the seeded router has online and offline vouchers');
  const up = row(online.name).locator('.vouchers-down');
  const seen = new Set();
  await waitFor(
    async () => {
      if (await up.evaluate((c) => c.classList.contains('live'))) seen.add(await up.textContent());
      return seen.size >= 2;
    },
    { timeout: 15000, what: 'two different live rates' },
  );
  assert.ok([...seen].some((t) => /bps$/.test(t)), [...seen].join(' | '));
  const idle = row(offline.name).locator('.vouchers-up');
  assert.equal(await idle.textContent(), '—');
  assert.equal(await idle.evaluate((c) => c.classList.contains('live')), false);
  // The rate columns sit at the right end of the sideways-scrolling table.
  await page.locator('.vouchers-scroll').evaluate((s) => (s.scrollLeft = s.scrollWidth));
  await shot(page, 'vouchers-live-rates');
});

test('generate: the dialog refuses an empty count, then makes the vouchers asked for', async () => {
  const before = (await listed()).length;
  await page.locator('.vouchers-generate').click();
  const dialog = page.locator('.vouchers-generate-dialog');
  await dialog.waitFor();
  assert.equal(await dialog.locator('.modal-title').textContent(), 'Generate Vouchers');
  assert.deepEqual(await dialog.locator('select[name="profile"] option').allTextContents(), [
    'default',
    MARKUP,
  ]);
  assert.deepEqual(await dialog.locator('select[name="unit"] option').allTextContents(), [
    'minutes',
    'days',
    'months',
    'years',
  ]);
  assert.equal(await dialog.locator('input[name="count"]').inputValue(), '10');
  assert.equal(await dialog.locator('input[name="validity"]').inputValue(), '1');
  await shot(page, 'vouchers-generate-dialog');

  const confirm = dialog.locator('.modal-confirm');
  await dialog.locator('input[name="count"]').fill('');
  await confirm.click();
  await expectToast(page, '✕ count must be between 1 and 500');
  assert.equal(await dialog.isVisible(), true);
  assert.equal(await confirm.textContent(), 'Generate');
  assert.equal(await confirm.isEnabled(), true);
  assert.equal((await listed()).length, before);

  await dialog.locator('input[name="count"]').fill('3');
  await dialog.locator('input[name="validity"]').fill('2');
  await dialog.locator('select[name="unit"]').selectOption('days');
  await dialog.locator('select[name="profile"]').selectOption(MARKUP);
  await confirm.click();
  const result = page.locator('.vouchers-result');
  await result.waitFor();
  await expectToast(page, 'Generated 3 voucher(s)');
  assert.equal(
    await result.locator('.vouchers-result-text').textContent(),
    '3 vouchers generated. Would you like to print or download as PDF?',
  );
  await dialog.waitFor({ state: 'detached' });
  await shot(page, 'vouchers-generated');
  // The result's Print hands over exactly the vouchers just made.
  await result.locator('button', { hasText: 'Print' }).click();
  await result.waitFor({ state: 'detached' });
  const preview = page.locator('#pv-print-root');
  await page.locator('#pv-overlay').waitFor();
  assert.equal(await preview.locator('#pv-toolbar .pv-title').textContent(), 'Print Preview — 3 vouchers');
  await preview.locator('button', { hasText: 'Cancel' }).click();
  await preview.waitFor({ state: 'detached' });

  await waitForRows(before + 3);
  const fresh = (await listed()).filter((v) => v.profile === MARKUP && v.validity === '2 days');
  assert.equal(fresh.length, 3);
});

test('generate options reach the router, and the Options section stays as it was left', async () => {
  await page.locator('.vouchers-generate').click();
  const dialog = page.locator('.vouchers-generate-dialog');
  await dialog.waitFor();
  const section = dialog.locator('details.vouchers-options');
  assert.equal(await section.evaluate((d) => d.open), false);
  await section.locator('summary').click();
  await dialog.locator('input[name="count"]').fill('2');
  await dialog.locator('input[name="length"]').fill('6');
  await dialog.locator('select[name="charset"]').selectOption({ label: 'Digits' });
  await dialog.locator('input[name="prefix"]').fill('Ab1');
  await dialog.locator('select[name="password"]').selectOption({ label: 'Separate' });
  await dialog.locator('input[name="data-limit"]').fill('2');
  await dialog.locator('select[name="data-unit"]').selectOption('GB');
  await dialog.locator('input[name="time-limit"]').fill('90');
  await dialog.locator('select[name="time-unit"]').selectOption('minutes');
  await shot(page, 'vouchers-generate-options');
  await dialog.locator('.modal-confirm').click();
  const result = page.locator('.vouchers-result');
  await result.waitFor();
  await result.locator('button', { hasText: 'Later' }).click();

  const users = await withRouterApi(stack.router, (run) => run(['/ip/hotspot/user/print']));
  const made = users.filter((u) => /^Ab1\d{6}$/.test(u.name));
  assert.equal(made.length, 2, JSON.stringify(users.map((u) => u.name)));
  for (const u of made) {
    assert.match(u.password, /^\d{6}$/);
    assert.notEqual(u.password, u.name);
    assert.equal(u['limit-bytes-total'], '2147483648');
    assert.equal(u['limit-uptime'], '1h30m');
  }

  // The browser remembers the section open.
  await page.locator('.vouchers-generate').click();
  await dialog.waitFor();
  assert.equal(await section.evaluate((d) => d.open), true);
  await dialog.locator('.modal-cancel').click();
  await dialog.waitFor({ state: 'detached' });
});

test('CSV export of the selection: header, list order, quoted expiry and odd names', async () => {
  const list = await listed();
  const seeded = list.find((v) => v.profile === 'default' && !v.expired);
  await tick(markupCode);
  await tick(seeded.name);
  assert.equal(await bulkButton().textContent(), 'Delete Selected (2)');

  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.locator('.vouchers-csv').click(),
  ]);
  assert.match(download.suggestedFilename(), /^vouchers-\d{13}\.csv$/);
  const text = await readFile(await download.path(), 'utf8');
  const localTime = (iso) => page.evaluate((t) => new Date(t).toLocaleString(), iso);
  const lineFor = async (v, speed) => {
    const profile = v.profile === MARKUP ? '"<img src=x onerror=""window.__xss=1"">,""q"' : v.profile;
    const status = v.expired ? 'Expired' : 'Active';
    // No password of its own and no limits: the last three cells are empty.
    return `${v.name},${profile},${speed},${v.validity},"${await localTime(v.expires_at)}",${status},,,`;
  };
  const chosen = list.filter((v) => v.name === markupCode || v.name === seeded.name);
  const expected = ['Code,Profile,Speed,Duration,Expires,Status,Password,Data Limit,Time Limit'];
  for (const v of chosen) expected.push(await lineFor(v, v.profile === MARKUP ? '2M/4M' : '—'));
  assert.equal(text, expected.join('\n'));

  const [pdf] = await Promise.all([
    page.waitForEvent('download'),
    page.locator('.vouchers-pdf').click(),
  ]);
  assert.match(pdf.suggestedFilename(), /^vouchers-\d{13}\.pdf$/);
  await page.locator('.vouchers-print').click();
  const preview = page.locator('#pv-print-root');
  await page.locator('#pv-overlay').waitFor();
  assert.equal(await preview.locator('#pv-toolbar .pv-title').textContent(), 'Print Preview — 2 vouchers');
  await preview.locator('button', { hasText: 'Cancel' }).click();
  await preview.waitFor({ state: 'detached' });
});

test('selection and sort survive leaving the page and coming back', async () => {
  const sortedBefore = await tableCodes();
  await stack.goto('#/dashboard');
  await page.waitForURL(/#\/dashboard$/);
  await page.locator('.vouchers-page').waitFor({ state: 'detached' });
  await stack.goto('#/vouchers');
  await page.waitForSelector('.vouchers-table tbody tr');
  assert.deepEqual(await tableCodes(), sortedBefore);
  assert.match(await page.locator('.vouchers-table th', { hasText: 'Profile' }).textContent(), /↑$/);
  assert.equal(await row(markupCode).locator('input.vouchers-select').isChecked(), true);
  const ticked = await page.$$eval('.vouchers-table tbody input.vouchers-select:checked', (b) => b.length);
  assert.equal(ticked, 2);
  assert.equal(await bulkButton().textContent(), 'Delete Selected (2)');
  await shot(page, 'vouchers-selection-kept');
});

test('deleting one voucher asks first and removes it', async () => {
  const victim = (await listed()).find((v) => v.profile === MARKUP && v.name !== markupCode);
  const count = (await tableCodes()).length;
  dialogs.length = 0;
  await row(victim.name).locator('.vouchers-delete').click();
  await expectToast(page, 'Voucher deleted');
  await waitForRows(count - 1);
  assert.deepEqual(dialogs, [`Delete voucher ${victim.name}?`]);
  assert.equal((await listed()).some((v) => v.name === victim.name), false);
});

test('bulk delete removes the selection and hides its button', async () => {
  const count = (await tableCodes()).length;
  const chosen = await page.$$eval('.vouchers-table tbody tr', (rows) =>
    rows.filter((r) => r.querySelector('input.vouchers-select').checked).map((r) => r.dataset.code),
  );
  assert.equal(chosen.length, 2);
  dialogs.length = 0;
  await bulkButton().click();
  await expectToast(page, 'Deleted 2 voucher(s)');
  await waitForRows(count - 2);
  assert.deepEqual(dialogs, ['Delete 2 voucher(s)?']);
  assert.equal(await bulkButton().isVisible(), false);
  const left = (await listed()).map((v) => v.name);
  for (const code of chosen) assert.equal(left.includes(code), false);
  await shot(page, 'vouchers-after-bulk-delete');
});

test('a selected voucher removed elsewhere does not block the bulk delete for good', async () => {
  const [gone, kept] = await tableCodes();
  await tick(gone);
  await tick(kept);
  const removed = await api(stack.corvane, 'DELETE', `/api/vouchers/${gone}`);
  assert.equal(removed.status, 204);
  dialogs.length = 0;
  await bulkButton().click();
  await expectToast(page, `✕ failed to delete ${gone}: voucher ${gone} not found`);
  await waitFor(async () => (await bulkButton().textContent()) === 'Delete Selected (1)', {
    what: 'the vanished code to leave the selection',
  });
  await bulkButton().click();
  await expectToast(page, 'Deleted 1 voucher(s)');
  assert.deepEqual(dialogs, ['Delete 2 voucher(s)?', 'Delete 1 voucher(s)?']);
  assert.equal((await listed()).some((v) => v.name === kept), false);
  assert.equal(await bulkButton().isVisible(), false);
  assert.deepEqual(stack.pageErrors, []);
});

test('leaving the page closes every dialog it opened', async () => {
  const leftOpen = () =>
    page.evaluate(() =>
      ['.backdrop', '.modal', '#pv-print-root']
        .filter((s) => document.querySelector(s))
        .concat(document.adoptedStyleSheets.length > 0 ? ['the print style sheets'] : []),
    );
  const leaveWith = async (what) => {
    await stack.goto('#/dashboard');
    await page.locator('.dashboard-page').waitFor();
    assert.deepEqual(await leftOpen(), [], `${what} left open`);
    await stack.goto('#/vouchers');
    await page.waitForSelector('.vouchers-table tbody tr');
  };

  assert.equal(await bulkButton().isVisible(), false);
  await page.locator('.vouchers-print').click();
  await page.locator('.vouchers-notice').waitFor();
  await leaveWith('the notice');

  await tick((await tableCodes())[0]);
  await page.locator('.vouchers-print').click();
  await page.locator('#pv-overlay').waitFor();
  await leaveWith('the print preview');

  await page.locator('.vouchers-generate').click();
  const dialog = page.locator('.vouchers-generate-dialog');
  await dialog.waitFor();
  await leaveWith('the generate dialog');

  await page.locator('.vouchers-generate').click();
  await dialog.locator('input[name="count"]').fill('1');
  await dialog.locator('.modal-confirm').click();
  await page.locator('.vouchers-result').waitFor();
  await leaveWith('the result');
  assert.deepEqual(stack.pageErrors, []);
});
