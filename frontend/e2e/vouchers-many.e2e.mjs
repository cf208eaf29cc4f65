// The vouchers page with ten thousand vouchers on the simulated router: the
// table draws only the rows in view, and search, the status filter, "select
// all matching" and the bulk delete work across the whole list. Fifty of the
// vouchers get a profile of their own, whose name no code can hold (codes
// have no hyphen), so that a search for it matches exactly those.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { api, apiOk, expectToast, generateVouchers, shot, useStack, waitFor } from './harness.mjs';

const SEED = 10000;
const BATCH = 'batch-q7';
// Drawn rows stay this far under the list's size wherever the table is scrolled.
const DRAWN_AT_MOST = 80;

let page;
let dialogs;
let batch;
let total;

const stack = useStack({ router: { seed: SEED } }, async (s) => {
  page = s.page;
  s.confirms.answer = true;
  dialogs = s.confirms.questions;
  await apiOk(s.corvane, 'POST', '/api/profiles', { name: BATCH, shared_users: '1' });
  batch = (await generateVouchers(s.corvane, BATCH, 50)).map((v) => v.name).sort();
  total = (await listed()).length;
  await s.goto('#/vouchers');
  await page.waitForSelector('.vouchers-table tbody tr');
});

async function listed() {
  return (await api(stack.corvane, 'GET', '/api/vouchers')).body;
}
const drawnCodes = () =>
  page.$$eval('.vouchers-table tbody tr', (rows) => rows.map((r) => r.dataset.code));
const countLine = () => page.locator('.vouchers-count').textContent();
const thousands = (n) => n.toLocaleString('en-US');
const search = (text) => page.locator('.vouchers-search').fill(text);
const showOnly = (label) => page.locator('.vouchers-status-filter').selectOption({ label });
const headerBox = () =>
  page.locator('.vouchers-select-all').evaluate((b) => ({
    checked: b.checked,
    indeterminate: b.indeterminate,
  }));

async function expectCount(text) {
  await waitFor(async () => (await countLine()) === text, {
    what: `the count line to read ${JSON.stringify(text)} (it reads ${JSON.stringify(await countLine())})`,
  });
}

test('ten thousand vouchers: few rows drawn, a scrollbar for all, the last one reachable', async () => {
  assert.ok(total >= SEED + 50, `${total} vouchers listed`);
  await expectCount(`Showing ${thousands(total)} of ${thousands(total)}`);
  const drawn = await drawnCodes();
  assert.ok(drawn.length > 5 && drawn.length <= DRAWN_AT_MOST, `${drawn.length} rows drawn`);
  // The Online card under it draws its first 50 sessions of several hundred,
  // and the rest when asked for.
  const online = page.locator('.online-card');
  await online.locator('.online-row').first().waitFor();
  const sessions = (await api(stack.corvane, 'GET', '/api/hotspot/active')).body.length;
  assert.ok(sessions > 50, `${sessions} sessions`);
  assert.equal(await online.locator('.online-row').count(), 50);
  await online.getByRole('button', { name: `Show all ${sessions}`, exact: true }).click();
  assert.equal(await online.locator('.online-row').count(), sessions);
  assert.equal(await online.locator('.online-more').count(), 0);
  const elements = await page.locator('.vouchers-card').evaluate((c) => c.getElementsByTagName('*').length);
  assert.ok(elements < 2000, `${elements} elements in the vouchers card`);

  // The scrolling box is as high as every row would be.
  const scroll = page.locator('.vouchers-scroll');
  const { scrollHeight, rowHeight } = await scroll.evaluate((s) => ({
    scrollHeight: s.scrollHeight,
    rowHeight: s.querySelector('tbody tr').getBoundingClientRect().height,
  }));
  assert.ok(scrollHeight >= total * rowHeight, `${scrollHeight} px for ${total} rows of ${rowHeight} px`);

  // Sorted by code: the first rows at the top, the last ones at the bottom.
  const byCode = (await listed())
    .map((v) => v.name)
    .sort((a, b) => (a.toLowerCase() < b.toLowerCase() ? -1 : a.toLowerCase() > b.toLowerCase() ? 1 : 0));
  assert.deepEqual(drawn.slice(0, 5), byCode.slice(0, 5));
  await scroll.evaluate((s) => (s.scrollTop = s.scrollHeight));
  await waitFor(async () => (await drawnCodes()).at(-1) === byCode.at(-1), {
    what: 'the last voucher drawn at the bottom',
  });
  const bottom = await drawnCodes();
  assert.ok(bottom.length <= DRAWN_AT_MOST, `${bottom.length} rows drawn at the bottom`);
  assert.deepEqual(bottom, byCode.slice(byCode.length - bottom.length));
  // The header row stays in view over the rows.
  const head = await page.locator('.vouchers-table thead th').first().boundingBox();
  const box = await scroll.boundingBox();
  assert.ok(Math.abs(head.y - box.y) < 2, `header at ${head.y}, box at ${box.y}`);
  await shot(page, 'vouchers-many-bottom');
  await scroll.evaluate((s) => (s.scrollTop = 0));
});

// What the table lays out at a size: the header cells' and the drawn rows'
// boxes, which cells cut their text short, and whether the page or the
// table's box scrolls sideways.
async function layoutAt(width, height) {
  await page.setViewportSize({ width, height });
  // Two frames: the observer's measurement, then the rows it draws.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return page.evaluate(() => {
    const rect = (e) => {
      const r = e.getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, height: r.height };
    };
    const scroll = document.querySelector('.vouchers-scroll');
    const visible = (e) => getComputedStyle(e).display !== 'none';
    return {
      viewport: document.documentElement.clientWidth,
      pageScrollWidth: document.documentElement.scrollWidth,
      boxOverflow: scroll.scrollWidth - scroll.clientWidth,
      headers: [...document.querySelectorAll('.vouchers-table thead th')].filter(visible).map((th) => ({
        text: th.textContent.trim(),
        cut: th.scrollWidth > th.clientWidth,
        ...rect(th),
      })),
      rows: [...document.querySelectorAll('.vouchers-table tbody tr')].slice(0, 5).map((tr) => ({
        row: rect(tr),
        cells: [...tr.children].map((td) => ({ className: td.className, cut: td.scrollWidth > td.clientWidth, ...rect(td) })),
      })),
    };
  });
}

test('every column fits beside the sidebar at 1280 px; on a phone each voucher is a card', async () => {
  const wide = await layoutAt(1280, 970);
  const sidebar = await page.locator('#sidebar').boundingBox();
  const labels = wide.headers.map((h) => h.text.replace(/ [↕↑↓]$/, ''));
  assert.deepEqual(labels, ['', 'Code', 'Profile', 'Validity', 'Expires', 'Status', 'Uploaded',
    'Downloaded', '↑ Speed', '↓ Speed', 'Actions']);
  for (const h of wide.headers) {
    assert.ok(h.left >= sidebar.x + sidebar.width && h.right <= wide.viewport, `${h.text} at ${h.left}-${h.right}`);
    assert.ok(!h.cut, `${h.text} is cut`);
  }
  assert.equal(wide.boxOverflow, 0, 'the table overflows its box sideways');
  assert.ok(wide.pageScrollWidth <= wide.viewport, `the page is ${wide.pageScrollWidth} px wide`);
  for (const { row, cells } of wide.rows) {
    assert.equal(row.height, 42);
    assert.deepEqual(cells.filter((c) => c.cut).map((c) => c.className), []);
    assert.ok(cells.at(-1).right <= wide.viewport);
  }
  await shot(page, 'vouchers-many-wide');

  const phone = await layoutAt(390, 844);
  assert.ok(phone.pageScrollWidth <= phone.viewport, `the page is ${phone.pageScrollWidth} px wide at 390`);
  assert.equal(phone.boxOverflow, 0);
  for (const h of phone.headers) assert.ok(h.left >= 0 && h.right <= phone.viewport, `${h.text} at ${h.left}-${h.right}`);
  // One card per voucher: every cell inside its row's box, on several lines.
  for (const { row, cells } of phone.rows) {
    assert.ok(row.left >= 0 && row.right <= phone.viewport, `row at ${row.left}-${row.right}`);
    assert.ok(row.height > 2 * 42, `a card ${row.height} px high`);
    for (const c of cells) {
      assert.ok(c.left >= row.left && c.right <= row.right && c.top >= row.top && c.bottom <= row.bottom,
        `${c.className} outside its card`);
    }
    assert.ok(new Set(cells.map((c) => Math.round(c.top))).size >= 3, 'the cells on three lines or more');
  }
  // The window follows the cards' height: the last voucher is reachable,
  // with few rows drawn.
  const scroll = page.locator('.vouchers-scroll');
  const last = (await listed()).map((v) => v.name).sort((a, b) => (a.toLowerCase() < b.toLowerCase() ? -1 : 1)).at(-1);
  await scroll.evaluate((s) => (s.scrollTop = s.scrollHeight));
  await waitFor(async () => (await drawnCodes()).at(-1) === last, { what: 'the last card drawn at the bottom' });
  assert.ok((await drawnCodes()).length <= DRAWN_AT_MOST);
  const lastRow = await page.locator(`.vouchers-table tbody tr[data-code="${last}"]`).boundingBox();
  const box = await scroll.boundingBox();
  assert.ok(lastRow.y + lastRow.height <= box.y + box.height + 1, 'the last card in view');
  await shot(page, 'vouchers-many-phone');
  await scroll.evaluate((s) => (s.scrollTop = 0));
  await page.setViewportSize({ width: 1280, height: 800 });
});

test('search and status filter narrow the whole list', async () => {
  const list = await listed();
  const expired = list.filter((v) => v.expired).length;
  const online = list.filter((v) => v.online).length;
  assert.ok(expired > 0 && online > 0, `${expired} expired, ${online} online`);
  const part = batch[0].slice(2, 7).toLowerCase();
  const withPart = list.filter(
    (v) => v.name.toLowerCase().includes(part) || v.profile.toLowerCase().includes(part),
  ).length;
  // [search, status, how many match]
  const cases = [
    [BATCH.toUpperCase(), 'All', 50],
    [BATCH, 'Active', 50],
    [BATCH, 'Expired', 0],
    [BATCH, 'Online', 0],
    ['', 'Expired', expired],
    ['', 'Online', online],
    [part, 'All', withPart],
    ['', 'All', total],
  ];
  for (const [text, status, matches] of cases) {
    await search(text);
    await showOnly(status);
    await expectCount(`Showing ${thousands(matches)} of ${thousands(total)}`);
    const drawn = await drawnCodes();
    if (matches < 10) assert.equal(drawn.length, matches, `${text} ${status}`);
    else assert.ok(drawn.length >= 10 && drawn.length <= DRAWN_AT_MOST, `${drawn.length} drawn`);
    assert.equal(await page.locator('.vouchers-no-match').isVisible(), matches === 0);
    if (text === BATCH && matches > 0) {
      for (const code of drawn) assert.ok(batch.includes(code), `${code} is not of ${BATCH}`);
    }
  }
});

test('select all matching takes every match, not only the drawn rows; one untick half-ticks it', async () => {
  await search(BATCH);
  await showOnly('All');
  await expectCount(`Showing 50 of ${thousands(total)}`);
  assert.ok((await drawnCodes()).length < 50, 'some of the 50 are not drawn');
  await page.locator('.vouchers-select-all').check();
  await expectCount(`Showing 50 of ${thousands(total)} · 50 selected`);
  assert.deepEqual(await headerBox(), { checked: true, indeterminate: false });
  assert.equal(await page.locator('.vouchers-bulk-delete').textContent(), 'Delete Selected (50)');

  const first = (await drawnCodes())[0];
  const tick = page.locator(`.vouchers-table tbody tr[data-code="${first}"] input.vouchers-select`);
  await tick.uncheck();
  await expectCount(`Showing 50 of ${thousands(total)} · 49 selected`);
  assert.deepEqual(await headerBox(), { checked: false, indeterminate: true });
  await tick.check();
  assert.deepEqual(await headerBox(), { checked: true, indeterminate: false });

  // Against the whole list the 50 are some of it; the rows scrolled into
  // view further down are ticked as they are drawn.
  await search('');
  await expectCount(`Showing ${thousands(total)} of ${thousands(total)} · 50 selected`);
  assert.deepEqual(await headerBox(), { checked: false, indeterminate: true });
  await search(BATCH);
  const scroll = page.locator('.vouchers-scroll');
  await scroll.evaluate((s) => (s.scrollTop = s.scrollHeight));
  await waitFor(async () => (await drawnCodes()).at(-1) === batch.at(-1), { what: 'the last of the batch drawn' });
  const unticked = await page.$$eval('.vouchers-table tbody input.vouchers-select:not(:checked)', (b) => b.length);
  assert.equal(unticked, 0);
  await shot(page, 'vouchers-many-selected');
});

test('search and filter survive leaving the page and coming back', async () => {
  await showOnly('Active');
  await stack.goto('#/dashboard');
  await page.locator('.vouchers-page').waitFor({ state: 'detached' });
  await stack.goto('#/vouchers');
  await page.waitForSelector('.vouchers-table tbody tr');
  assert.equal(await page.locator('.vouchers-search').inputValue(), BATCH);
  assert.equal(await page.locator('.vouchers-status-filter').inputValue(), 'active');
  await expectCount(`Showing 50 of ${thousands(total)} · 50 selected`);
  assert.deepEqual(await headerBox(), { checked: true, indeterminate: false });
});

test("a row's Print prints that voucher alone", async () => {
  const code = (await drawnCodes())[1];
  await page.locator(`.vouchers-table tbody tr[data-code="${code}"] .vouchers-reprint`).click();
  const preview = page.locator('#pv-print-root');
  await page.locator('#pv-overlay').waitFor();
  assert.equal(await preview.locator('#pv-toolbar .pv-title').textContent(), 'Print Preview — 1 voucher');
  assert.match(await preview.locator('#pv-scroll').textContent(), new RegExp(code));
  await preview.locator('button', { hasText: 'Cancel' }).click();
  await preview.waitFor({ state: 'detached' });
  // The selection is untouched.
  await expectCount(`Showing 50 of ${thousands(total)} · 50 selected`);
});

test('bulk delete of the 50 matching removes exactly those from the router', async () => {
  const before = (await listed()).map((v) => v.name);
  dialogs.length = 0;
  await page.locator('.vouchers-bulk-delete').click();
  await expectToast(page, 'Deleted 50 voucher(s)');
  assert.deepEqual(dialogs, ['Delete 50 voucher(s)?']);
  const after = (await listed()).map((v) => v.name);
  assert.deepEqual(
    after.sort(),
    before.filter((code) => !batch.includes(code)).sort(),
  );
  await expectCount(`Showing 0 of ${thousands(total - 50)}`);
  assert.equal(await page.locator('.vouchers-bulk-delete').isVisible(), false);

  await search('');
  await showOnly('All');
  await expectCount(`Showing ${thousands(total - 50)} of ${thousands(total - 50)}`);
  const drawn = await drawnCodes();
  assert.ok(drawn.length > 5 && drawn.length <= DRAWN_AT_MOST, `${drawn.length} rows drawn`);
  for (const code of drawn) assert.ok(!batch.includes(code));
  assert.deepEqual(await headerBox(), { checked: false, indeterminate: false });
  assert.deepEqual(stack.pageErrors, []);
  await shot(page, 'vouchers-many-after-delete');
});
