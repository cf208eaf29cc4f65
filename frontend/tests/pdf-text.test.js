import QRCode from 'qrcode';
import { beforeAll, describe, expect, test } from 'vitest';
import { fitsStandardFont, wrapText } from '../src/print/pdf-text.js';
import { buildRollPdf, buildVoucherPdf } from '../src/print/voucher-pdf.js';
import { ROLLS } from '../src/print/voucher-roll-format.js';

const MM = 72 / 25.4;
const shownStrings = (text) => [...text.matchAll(/\((.*)\) Tj/g)].map((m) => m[1]);
// Each drawn image as [x, y, width, height] in points, from its `cm` operator.
const placedImages = (text) =>
  [...text.matchAll(/q\n?([\d.]+) 0 0 ([\d.]+) ([\d.-]+) ([\d.-]+) cm\n?\/I\d+ Do/g)].map((m) =>
    [m[3], m[4], m[1], m[2]].map(Number),
  );

describe('which texts the standard fonts hold', () => {
  test.each([
    ['Corner Cafe · Wi-Fi <CafeNet>', true],
    ['Café Zürich – “fast” €2…', true],
    ['two\nlines', true],
    ['Кафе', false],
    ['Ελλάδα', false],
    ['咖啡', false],
    ['₦500', false],
    ['\u0080', false],
    ['😀', false],
  ])('%j: %s', (text, fits) => {
    expect(fitsStandardFont(text)).toBe(fits);
  });
});

describe('wrapping text drawn as pictures', () => {
  const measure = (line) => [...line].length;
  test.each([
    ['one two three', 7, ['one two', 'three']],
    ['abcdefghij', 4, ['abcd', 'efgh', 'ij']],
    ['ab cdefghij', 4, ['ab', 'cdef', 'ghij']],
    ['a\nb', 4, ['a', 'b']],
    ['', 4, ['']],
  ])('%j in %i', (text, width, lines) => {
    expect(wrapText(text, width, measure)).toEqual(lines);
  });

  test('a character and its combining mark stay together', () => {
    const e = 'e\u0301';
    expect(wrapText(e.repeat(3), 2, (line) => [...line].length)).toEqual([e, e, e]);
  });
});

// A painter of fixed metrics: 2 mm a character, 4 mm high with the baseline
// 3 mm down, every picture the same small PNG.
let png;
const drawn = [];
const painter = {
  widthMm: (text) => 2 * [...text].length,
  picture(text) {
    drawn.push(text);
    return { png, widthMm: 2 * [...text].length, heightMm: 4, ascentMm: 3 };
  },
};
beforeAll(async () => {
  png = await QRCode.toDataURL('x');
});

describe('PDFs with text the standard fonts cannot show', () => {
  test('a slip draws such texts as pictures in their place, and the rest as letters', () => {
    drawn.length = 0;
    const voucher = { name: 'ABCD2345', profile: 'день', validity: '1 day' };
    const context = {
      priceMap: new Map([['день', 50000]]),
      currency: { code: 'NGN', symbol: '₦', decimals: 2 },
      header: 'Кафе',
    };
    const text = buildRollPdf([voucher], context, [png], 'roll58', painter).output();

    expect(drawn).toEqual(['Кафе', 'день', '₦500.00']);
    const strings = shownStrings(text);
    expect(strings).toEqual(expect.arrayContaining(['ABCD2345', 'Profile', 'Valid for', '1 day', 'Price']));
    expect(strings.some((s) => /[^\x20-\x7e]/.test(s))).toBe(false);

    const roll = ROLLS.roll58;
    const [header, qr, profile, price] = placedImages(text);
    expect(qr[2]).toBeCloseTo(roll.qrMm * MM, 1);
    // The header is centred, the values end at the right margin.
    expect(header[0] + header[2] / 2).toBeCloseTo((roll.widthMm / 2) * MM, 1);
    expect(header[2]).toBeCloseTo(8 * MM, 1);
    for (const value of [profile, price]) {
      expect(value[0] + value[2]).toBeCloseTo((roll.widthMm - roll.marginMm) * MM, 1);
    }
    expect(price[2]).toBeCloseTo(14 * MM, 1);
  });

  test('a card draws a header and a profile in another script as pictures', () => {
    drawn.length = 0;
    const vouchers = [{ name: 'CODE0001', profile: '高速', validity: '1 day', expires_at: null }];
    const text = buildVoucherPdf(vouchers, new Map(), [png], 'Ελληνικό καφέ', painter).output();
    expect(drawn).toEqual(['Ελληνικό καφέ', '高速']);
    expect(shownStrings(text)).toEqual(expect.arrayContaining(['CODE0001', 'PROFILE', 'SPEED']));
    expect(placedImages(text)).toHaveLength(3);
  });
});
