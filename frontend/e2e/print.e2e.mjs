// Voucher print sheets and the PDF download, driven from the vouchers page.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { test } from 'node:test';
import { api, apiOk, generateVouchers, shot, useStack } from './harness.mjs';

let page;
let codes;
const stack = useStack({ router: { seed: 0, traffic: false } }, async (s) => {
  page = s.page;
  codes = await vouchersOf('fast', '2M/5M', 21);
  assert.equal(codes.length, 21);
});

// A profile with a rate limit, and `count` vouchers of it; their codes.
async function vouchersOf(name, rateLimit, count) {
  await apiOk(stack.corvane, 'POST', '/api/profiles', {
    name,
    rate_limit: rateLimit,
    session_timeout: '',
    shared_users: '1',
  });
  return (await generateVouchers(stack.corvane, name, count)).map((v) => v.name);
}

const header = () => page.locator('.vouchers-page');
const headerButton = (name) => header().getByRole('button', { name, exact: true });

// A fresh document each time, so the page's remembered selection starts empty
// and the list is read again.
async function openVouchers() {
  if (page.url().endsWith('#/vouchers')) await page.reload();
  else await stack.goto('#/vouchers');
}

// The table draws only the rows in view, and codes sort by their random
// letters: a search for the code brings its row into view wherever it sorts.
async function tickVoucher(code) {
  await page.locator('.vouchers-search').fill(code);
  const row = page.locator(`.vouchers-page tbody tr[data-code="${code}"]`);
  await row.waitFor();
  await row.locator('input[type=checkbox]').check();
}

async function openVouchersWithAllSelected() {
  await openVouchers();
  // The list has arrived when the count says so (the table draws only the
  // rows in view, so counting rows would depend on the window's height).
  const all = codes.length;
  await page.locator('.vouchers-count', { hasText: `Showing ${all} of ${all}` }).waitFor();
  await page.locator('.vouchers-page thead input[type=checkbox]').check();
}

const sheetWidths = () =>
  page.$$eval('#pv-scroll .pv-sheet', (sheets) => sheets.map((s) => s.getBoundingClientRect().width));
// The rules of the style sheets the document has adopted (the preview's own and
// its printed page), and the @page rule among them.
const adoptedRules = () =>
  page.evaluate(() =>
    document.adoptedStyleSheets.flatMap((sheet) => [...sheet.cssRules].map((r) => r.cssText)),
  );
const pageRule = async () => (await adoptedRules()).filter((r) => r.includes('@page')).join('\n');
// A rule as the browser writes it back, for comparing with pageRule(): the
// CSSOM shortens what it reads ("size: letter portrait" reads back as
// "size: letter").
const asRead = (rule) =>
  page.evaluate((text) => {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(text);
    return [...sheet.cssRules].map((r) => r.cssText).join('\n');
  }, rule);
const letterRule = () => asRead('@media print { @page { size: letter portrait; margin: 0.4in; } }');
const a4Rule = () => asRead('@media print { @page { size: A4 portrait; margin: 10mm; } }');

test('print preview: two sheets for 21 vouchers, paper switch, print, cancel', async () => {
  await openVouchersWithAllSelected();
  await headerButton('Print').click();
  await page.locator('#pv-print-root #pv-overlay').waitFor();

  assert.equal(await page.locator('#pv-toolbar .pv-title').textContent(), 'Print Preview — 21 vouchers');
  const perSheet = await page.$$eval('#pv-scroll .pv-sheet', (sheets) =>
    sheets.map((s) => [...s.querySelectorAll('.pv-code')].map((c) => c.textContent)),
  );
  assert.deepEqual(perSheet, [codes.slice(0, 20), codes.slice(20)]);
  assert.equal(await page.locator('#pv-scroll .pv-qr svg').count(), 21);

  // The seventh row of a full sheet holds the last two cards, under the first two columns.
  const boxes = await page.$$eval('#pv-scroll .pv-sheet:first-child .pv-card', (cards) =>
    cards.map((c) => {
      const r = c.getBoundingClientRect();
      return { x: Math.round(r.x), y: Math.round(r.y) };
    }),
  );
  assert.equal(boxes[18].y, boxes[19].y);
  assert.ok(boxes[18].y > boxes[17].y);
  assert.equal(boxes[18].x, boxes[0].x);
  assert.equal(boxes[19].x, boxes[1].x);

  // One card read as shown: labels in capitals by style, values from the router.
  const card = await page.$eval('#pv-scroll .pv-card', (c) => ({
    labels: [...c.querySelectorAll('.pv-label')].map((l) => l.innerText),
    values: [...c.querySelectorAll('.pv-value')].map((v) => v.textContent),
  }));
  const expires = await page.evaluate(
    (at) => new Date(at).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' }),
    (await api(stack.corvane, 'GET', '/api/vouchers')).body.find((v) => v.name === codes[0]).expires_at,
  );
  assert.deepEqual(card.labels, ['PROFILE', 'SPEED', 'DURATION', 'EXPIRES', 'STATUS']);
  assert.deepEqual(card.values, ['fast', '2M/5M', '1 day', expires, 'Active']);

  assert.deepEqual(await sheetWidths(), [816, 816]);
  assert.equal(await pageRule(), await letterRule());
  await page.selectOption('#pv-paper-select', 'a4');
  assert.deepEqual(await sheetWidths(), [794, 794]);
  assert.equal(await pageRule(), await a4Rule());
  await shot(page, 'print-preview-a4');
  await page.selectOption('#pv-paper-select', 'letter');
  assert.deepEqual(await sheetWidths(), [816, 816]);
  assert.equal(await pageRule(), await letterRule());
  await shot(page, 'print-preview-letter');

  // On paper only the sheets remain, one printed page per sheet, on the chosen paper.
  await page.emulateMedia({ media: 'print' });
  assert.equal(await page.locator('#app').isVisible(), false);
  assert.equal(await page.locator('#pv-toolbar').isVisible(), false);
  assert.equal(await page.locator('#pv-scroll .pv-sheet').first().isVisible(), true);
  await shot(page, 'print-preview-printed');
  await page.emulateMedia({ media: null });
  for (const [paper, size] of [
    ['a4', [595, 842]],
    ['letter', [612, 792]],
  ]) {
    await page.selectOption('#pv-paper-select', paper);
    const printed = (await page.pdf({ preferCSSPageSize: true })).toString('latin1');
    const boxes = [...printed.matchAll(/\/MediaBox \[([^\]]*)\]/g)].map((m) =>
      m[1].trim().split(/\s+/).slice(2).map((n) => Math.round(Number(n))),
    );
    assert.deepEqual(boxes, [size, size], paper);
  }

  await page.evaluate(() => {
    window.printCalls = 0;
    window.print = () => {
      window.printCalls += 1;
    };
  });
  await page.locator('#pv-toolbar').getByRole('button', { name: 'Print', exact: true }).click();
  assert.equal(await page.evaluate(() => window.printCalls), 1);
  assert.equal(await page.locator('#pv-print-root').count(), 1);

  await page.locator('#pv-toolbar').getByRole('button', { name: 'Cancel', exact: true }).click();
  assert.equal(await page.locator('#pv-print-root').count(), 0);
  assert.deepEqual(await adoptedRules(), []);
  assert.deepEqual(stack.pageErrors, []);
});

test('Escape closes the print preview, and so does going to another page', async () => {
  for (const leave of [
    () => page.keyboard.press('Escape'),
    () =>
      page.evaluate(() => {
        location.hash = '#/dashboard';
      }),
  ]) {
    await openVouchersWithAllSelected();
    await headerButton('Print').click();
    await page.locator('#pv-print-root #pv-overlay').waitFor();
    await leave();
    await page.locator('#pv-print-root').waitFor({ state: 'detached' });
    assert.deepEqual(await adoptedRules(), []);
  }
  assert.deepEqual(stack.pageErrors, []);
});

// jsPDF writes uncompressed content streams, so page objects and the text
// operators can be read straight from the file.
test('Download PDF saves vouchers-<ms>.pdf with 2 A4 pages and every code', async () => {
  await openVouchersWithAllSelected();
  const startedAt = Date.now();
  const [download] = await Promise.all([page.waitForEvent('download'), headerButton('Download PDF').click()]);
  const name = download.suggestedFilename();
  const match = name.match(/^vouchers-(\d+)\.pdf$/);
  assert.ok(match, name);
  assert.ok(Number(match[1]) >= startedAt && Number(match[1]) <= Date.now(), name);

  const pdf = (await readFile(await download.path())).toString('latin1');
  assert.ok(pdf.startsWith('%PDF-'));
  const pages = pdf.split(/\/Type \/Page\b(?!s)/).slice(1);
  assert.equal(pages.length, 2);
  const shown = (text) => [...text.matchAll(/\((.*)\) Tj/g)].map((m) => m[1]);
  const onPage = pages.map(shown);
  for (const code of codes.slice(0, 20)) assert.ok(onPage[0].includes(code), code);
  assert.ok(onPage[1].includes(codes[20]));
  assert.ok(!onPage[1].includes(codes[0]));
  assert.equal(onPage.flat().filter((s) => s === '2M/5M').length, 21);
  assert.equal((pdf.match(/\/Subtype \/Image/g) ?? []).length, 21);
  assert.deepEqual(stack.pageErrors, []);
});

test('router text on a card stays text', async () => {
  const name = '<img src=x onerror="window.pwned=1">';
  const [code] = await vouchersOf(name, '', 1);

  await openVouchers();
  await tickVoucher(code);
  await headerButton('Print').click();
  await page.locator('#pv-print-root #pv-overlay').waitFor();
  assert.equal(await page.locator('#pv-toolbar .pv-title').textContent(), 'Print Preview — 1 voucher');
  const values = await page.$$eval('#pv-scroll .pv-value', (v) => v.map((e) => e.textContent));
  assert.equal(values[0], name);
  assert.equal(values[1], '—');
  assert.equal(await page.locator('#pv-print-root img').count(), 0);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  await shot(page, 'print-preview-single');
  await page.locator('#pv-toolbar').getByRole('button', { name: 'Cancel', exact: true }).click();
  assert.deepEqual(stack.pageErrors, []);
});

// A 58 mm receipt roll: one slip a printed page, the roll's width and the
// slip's own height, with the header line every operator shares.
test('58 mm roll: a slip a page with header, code, profile, validity and price', async () => {
  const header = 'Corner Cafe · Wi-Fi <CafeNet>';
  await apiOk(stack.corvane, 'PUT', '/api/settings/currency', { code: 'USD', symbol: '$', decimals: 2 });
  await apiOk(stack.corvane, 'PUT', '/api/profiles/fast', { price: 150 });
  await apiOk(stack.corvane, 'PUT', '/api/settings/print', { header });

  await openVouchers();
  for (const code of codes.slice(0, 2)) await tickVoucher(code);
  await page.locator('.vouchers-search').fill('');
  await headerButton('Print').click();
  await page.locator('#pv-print-root #pv-overlay').waitFor();
  // The simulator has no hotspot server: the dialog says why the QR holds the code alone.
  assert.equal(await page.locator('#pv-qr-select option[value="login"]').isDisabled(), true);
  assert.match(await page.locator('#pv-qr-note').textContent(), /no hotspot server/);

  await page.selectOption('#pv-paper-select', 'roll58');
  await page.locator('#pv-scroll .pv-slip').nth(1).waitFor();
  const slips = await page.$$eval('#pv-scroll .pv-slip', (all) =>
    all.map((s) => ({
      width: Math.round(s.getBoundingClientRect().width),
      height: Number(s.dataset.height),
      header: s.querySelector('.pv-slip-header').textContent,
      code: s.querySelector('.pv-slip-code').textContent,
      rows: [...s.querySelectorAll('.pv-slip-row')].map((r) => [...r.children].map((c) => c.textContent)),
      qr: s.querySelectorAll('.pv-slip-qr svg').length,
    })),
  );
  assert.equal(slips.length, 2);
  for (const [i, slip] of slips.entries()) {
    assert.equal(slip.width, 219); // 58 mm at 96 px to the inch
    assert.deepEqual(
      { header: slip.header, code: slip.code, rows: slip.rows, qr: slip.qr },
      {
        header,
        code: codes[i],
        rows: [
          ['Profile', 'fast'],
          ['Valid for', '1 day'],
          ['Price', '$1.50'],
        ],
        qr: 1,
      },
    );
  }
  const [height] = slips.map((s) => s.height);
  assert.ok(height > 60 && height < 120, String(height));
  assert.equal(
    await pageRule(),
    await asRead(
      `@media print { @page { size: 58mm ${height}mm; margin: 0; } ` +
        `@page slip-${height} { size: 58mm ${height}mm; margin: 0; } ` +
        `.pv-slip[data-height="${height}"] { page: slip-${height}; } }`,
    ),
  );
  await shot(page, 'print-roll58');

  // Printed: two pages of 58 mm by the slip's height.
  const printed = (await page.pdf({ preferCSSPageSize: true })).toString('latin1');
  const boxes = [...printed.matchAll(/\/MediaBox \[([^\]]*)\]/g)].map((m) =>
    m[1].trim().split(/\s+/).slice(2).map((n) => Math.round(Number(n))),
  );
  const size = [Math.round((58 * 72) / 25.4), Math.round((height * 72) / 25.4)];
  assert.deepEqual(boxes, [size, size]);

  // The browser remembers the layout.
  await page.locator('#pv-toolbar').getByRole('button', { name: 'Cancel', exact: true }).click();
  await headerButton('Print').click();
  await page.locator('#pv-scroll .pv-slip').first().waitFor();
  assert.equal(await page.locator('#pv-paper-select').inputValue(), 'roll58');
  // The 80 mm roll: its width and its larger QR code (80 and 44 mm at 96 px to the inch).
  await page.selectOption('#pv-paper-select', 'roll80');
  await page.waitForFunction(() => document.querySelector('.pv-roll')?.dataset.paper === 'roll80');
  const wide = await page.$eval('#pv-scroll .pv-slip', (s) => ({
    width: Math.round(s.getBoundingClientRect().width),
    qr: Math.round(s.querySelector('.pv-slip-qr').getBoundingClientRect().width),
  }));
  assert.deepEqual(wide, { width: 302, qr: 166 });
  await page.selectOption('#pv-paper-select', 'letter');
  await page.locator('#pv-toolbar').getByRole('button', { name: 'Cancel', exact: true }).click();
  assert.deepEqual(stack.pageErrors, []);
});

// The objects of a PDF that jsPDF wrote (uncompressed), by number: each one's
// dictionary and, for a stream, its bytes.
function pdfObjects(bytes) {
  const text = bytes.toString('latin1');
  const objects = new Map();
  for (const m of text.matchAll(/(\d+) 0 obj\b/g)) {
    const end = text.indexOf('endobj', m.index);
    const stream = text.slice(m.index, end).search(/stream\r?\n/);
    const dict = text.slice(m.index, stream < 0 ? end : m.index + stream);
    let data = null;
    if (stream >= 0) {
      const start = m.index + stream + text.slice(m.index + stream).match(/stream\r?\n/)[0].length;
      data = bytes.subarray(start, text.indexOf('endstream', start));
    }
    objects.set(Number(m[1]), { dict, data });
  }
  return objects;
}

// The standard PDF fonts hold Western European text only: a header in other
// scripts and a currency sign outside it print as pictures the browser drew.
test('a slip PDF shows a header in Cyrillic and a naira price as drawn text', async () => {
  const header = 'Кафе «Уют» · Wi-Fi';
  await apiOk(stack.corvane, 'PUT', '/api/settings/currency', { code: 'NGN', symbol: '₦', decimals: 2 });
  await apiOk(stack.corvane, 'PUT', '/api/settings/print', { header });
  try {
    await openVouchers();
    await tickVoucher(codes[0]);
    await headerButton('Print').click();
    await page.selectOption('#pv-paper-select', 'roll58');
    await page.locator('#pv-scroll .pv-slip').waitFor();
    assert.equal(await page.locator('#pv-scroll .pv-slip-header').textContent(), header);
    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('.pv-pdf').click()]);
    const bytes = await readFile(await download.path());

    const shown = [...bytes.toString('latin1').matchAll(/\((.*)\) Tj/g)].map((m) => m[1]);
    assert.ok(shown.includes(codes[0]) && shown.includes('Price'), JSON.stringify(shown));
    assert.deepEqual(
      shown.filter((s) => !/^[\x20-\x7e]*$/.test(s)),
      [],
      'every text written as letters is one the font holds',
    );
    // The pictures are the ones with a transparency mask (the QR code has
    // none): the header and the price, each inked in part.
    const objects = pdfObjects(bytes);
    const pictures = [...objects.values()]
      .filter((o) => /\/Subtype \/Image/.test(o.dict) && /\/SMask \d+/.test(o.dict))
      .map((o) => {
        const alpha = objects.get(Number(o.dict.match(/\/SMask (\d+)/)[1])).data;
        return {
          width: Number(o.dict.match(/\/Width (\d+)/)[1]),
          ink: alpha.filter((a) => a > 128).length / alpha.length,
        };
      });
    assert.equal(pictures.length, 2, JSON.stringify(pictures));
    const [headerPicture, pricePicture] = pictures;
    assert.ok(headerPicture.width > pricePicture.width, JSON.stringify(pictures));
    for (const picture of pictures) {
      assert.ok(picture.ink > 0.03 && picture.ink < 0.7, JSON.stringify(picture));
    }
    await page.locator('#pv-toolbar').getByRole('button', { name: 'Cancel', exact: true }).click();
  } finally {
    await apiOk(stack.corvane, 'PUT', '/api/settings/currency', { code: 'USD', symbol: '$', decimals: 2 });
    await apiOk(stack.corvane, 'PUT', '/api/settings/print', { header: '' });
  }
  assert.deepEqual(stack.pageErrors, []);
});

test('a voucher made with options in the dialog prints on a 58 mm slip with its password and limits', async () => {
  await openVouchers();
  await page.locator('.vouchers-generate').click();
  const dialog = page.locator('.vouchers-generate-dialog');
  await dialog.waitFor();
  await dialog.locator('select[name="profile"]').selectOption('fast');
  await dialog.locator('input[name="count"]').fill('1');
  await dialog.locator('select[name="unit"]').selectOption('days');
  const options = dialog.locator('details.vouchers-options');
  if (!(await options.evaluate((d) => d.open))) await options.locator('summary').click();
  await dialog.locator('input[name="length"]').fill('6');
  await dialog.locator('select[name="charset"]').selectOption('readable');
  await dialog.locator('input[name="prefix"]').fill('SLIP');
  await dialog.locator('select[name="password"]').selectOption('separate');
  await dialog.locator('input[name="data-limit"]').fill('1');
  await dialog.locator('select[name="data-unit"]').selectOption('GB');
  await dialog.locator('input[name="time-limit"]').fill('2');
  await dialog.locator('select[name="time-unit"]').selectOption('hours');
  await dialog.locator('.modal-confirm').click();
  const result = page.locator('.vouchers-result');
  await result.waitFor();
  await result.locator('.vouchers-result-print').click();
  await page.locator('#pv-print-root #pv-overlay').waitFor();
  await page.selectOption('#pv-paper-select', 'roll58');
  const slip = page.locator('#pv-scroll .pv-slip');
  await slip.waitFor();

  // What the router holds is what the slip says.
  const listed = await apiOk(stack.corvane, 'GET', '/api/vouchers');
  const made = listed.filter((v) => v.name.startsWith('SLIP'));
  assert.equal(made.length, 1, JSON.stringify(made));
  const [voucher] = made;
  assert.match(voucher.name, /^SLIP[abcdefghijkmnpqrstuvwxyz23456789]{6}$/);
  assert.match(voucher.password, /^[abcdefghijkmnpqrstuvwxyz23456789]{6}$/);
  assert.equal(voucher.limit_bytes_total, 1024 ** 3);
  assert.equal(voucher.limit_uptime, 2 * 3600);
  assert.equal(await slip.count(), 1);
  assert.equal(await slip.locator('.pv-slip-code').textContent(), voucher.name);
  assert.equal(await slip.locator('.pv-slip-password').textContent(), 'Password: ' + voucher.password);
  const rows = await slip.locator('.pv-slip-row').evaluateAll((all) =>
    all.map((r) => [...r.children].map((c) => c.textContent)),
  );
  assert.deepEqual(rows.slice(0, 4), [
    ['Profile', 'fast'],
    ['Valid for', '1 day'],
    ['Data', '1 GB'],
    ['Time', '2 h'],
  ]);
  assert.equal(Math.round(await slip.evaluate((s) => s.getBoundingClientRect().width)), 219);
  await shot(page, 'print-roll58-options');
  await page.locator('#pv-toolbar').getByRole('button', { name: 'Cancel', exact: true }).click();
  assert.deepEqual(stack.pageErrors, []);
});
