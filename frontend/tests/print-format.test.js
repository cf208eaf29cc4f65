import { describe, expect, test } from 'vitest';
import {
  PDF,
  cardFields,
  chunkPages,
  formatPdfExpiry,
  formatPrintExpiry,
  pageRule,
  pdfCardBox,
  pdfCodeText,
  previewHeading,
  rateMapFromProfiles,
  slotOf,
} from '../src/print/voucher-print-format.js';

const range = (n) => Array.from({ length: n }, (_, i) => i);

describe('pages of cards', () => {
  test.each([
    [0, []],
    [1, [1]],
    [20, [20]],
    [21, [20, 1]],
    [41, [20, 20, 1]],
  ])('%i vouchers make pages of %j', (n, sizes) => {
    const pages = chunkPages(range(n));
    expect(pages.map((p) => p.length)).toEqual(sizes);
    expect(pages.flat()).toEqual(range(n));
  });

  test('a full page ends with two cards in the seventh row; the 21st starts a page', () => {
    expect(slotOf(17)).toEqual({ page: 0, column: 2, row: 5 });
    expect(slotOf(18)).toEqual({ page: 0, column: 0, row: 6 });
    expect(slotOf(19)).toEqual({ page: 0, column: 1, row: 6 });
    expect(slotOf(20)).toEqual({ page: 1, column: 0, row: 0 });
  });

  test('PDF cards fill A4 inside 10 mm margins with 2 mm gaps', () => {
    expect(PDF.cardWidth).toBe(62);
    expect(PDF.cardHeight).toBeCloseTo(265 / 7, 10);
    expect(PDF.qrSize).toBeCloseTo(24.8, 10);
    expect([0, 1, 2].map((i) => pdfCardBox(i).x)).toEqual([10, 74, 138]);

    const last = pdfCardBox(19);
    expect(last.x).toBe(74);
    expect(last.y).toBeCloseTo(10 + 6 * (265 / 7 + 2), 10);
    // The bottom row ends exactly on the bottom margin.
    expect(pdfCardBox(18).y + PDF.cardHeight).toBeCloseTo(297 - 10, 10);

    const first = pdfCardBox(20);
    expect([first.page, first.x, first.y]).toEqual([1, 10, 10]);
    expect(first.qrX).toBe(12);
    expect(first.qrY).toBeCloseTo(10 + (265 / 7 - 24.8) / 2, 10);
    expect(first.textX).toBeCloseTo(39.3, 10);
    expect(first.right).toBe(70);
    expect(first.textWidth).toBeCloseTo(30.7, 10);
  });
});

test.each([
  [0, 'Print Preview — 0 vouchers'],
  [1, 'Print Preview — 1 voucher'],
  [21, 'Print Preview — 21 vouchers'],
])('heading for %i', (n, text) => {
  expect(previewHeading(n)).toBe(text);
});

test.each([
  ['letter', '@media print { @page { size: letter portrait; margin: 0.4in; } }'],
  ['a4', '@media print { @page { size: A4 portrait; margin: 10mm; } }'],
  ['tabloid', '@media print { @page { size: letter portrait; margin: 0.4in; } }'],
])('printed page rule for %s', (paper, rule) => {
  expect(pageRule(paper)).toBe(rule);
});

describe('expiry', () => {
  // Midday UTC is the same calendar day in every zone from -11 to +11.
  test.each([
    ['2025-03-05T12:00:00Z', 'Mar 5, 25'],
    ['2031-12-24T12:00:00+00:00', 'Dec 24, 31'],
  ])('PDF writes %s as %s', (at, text) => {
    expect(formatPdfExpiry(at)).toBe(text);
  });

  test('print uses the given locale with the full year', () => {
    expect(formatPrintExpiry('2025-03-05T12:00:00Z', 'en-US')).toBe('Mar 5, 2025');
    expect(formatPrintExpiry('2025-03-05T12:00:00Z', 'en-GB')).toBe('5 Mar 2025');
  });

  // The server's zero instant stands for a comment without a readable expiry.
  test.each([
    ['0001-01-01T00:00:00Z'],
    [''],
    [null],
    [undefined],
    ['not a date'],
  ])('%j has no expiry', (at) => {
    expect(formatPrintExpiry(at, 'en-US')).toBe('No Expiry');
    expect(formatPdfExpiry(at)).toBe('No expiry');
  });
});

describe('card values', () => {
  const rates = rateMapFromProfiles([
    { name: 'fast', rate_limit: ' 2M/5M ' },
    { name: 'plain', rate_limit: '' },
    { name: 'bare' },
  ]);

  test('the rate map keeps every profile, empty text for a missing limit', () => {
    expect([...rates]).toEqual([
      ['fast', ' 2M/5M '],
      ['plain', ''],
      ['bare', ''],
    ]);
    expect(rateMapFromProfiles(null).size).toBe(0);
  });

  test.each([
    [
      { name: 'ABCD2345', profile: 'fast', validity: '1 day', expired: false },
      { speed: '2M/5M', duration: '1 day', status: 'Active', expired: false },
    ],
    [
      { name: 'ABCD2345', profile: 'plain', validity: '', expired: true },
      { speed: '—', duration: '—', status: 'Expired', expired: true },
    ],
    [{ name: 'ABCD2345', profile: 'bare' }, { speed: '—', duration: '—', status: 'Active' }],
    [{ name: 'ABCD2345', profile: 'gone', validity: '30 minutes' }, { speed: '—', duration: '30 minutes' }],
  ])('%j', (voucher, expected) => {
    const fields = cardFields(voucher, rates);
    expect(fields).toMatchObject({ code: 'ABCD2345', profile: voucher.profile, ...expected });
  });

  test('without a rate map every speed is "—"', () => {
    expect(cardFields({ name: 'X', profile: 'fast' }, new Map()).speed).toBe('—');
  });
});

test.each([
  ['ABCD2345', 'ABCD2345'],
  ['ABCDEFGHJKLMNP', 'ABCDEFGHJKLMNP'],
  ['ABCDEFGHJKLMNPQ', 'ABCDEFGHJKLMN…'],
])('PDF code line for %s', (code, text) => {
  expect(pdfCodeText(code)).toBe(text);
});
