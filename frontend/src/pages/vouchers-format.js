// Pure helpers of the vouchers page: number formats, the validity and expiry
// readings used for sorting, and the CSV lines. No DOM here, so they can be
// tested on their own.

import { csvCell } from '../csv.js';
import { formatDataLimit, formatTimeLimit, separatePassword } from '../print/voucher-print-format.js';

const KB = 1024;
const MB = 1024 * 1024;
const GB = 1024 * 1024 * 1024;

export const DASH = '—';

// The unit is picked before rounding, so 1048575 bytes reads "1024.0 KB".
export function formatBytes(value) {
  const n = Number(value) || 0;
  if (n === 0) return DASH;
  if (n >= GB) return (n / GB).toFixed(1) + ' GB';
  if (n >= MB) return (n / MB).toFixed(1) + ' MB';
  if (n >= KB) return (n / KB).toFixed(1) + ' KB';
  return Math.trunc(n) + ' B';
}

// Rates are bits per second in decimal steps: 999999 reads "1000.0 Kbps".
export function formatRate(value) {
  const n = Number(value) || 0;
  if (n === 0) return DASH;
  if (n >= 1e6) return (n / 1e6).toFixed(1) + ' Mbps';
  if (n >= 1e3) return (n / 1e3).toFixed(1) + ' Kbps';
  return Math.trunc(n) + ' bps';
}

const UNIT_MINUTES = [
  ['minute', 1],
  ['day', 1440],
  ['month', 43200],
  ['year', 525600],
];

// "30 minutes", "1 day", "2 months": a number, blanks, then a word. Anything
// else, or a word outside the table (such as "hours"), counts as 0.
export function validityMinutes(text) {
  const match = /^(-?\d+) +([A-Za-z]+)/.exec(String(text ?? ''));
  if (!match) return 0;
  const [, number, word] = match;
  for (const [prefix, factor] of UNIT_MINUTES) {
    if (word.startsWith(prefix)) return Number(number) * factor;
  }
  return 0;
}

// The server writes a voucher without a readable expiry as the first second
// of year 1; that, an empty text and an unreadable one all mean "no expiry".
const ZERO_INSTANT_MS = Date.parse('0001-01-01T00:00:00Z');

export function expiryTime(voucher) {
  const text = voucher?.expires_at;
  if (!text) return null;
  const ms = Date.parse(text);
  if (Number.isNaN(ms) || ms <= ZERO_INSTANT_MS) return null;
  return ms;
}

// The value a column sorts by: lower-case text for the code and the profile,
// a number for every other column.
export function sortValue(voucher, key) {
  switch (key) {
    case 'name':
    case 'profile':
      return String(voucher[key] ?? '').toLowerCase();
    case 'validity':
      return validityMinutes(voucher.validity);
    case 'expires':
      return expiryTime(voucher) ?? 0;
    case 'status':
      return voucher.expired ? 1 : 0;
    default:
      return Number(voucher[key]) || 0;
  }
}

export const SORT_KEYS = [
  'name',
  'profile',
  'validity',
  'expires',
  'status',
  'bytes_up',
  'bytes_down',
  'up_rate',
  'down_rate',
];

// Returns a sorted copy; equal values keep the list's order in both
// directions (the sort is stable and only the comparison is reversed).
export function sortVouchers(list, key, direction) {
  const sign = direction === 'desc' ? -1 : 1;
  const keyed = list.map((voucher) => ({ voucher, value: sortValue(voucher, key) }));
  keyed.sort((a, b) => {
    if (a.value < b.value) return -sign;
    if (a.value > b.value) return sign;
    return 0;
  });
  return keyed.map((entry) => entry.voucher);
}

// Clicking the current sort key reverses it; any other key starts ascending.
export function nextSort(current, key) {
  if (current.key === key) return { key, direction: current.direction === 'asc' ? 'desc' : 'asc' };
  return { key, direction: 'asc' };
}

// The password column is empty when the code is the password; the limit
// columns when no limit is set ("1 GB", "2 h" when one is).
export const CSV_HEADER = 'Code,Profile,Speed,Duration,Expires,Status,Password,Data Limit,Time Limit';

// formatExpiry turns an expiry instant (ms) into the text written in the file;
// the page passes the browser's local date-and-time form. The expiry is always
// enclosed in quotes, since local date forms commonly hold a comma.
export function csvLines(vouchers, rateMap, formatExpiry) {
  const lines = [CSV_HEADER];
  for (const v of vouchers) {
    const rate = rateMap.get(String(v.profile ?? ''));
    const ms = expiryTime(v);
    lines.push(
      [
        csvCell(v.name),
        csvCell(v.profile),
        csvCell(rate ? rate : DASH),
        csvCell(v.validity ? v.validity : DASH),
        csvCell(ms === null ? DASH : formatExpiry(ms), true),
        v.expired ? 'Expired' : 'Active',
        csvCell(separatePassword(v)),
        formatDataLimit(v.limit_bytes_total),
        formatTimeLimit(v.limit_uptime),
      ].join(','),
    );
  }
  return lines;
}

export function csvText(vouchers, rateMap, formatExpiry) {
  return csvLines(vouchers, rateMap, formatExpiry).join('\n');
}

// Reads a number input as a whole number; a field that does not read as a
// number gives null, which the server then judges.
export function readWholeNumber(text) {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '') return null;
  const n = Number(trimmed);
  return Number.isFinite(n) ? Math.trunc(n) : null;
}

// "1 voucher generated", "3 vouchers generated".
export function generatedText(count) {
  return count + ' voucher' + (count === 1 ? '' : 's') +
    ' generated. Would you like to print or download as PDF?';
}

// The chosen vouchers, in the list's order rather than the table's.
export function selectedVouchers(list, selection) {
  return list.filter((v) => selection.has(v.name));
}

// Drops codes that are no longer on the router (deleted elsewhere, or removed
// by the router's expiry cleanup): they can be neither seen nor unticked, and
// a bulk delete naming one would fail on it every time.
export function pruneSelection(selection, list) {
  if (selection.size === 0) return;
  const present = new Set(list.map((v) => v.name));
  for (const code of [...selection]) {
    if (!present.has(code)) selection.delete(code);
  }
}

// The table's cells for one session, as text.
export function sessionCells(session) {
  const text = (v) => (typeof v === 'string' && v !== '' ? v : '—');
  return [
    text(session?.user),
    text(session?.address),
    text(session?.mac_address),
    text(session?.uptime),
    formatBytes(Number(session?.bytes_in) || 0),
    formatBytes(Number(session?.bytes_out) || 0),
    text(session?.login_by),
  ];
}
