// Pure pieces of the voucher cards: page layout, date formats and the values a
// card shows. Shared by the print preview and the PDF so both read the same,
// and free of the DOM so they can be tested on their own.

export const CARDS_PER_PAGE = 20;
export const COLUMNS = 3;
// 20 cards in 3 columns: six full rows and a seventh holding the last two.
export const ROWS = Math.ceil(CARDS_PER_PAGE / COLUMNS);

export const MISSING = '—';

// Paper choices of the preview: sheet size on screen and the printed page rule.
export const PAPERS = {
  letter: {
    label: 'Letter (8.5" × 11")',
    widthPx: 816,
    minHeightPx: 1056,
    pageSize: 'letter',
    margin: '0.4in',
  },
  a4: {
    label: 'A4 (210 × 297 mm)',
    widthPx: 794,
    minHeightPx: 1123,
    pageSize: 'A4',
    margin: '10mm',
  },
};

export function paperOf(value) {
  return PAPERS[value] ? value : 'letter';
}

// The printed page of the chosen paper; only applies when printing.
export function pageRule(paper) {
  const p = PAPERS[paperOf(paper)];
  return `@media print { @page { size: ${p.pageSize} portrait; margin: ${p.margin}; } }`;
}

export function previewHeading(count) {
  return `Print Preview — ${count} voucher${count === 1 ? '' : 's'}`;
}

// Runs of at most 20 vouchers in input order; each run is one sheet or page.
export function chunkPages(items) {
  const pages = [];
  for (let i = 0; i < items.length; i += CARDS_PER_PAGE) {
    pages.push(items.slice(i, i + CARDS_PER_PAGE));
  }
  return pages;
}

// Where the card of the voucher at `index` stands: its page and grid cell.
export function slotOf(index) {
  const k = index % CARDS_PER_PAGE;
  return {
    page: Math.floor(index / CARDS_PER_PAGE),
    column: k % COLUMNS,
    row: Math.floor(k / COLUMNS),
  };
}

// A4 PDF geometry in millimetres.
export const PDF = (() => {
  const pageWidth = 210;
  const pageHeight = 297;
  const margin = 10;
  const gap = 2;
  const cardWidth = (pageWidth - 2 * margin - (COLUMNS - 1) * gap) / COLUMNS;
  const cardHeight = (pageHeight - 2 * margin - (ROWS - 1) * gap) / ROWS;
  const qrSize = 0.4 * cardWidth;
  return { pageWidth, pageHeight, margin, gap, cardWidth, cardHeight, qrSize, radius: 1.2 };
})();

// The boxes of one PDF card: frame, QR square and text column.
export function pdfCardBox(index) {
  const { page, column, row } = slotOf(index);
  const x = PDF.margin + column * (PDF.cardWidth + PDF.gap);
  const y = PDF.margin + row * (PDF.cardHeight + PDF.gap);
  const qrX = x + 2;
  const qrY = y + (PDF.cardHeight - PDF.qrSize) / 2;
  const textX = qrX + PDF.qrSize + 2.5;
  const right = x + PDF.cardWidth - 2;
  return { page, x, y, qrX, qrY, textX, right, textWidth: right - textX };
}

// The server writes an unknown expiry as the zero instant (year 1), never as
// an empty value, so anything that early means "no expiry" as well.
const FIRST_REAL_INSTANT_MS = Date.parse('0002-01-01T00:00:00Z');

export function expiryDate(expiresAt) {
  if (typeof expiresAt !== 'string' || expiresAt === '') return null;
  const ms = Date.parse(expiresAt);
  if (Number.isNaN(ms) || ms < FIRST_REAL_INSTANT_MS) return null;
  return new Date(ms);
}

// On paper: the browser's own locale, e.g. "Mar 5, 2025" or "5 Mar 2025".
export function formatPrintExpiry(expiresAt, locale = undefined) {
  const date = expiryDate(expiresAt);
  if (!date) return 'No Expiry';
  return date.toLocaleDateString(locale, { year: 'numeric', month: 'short', day: 'numeric' });
}

// In the PDF always US English with a two-digit year, e.g. "Mar 5, 25".
export function formatPdfExpiry(expiresAt) {
  const date = expiryDate(expiresAt);
  if (!date) return 'No expiry';
  return date.toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: '2-digit' });
}

// Profile name -> rate limit, from the profile list.
export function rateMapFromProfiles(profiles) {
  const map = new Map();
  if (!Array.isArray(profiles)) return map;
  for (const p of profiles) {
    if (p && typeof p.name === 'string') {
      map.set(p.name, typeof p.rate_limit === 'string' ? p.rate_limit : '');
    }
  }
  return map;
}

function textOf(value) {
  return typeof value === 'string' ? value : value == null ? '' : String(value);
}

// What one card shows, apart from its QR code and the expiry (whose format
// differs between print and PDF).
export function cardFields(voucher, rateMap) {
  const profile = textOf(voucher?.profile);
  const speed = textOf(rateMap?.get(profile)).trim();
  const validity = textOf(voucher?.validity);
  const expired = voucher?.expired === true;
  return {
    code: textOf(voucher?.name),
    profile,
    speed: speed === '' ? MISSING : speed,
    duration: validity === '' ? MISSING : validity,
    status: expired ? 'Expired' : 'Active',
    expired,
  };
}

export const PDF_CODE_MAX = 14;

// Courier at this size fits 14 characters in the text column.
export function pdfCodeText(code) {
  return code.length > PDF_CODE_MAX ? code.slice(0, PDF_CODE_MAX - 1) + '…' : code;
}
