import QRCode from 'qrcode';
import { describe, expect, test } from 'vitest';
import { buildRollPdf, buildVoucherPdf } from '../src/print/voucher-pdf.js';
import {
  formatDataLimit,
  formatTimeLimit,
  isRoll,
  limitRows,
  pageRule,
  priceMapFromProfiles,
} from '../src/print/voucher-print-format.js';
import { rollPageRules, slipFields, slipHeightMm } from '../src/print/voucher-roll-format.js';

const MM = 72 / 25.4;
const usd = { code: 'USD', symbol: '$', decimals: 2 };
const shownStrings = (text) => [...text.matchAll(/\((.*)\) Tj/g)].map((m) => m[1]);
const mediaBoxes = (text) =>
  [...text.matchAll(/\/MediaBox \[([^\]]*)\]/g)].map((m) => m[1].trim().split(/\s+/).map(Number));

describe('limits', () => {
  test.each([
    [1073741824, '1 GB'],
    [1610612736, '1.5 GB'],
    [524288000, '500 MB'],
    [1024, '1 KB'],
    [1000, '1000 B'],
    [5 * 1024 ** 4, '5 TB'],
    [0, ''],
    [-5, ''],
    ['1073741824', ''],
    [undefined, ''],
  ])('data %j reads %j', (bytes, text) => {
    expect(formatDataLimit(bytes)).toBe(text);
  });

  test.each([
    [7200, '2 h'],
    [5400, '1 h 30 min'],
    [129600, '1 d 12 h'],
    [86400 + 59, '1 d'],
    [45, '45 s'],
    [3661, '1 h 1 min'],
    [0, ''],
    [1.5, ''],
    [null, ''],
  ])('time %j reads %j', (seconds, text) => {
    expect(formatTimeLimit(seconds)).toBe(text);
  });

  test('only the limits that are set', () => {
    expect(limitRows({ limit_bytes_total: 1073741824, limit_uptime: 7200 })).toEqual([
      ['Data', '1 GB'],
      ['Time', '2 h'],
    ]);
    expect(limitRows({ limit_uptime: 60 })).toEqual([['Time', '1 min']]);
    expect(limitRows({})).toEqual([]);
  });
});

describe('slips', () => {
  const context = {
    priceMap: priceMapFromProfiles([{ name: 'day', price: 150 }, { name: 'free' }]),
    currency: usd,
    header: '  Corner Cafe · Wi-Fi CafeNet ',
  };

  test('a slip shows header, code, password, profile, validity, limits and price', () => {
    const voucher = {
      name: 'ABCD2345',
      password: 'k9x2',
      profile: 'day',
      validity: '1 day',
      limit_bytes_total: 1073741824,
      limit_uptime: 7200,
    };
    expect(slipFields(voucher, context)).toEqual({
      header: 'Corner Cafe · Wi-Fi CafeNet',
      code: 'ABCD2345',
      password: 'k9x2',
      rows: [
        ['Profile', 'day'],
        ['Valid for', '1 day'],
        ['Data', '1 GB'],
        ['Time', '2 h'],
        ['Price', '$1.50'],
      ],
    });
  });

  test('a password equal to the code, no limits and no price leave their lines out', () => {
    const fields = slipFields({ name: 'C1', password: 'C1', profile: 'free', validity: '' }, {});
    expect(fields).toEqual({ header: '', code: 'C1', password: '', rows: [['Profile', 'free']] });
  });

  test('rolls are papers of their own', () => {
    expect(isRoll('roll58')).toBe(true);
    expect(isRoll('roll80')).toBe(true);
    expect(isRoll('a4')).toBe(false);
    // The sheet rule never names a roll's size.
    expect(pageRule('roll58')).toBe(pageRule('letter'));
  });

  test('each slip height gets a page of the roll width and exactly that height', () => {
    expect(slipHeightMm(377)).toBe(102); // 99.75 mm, rounded up, 2 to spare
    expect(slipHeightMm(378)).toBe(103); // 100.01 mm
    expect(slipHeightMm(0)).toBe(20);
    expect(rollPageRules('roll58', [102, 95, 102])).toBe(
      '@media print { @page { size: 58mm 102mm; margin: 0; } ' +
        '@page slip-95 { size: 58mm 95mm; margin: 0; } .pv-slip[data-height="95"] { page: slip-95; } ' +
        '@page slip-102 { size: 58mm 102mm; margin: 0; } .pv-slip[data-height="102"] { page: slip-102; } }',
    );
    expect(rollPageRules('roll80', [])).toBe('@media print { @page { size: 80mm 100mm; margin: 0; } }');
  });
});

describe('roll PDF', () => {
  const vouchers = [
    { name: 'ROLL0001', profile: 'day', validity: '1 day' },
    { name: 'ROLL0002', password: 'sesame', profile: 'day', validity: '1 day', limit_bytes_total: 1073741824, limit_uptime: 7200 },
    { name: 'ROLL0003', profile: 'free' },
  ];
  const context = {
    priceMap: new Map([['day', 150]]),
    currency: usd,
    header: 'Corner Cafe - Wi-Fi CafeNet',
  };

  test.each([
    ['roll58', 58],
    ['roll80', 80],
  ])('%s: one slip a page, %i mm wide, as tall as its slip', async (paper, width) => {
    const png = await QRCode.toDataURL('ROLL0001', { margin: 1, width: 200 });
    const text = buildRollPdf(vouchers, context, [png, png, png], paper).output();
    const boxes = mediaBoxes(text);
    expect(boxes).toHaveLength(3);
    for (const box of boxes) expect(box[2]).toBeCloseTo(width * MM, 1);
    const heights = boxes.map((b) => b[3] / MM);
    // The slip with a password and two limits is the tallest, the one
    // without validity or price the shortest; all are whole millimetres.
    expect(heights[1]).toBeGreaterThan(heights[0]);
    expect(heights[2]).toBeLessThan(heights[0]);
    for (const h of heights) expect(Math.abs(h - Math.round(h))).toBeLessThan(0.01);
    expect(heights[2]).toBeGreaterThan(width === 58 ? 45 : 60);

    const pages = text.split(/\/Type \/Page\b(?!s)/).slice(1).map(shownStrings);
    expect(pages[0]).toEqual(
      expect.arrayContaining(['Corner Cafe - Wi-Fi CafeNet', 'ROLL0001', 'Profile', 'day', 'Valid for', '1 day', 'Price', '$1.50']),
    );
    expect(pages[0].some((s) => s.startsWith('Password'))).toBe(false);
    expect(pages[1]).toEqual(
      expect.arrayContaining(['ROLL0002', 'Password: sesame', 'Data', '1 GB', 'Time', '2 h']),
    );
    expect(pages[2]).not.toContain('Price');
    expect((text.match(/\/Subtype \/Image/g) ?? []).length).toBe(1); // one image, placed three times
  });

  test('cards carry the password, the limits and the header', () => {
    const strings = shownStrings(
      buildVoucherPdf([vouchers[1]], new Map(), [], 'Corner Cafe').output(),
    );
    expect(strings).toEqual(
      expect.arrayContaining(['Corner Cafe', 'ROLL0002', 'PASSWORD', 'sesame', 'DATA', '1 GB', 'TIME', '2 h']),
    );
  });
});
