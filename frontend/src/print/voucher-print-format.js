// Pure pieces of the voucher cards: page layout, date formats and the values a
// card shows. Shared by the print preview and the PDF so both read the same,
// and free of the DOM so they can be tested on their own.

export const CARDS_PER_PAGE = 20;
export const COLUMNS = 3;
// 20 cards in 3 columns: six full rows and a seventh holding the last two.
export const ROWS = Math.ceil(CARDS_PER_PAGE / COLUMNS);

export const MISSING = '—';

// Paper choices of the preview: sheet size on screen and the printed page rule.
// The rolls of receipt printers print one voucher a slip (voucher-roll-format.js).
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
  roll58: { label: '58 mm roll', roll: true },
  roll80: { label: '80 mm roll', roll: true },
};

export function paperOf(value) {
  return Object.hasOwn(PAPERS, value) ? value : 'letter';
}

export function isRoll(paper) {
  return PAPERS[paperOf(paper)].roll === true;
}

// The printed page of the chosen sheet paper; only applies when printing.
// Rolls have rules of their own, which follow each slip's height.
export function pageRule(paper) {
  const p = PAPERS[isRoll(paper) ? 'letter' : paperOf(paper)];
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

// Profile name -> price in the currency's smallest unit, for the profiles
// that have one.
export function priceMapFromProfiles(profiles) {
  const map = new Map();
  if (!Array.isArray(profiles)) return map;
  for (const p of profiles) {
    if (p && typeof p.name === 'string' && Number.isSafeInteger(p.price) && p.price >= 0) {
      map.set(p.name, p.price);
    }
  }
  return map;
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

// A value as text: strings as they are, null and undefined as nothing.
export function textOf(value) {
  return typeof value === 'string' ? value : value == null ? '' : String(value);
}

const BINARY_UNITS = [
  ['TB', 1024 ** 4],
  ['GB', 1024 ** 3],
  ['MB', 1024 ** 2],
  ['KB', 1024],
];

// A data limit in bytes as the router counts it (1 GB is 1024^3 bytes), to at
// most one decimal: "1 GB", "1.5 GB", "500 MB"; empty when none is set.
export function formatDataLimit(bytes) {
  if (!Number.isSafeInteger(bytes) || bytes <= 0) return '';
  for (const [unit, size] of BINARY_UNITS) {
    if (bytes >= size) {
      const tenths = Math.round((bytes / size) * 10) / 10;
      return `${Number.isInteger(tenths) ? tenths : tenths.toFixed(1)} ${unit}`;
    }
  }
  return `${bytes} B`;
}

const TIME_UNITS = [
  ['d', 86400],
  ['h', 3600],
  ['min', 60],
  ['s', 1],
];

// A time limit in seconds by its two largest units: "2 h", "1 h 30 min",
// "1 d 12 h", "45 s"; empty when none is set.
export function formatTimeLimit(seconds) {
  if (!Number.isSafeInteger(seconds) || seconds <= 0) return '';
  const parts = [];
  let rest = seconds;
  for (const [unit, size] of TIME_UNITS) {
    const n = Math.floor(rest / size);
    rest -= n * size;
    if (n > 0 || parts.length > 0) parts.push([n, unit]);
  }
  return parts
    .slice(0, 2)
    .filter(([n]) => n > 0)
    .map(([n, unit]) => `${n} ${unit}`)
    .join(' ');
}

// The router password, when it is not the code itself; empty otherwise.
export function separatePassword(voucher) {
  const password = textOf(voucher?.password);
  return password !== '' && password !== textOf(voucher?.name) ? password : '';
}

// The lines of a voucher's limits that are set: [["Data", "1 GB"], ["Time", "2 h"]].
export function limitRows(voucher) {
  const rows = [];
  const data = formatDataLimit(voucher?.limit_bytes_total);
  if (data !== '') rows.push(['Data', data]);
  const time = formatTimeLimit(voucher?.limit_uptime);
  if (time !== '') rows.push(['Time', time]);
  return rows;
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
    password: separatePassword(voucher),
    profile,
    speed: speed === '' ? MISSING : speed,
    duration: validity === '' ? MISSING : validity,
    limits: limitRows(voucher),
    status: expired ? 'Expired' : 'Active',
    expired,
  };
}

export const PDF_CODE_MAX = 14;

// Courier at this size fits 14 characters in the text column.
export function pdfCodeText(code) {
  return code.length > PDF_CODE_MAX ? code.slice(0, PDF_CODE_MAX - 1) + '…' : code;
}
