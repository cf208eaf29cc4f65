import QRCode from 'qrcode';
import { describe, expect, test } from 'vitest';
import { buildVoucherPdf, pdfFileName } from '../src/print/voucher-pdf.js';

const code = (i) => `CODE${String(i).padStart(4, '0')}`;
const vouchers = (n) =>
  Array.from({ length: n }, (_, i) => ({
    name: code(i),
    profile: 'fast',
    validity: '1 day',
    expires_at: '2025-03-05T12:00:00Z',
    expired: i % 2 === 1,
  }));

// jsPDF writes uncompressed content streams by default, so the page objects
// and the text operators can be read straight from the bytes.
function pdfText(doc) {
  return doc.output();
}
const pageCount = (text) => (text.match(/\/Type \/Page\b(?!s)/g) ?? []).length;
const shownStrings = (text) => [...text.matchAll(/\((.*)\) Tj/g)].map((m) => m[1]);
const mediaBoxes = (text) =>
  [...text.matchAll(/\/MediaBox \[([^\]]*)\]/g)].map((m) => m[1].trim().split(/\s+/).map(Number));
const missingQrSquares = (text) => (text.match(/ re\nS/g) ?? []).length;

describe('voucher PDF', () => {
  test.each([
    [0, 1],
    [1, 1],
    [20, 1],
    [21, 2],
    [41, 3],
  ])('%i vouchers give %i A4 page(s)', (n, pages) => {
    const text = pdfText(buildVoucherPdf(vouchers(n), new Map()));
    expect(pageCount(text)).toBe(pages);
    for (const box of mediaBoxes(text)) {
      expect(box[2]).toBeCloseTo(595.28, 2); // 210 mm in points
      expect(box[3]).toBeCloseTo(841.89, 2); // 297 mm
    }
  });

  test('every card carries its code, labels and values', () => {
    const text = pdfText(buildVoucherPdf(vouchers(21), new Map([['fast', ' 2M/5M ']])));
    const strings = shownStrings(text);
    for (let i = 0; i < 21; i++) expect(strings).toContain(code(i));
    for (const label of ['PROFILE', 'SPEED', 'DURATION', 'EXPIRES', 'STATUS']) {
      expect(strings.filter((s) => s === label)).toHaveLength(21);
    }
    expect(strings.filter((s) => s === '2M/5M')).toHaveLength(21);
    expect(strings.filter((s) => s === 'Mar 5, 25')).toHaveLength(21);
    expect(strings.filter((s) => s === 'Active')).toHaveLength(11);
    expect(strings.filter((s) => s === 'Expired')).toHaveLength(10);
    // jsPDF writes each page object just before that page's content stream.
    const [, first, second] = text.split(/\/Type \/Page\b(?!s)/).map(shownStrings);
    expect(first).toContain(code(19));
    expect(first).not.toContain(code(20));
    expect(second).toEqual(expect.arrayContaining([code(20)]));
    expect(second).not.toContain(code(0));
  });

  test('missing values and a long code', () => {
    const text = pdfText(
      buildVoucherPdf(
        [{ name: 'ABCDEFGHJKLMNPQ', profile: 'none', validity: '', expires_at: '0001-01-01T00:00:00Z' }],
        new Map(),
      ),
    );
    const strings = shownStrings(text);
    // WinAnsi: 0x85 is "…", 0x97 is "—".
    expect(strings).toContain('ABCDEFGHJKLMN\x85');
    expect(strings.filter((s) => s === '\x97')).toHaveLength(2);
    expect(strings).toContain('No expiry');
  });

  test('QR images are placed; a voucher without one gets a grey square', async () => {
    const list = vouchers(3);
    const png = await QRCode.toDataURL(code(0), { errorCorrectionLevel: 'M', margin: 1, width: 200 });
    const text = pdfText(buildVoucherPdf(list, new Map(), [png, null, 'data:image/png;base64,AAAA']));
    expect((text.match(/\/Subtype \/Image/g) ?? []).length).toBe(1);
    expect(missingQrSquares(text)).toBe(2);
    // RGB 200, 200, 200 is written as a grey level.
    expect(text).toContain('0.78 G\n');
  });

  test('file name is vouchers- and the time in ms', () => {
    expect(pdfFileName(1700000000123)).toBe('vouchers-1700000000123.pdf');
  });
});
