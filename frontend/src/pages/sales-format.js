// Pure helpers of the sales page: the calendar (local dates as YYYY-MM-DD,
// the ranges the picker offers), the buckets of the chart, the report's rows
// for the tables and the CSV of the ledger's rows. No DOM here.
//
// The server counts days in its own zone and the browser names them in its
// own; on the box beside the router, and in the tests, the two are the same.
import { csvCell } from '../csv.js';
import { currencyOf, minorToText } from '../money.js';

const DATE = /^(\d{4})-(\d{2})-(\d{2})$/;
const DAY_MS = 86400000;
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

const pad = (n, width = 2) => String(n).padStart(width, '0');

// Calendar arithmetic runs on UTC midnights, where every day has 24 hours;
// only the conversion from "now" uses the browser's zone.
function toUtc(text) {
  const match = DATE.exec(String(text ?? ''));
  if (!match) return null;
  const [y, m, d] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const ms = Date.UTC(y, m - 1, d);
  const back = new Date(ms);
  if (back.getUTCFullYear() !== y || back.getUTCMonth() !== m - 1 || back.getUTCDate() !== d) {
    return null;
  }
  return ms;
}

function fromUtc(ms) {
  const date = new Date(ms);
  return `${pad(date.getUTCFullYear(), 4)}-${pad(date.getUTCMonth() + 1)}-${pad(date.getUTCDate())}`;
}

// Whether `text` is a real date as YYYY-MM-DD (no 2026-02-30).
export function isDate(text) {
  return toUtc(text) !== null;
}

// The browser's local calendar date of `when` (a Date).
export function localDate(when) {
  return `${pad(when.getFullYear(), 4)}-${pad(when.getMonth() + 1)}-${pad(when.getDate())}`;
}

export function addDays(text, days) {
  return fromUtc(toUtc(text) + days * DAY_MS);
}

// Days from `from` to `to`, both counted.
export function daysIn(from, to) {
  return Math.round((toUtc(to) - toUtc(from)) / DAY_MS) + 1;
}

// The Monday of the week of `text` (weeks begin on Monday, as the server's).
export function mondayOf(text) {
  const weekday = new Date(toUtc(text)).getUTCDay();
  return addDays(text, -((weekday + 6) % 7));
}

// The picker's choices, in their order.
export const RANGES = [
  { id: 'today', label: 'Today' },
  { id: 'week', label: 'Last 7 days' },
  { id: 'month', label: 'This month' },
  { id: 'last-month', label: 'Last month' },
  { id: 'custom', label: 'Custom' },
];

// The days of a choice as { from, to } with `today` the local date; for
// "custom" the dates typed (`custom`), or null while they are no range.
export function rangeFor(choice, today, custom = {}) {
  switch (choice) {
    case 'today':
      return { from: today, to: today };
    case 'week':
      return { from: addDays(today, -6), to: today };
    case 'month':
      return { from: today.slice(0, 8) + '01', to: today };
    case 'last-month': {
      const to = addDays(today.slice(0, 8) + '01', -1);
      return { from: to.slice(0, 8) + '01', to };
    }
    case 'custom':
      if (!isDate(custom.from) || !isDate(custom.to) || custom.from > custom.to) return null;
      return { from: custom.from, to: custom.to };
    default:
      return null;
  }
}

// How the chart divides a range: a bar per day up to two months, per week up
// to a year, per month beyond, so that a bar stays wide enough to read and
// to tap on a phone.
export function chartGrouping(from, to) {
  const days = daysIn(from, to);
  if (days <= 62) return 'day';
  if (days <= 366) return 'week';
  return 'month';
}

// Every bucket key of the range, in order, as the server names them: the day,
// the week's Monday, or the month (YYYY-MM). Days without sales get a bar too.
export function bucketKeys(from, to, grouping) {
  const keys = [];
  if (grouping === 'month') {
    let [y, m] = [Number(from.slice(0, 4)), Number(from.slice(5, 7))];
    const last = to.slice(0, 7);
    for (let key = `${pad(y, 4)}-${pad(m)}`; key <= last; key = `${pad(y, 4)}-${pad(m)}`) {
      keys.push(key);
      [y, m] = m === 12 ? [y + 1, 1] : [y, m + 1];
    }
    return keys;
  }
  const step = grouping === 'week' ? 7 : 1;
  const first = grouping === 'week' ? mondayOf(from) : from;
  for (let key = first; key <= to; key = addDays(key, step)) keys.push(key);
  return keys;
}

// A bucket's label under its bar: "Dec 17" for a day or week, "Dec 2026" for
// a month.
export function bucketLabel(key, grouping) {
  const month = MONTHS[Number(key.slice(5, 7)) - 1] ?? '';
  if (grouping === 'month') return `${month} ${key.slice(0, 4)}`;
  return `${month} ${Number(key.slice(8, 10))}`;
}

const count = (value) => (Number.isSafeInteger(value) && value > 0 ? value : 0);

// The report's totals (or a group), every member a whole number >= 0.
export function totalsOf(group) {
  return {
    generated: count(group?.generated),
    value: count(group?.value),
    used: count(group?.used),
    usedValue: count(group?.used_value),
    unusedExpired: count(group?.unused_expired),
    unusedExpiredValue: count(group?.unused_expired_value),
  };
}

// The chart's bars: one per bucket of the range, the value split into what
// was used and what was not (yet).
export function chartSeries(groups, keys) {
  const byKey = new Map();
  for (const group of Array.isArray(groups) ? groups : []) byKey.set(String(group?.key), group);
  return keys.map((key) => {
    const totals = totalsOf(byKey.get(key));
    const used = Math.min(totals.usedValue, totals.value);
    return {
      key,
      value: totals.value,
      used,
      unused: totals.value - used,
      generated: totals.generated,
    };
  });
}

// A group table's rows (by profile, by operator, by site): highest value
// first, then by key. A group's `label` is what its row shows (a site's name
// for its router key), its key when it has none.
export function tableRows(groups) {
  return (Array.isArray(groups) ? groups : [])
    .map((group) => {
      const key = String(group?.key ?? '');
      const label = typeof group?.label === 'string' && group.label !== '' ? group.label : key;
      return { key, label, ...totalsOf(group) };
    })
    .sort((a, b) => b.value - a.value || (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
}

// What became of a sold voucher at `nowMs`, by the rules of the report: used
// once first seen in use; otherwise expired once its expiry has passed.
export function saleStatus(row, nowMs) {
  if (row?.first_used_at) return 'used';
  const expires = row?.expires_at ? Date.parse(row.expires_at) : NaN;
  if (Number.isFinite(expires) && expires < nowMs) return 'expired unused';
  return 'unused';
}

export function csvFileName(from, to) {
  return `corvane-sales-${from}-${to}.csv`;
}

// The ledger's rows as CSV, one line per voucher, with a header line. Prices
// are plain amounts in major units ("1.50") so a spreadsheet can add them up;
// the header names the currency. Times stay as the server wrote them (RFC
// 3339, with their offset).
export function salesCsv(rows, currency, nowMs) {
  const { code, symbol, decimals } = currencyOf(currency);
  const unit = code || symbol;
  const header = [
    'Code',
    'Router',
    'Profile',
    unit ? `Price (${unit})` : 'Price',
    'Status',
    'Validity',
    'Expires',
    'Operator',
    'Created',
    'First used',
    'Deleted',
    'Deleted by',
    'Gone',
  ];
  const lines = [header.map((cell) => csvCell(cell)).join(',')];
  for (const row of Array.isArray(rows) ? rows : []) {
    const price = Number.isSafeInteger(row?.price) ? minorToText(row.price, decimals) : '';
    lines.push(
      [
        row?.code,
        row?.router,
        row?.profile,
        price,
        saleStatus(row, nowMs),
        row?.validity,
        row?.expires_at,
        row?.operator,
        row?.created_at,
        row?.first_used_at,
        row?.deleted_at,
        row?.deleted_by,
        row?.gone_at,
      ]
        .map((cell) => csvCell(cell))
        .join(','),
    );
  }
  return lines.join('\n') + '\n';
}
