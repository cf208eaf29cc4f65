// The vouchers page's list, without the DOM: the list as fetched, indexed once
// (lower-case search texts, each column's ranks on its first use, each order
// once per column and direction), then narrowed by the search text and the
// status filter; and the selection seen against what matches ("select all
// matching"). Ten thousand vouchers go through all of it in a few
// milliseconds, so the page redoes it on every keystroke and click.
import { sortValue } from './vouchers-format.js';
import { orderByRank, rankNumbers, rankTexts } from './vouchers-sort.js';

export const STATUS_FILTERS = [
  { value: 'all', label: 'All' },
  { value: 'active', label: 'Active' },
  { value: 'expired', label: 'Expired' },
  { value: 'online', label: 'Online' },
];

const STATUS_VALUES = new Set(STATUS_FILTERS.map((f) => f.value));

// A status filter value as stored; anything unknown shows everything.
export function statusFilter(value) {
  return STATUS_VALUES.has(value) ? value : 'all';
}

export const codeOf = (voucher) => String(voucher?.name ?? '');

// The list with what searching and sorting need, computed once per list.
export function indexList(list) {
  const vouchers = Array.isArray(list) ? list.filter((v) => v && typeof v === 'object') : [];
  const codes = vouchers.map(codeOf);
  const codeText = codes.map((c) => c.toLowerCase());
  const profileText = vouchers.map((v) => String(v.profile ?? '').toLowerCase());
  return {
    vouchers,
    codes,
    codeText,
    profileText,
    // The code and profile columns sort by the texts searched anyway.
    values: new Map([
      ['name', codeText],
      ['profile', profileText],
    ]),
    orders: new Map(),
  };
}

function columnValues(index, key) {
  let values = index.values.get(key);
  if (!values) {
    values = index.vouchers.map((v) => sortValue(v, key));
    index.values.set(key, values);
  }
  return values;
}

// Positions in the list, in the order sortVouchers gives: by the column's
// value, equal values in list order in both directions. Kept for the next
// call with the same column and direction.
export function sortedOrder(index, key, direction) {
  const cacheKey = key + ' ' + direction;
  const cached = index.orders.get(cacheKey);
  if (cached) return cached;
  const values = columnValues(index, key);
  const sign = direction === 'desc' ? -1 : 1;
  const order = Array.from(values.keys());
  order.sort((a, b) => {
    const x = values[a];
    const y = values[b];
    if (x < y) return -sign;
    if (x > y) return sign;
    return a - b;
  });
  index.orders.set(cacheKey, order);
  return order;
}

// The vouchers at the positions of `order` that match the search text (a
// case-insensitive part of the code or the profile, blanks around it
// ignored) and the status: 'active', 'expired', or 'online' (the live rates,
// a Map by code, name it, or the list says so).
export function filterVouchers(index, order, { query = '', status = 'all' } = {}, live = null) {
  const needle = String(query).trim().toLowerCase();
  const out = [];
  for (const i of order) {
    const voucher = index.vouchers[i];
    if (status === 'active' && voucher.expired) continue;
    if (status === 'expired' && !voucher.expired) continue;
    if (status === 'online' && voucher.online !== true && !live?.has(index.codes[i])) continue;
    if (needle && !index.codeText[i].includes(needle) && !index.profileText[i].includes(needle)) {
      continue;
    }
    out.push(voucher);
  }
  return out;
}

// How the header's box shows `matching` against the selection: ticked when
// every one is selected, half-ticked when some are.
export function selectAllState(matching, selection) {
  let selected = 0;
  if (selection.size > 0) {
    for (const voucher of matching) if (selection.has(codeOf(voucher))) selected += 1;
  }
  return {
    checked: matching.length > 0 && selected === matching.length,
    indeterminate: selected > 0 && selected < matching.length,
    disabled: matching.length === 0,
  };
}

// The header's box clicked: selects every matching voucher, or, when all of
// them already are, unselects them. Selected vouchers that do not match stay
// as they are.
export function toggleAllMatching(matching, selection) {
  const select = !selectAllState(matching, selection).checked;
  for (const voucher of matching) {
    if (select) selection.add(codeOf(voucher));
    else selection.delete(codeOf(voucher));
  }
}

const COUNT_FORMAT = new Intl.NumberFormat('en-US');

// "Showing 50 of 10,000 · 50 selected"; the selection part only when there is one.
export function countText(shown, total, selected) {
  const text = 'Showing ' + COUNT_FORMAT.format(shown) + ' of ' + COUNT_FORMAT.format(total);
  return selected > 0 ? text + ' · ' + COUNT_FORMAT.format(selected) + ' selected' : text;
}

// A live-rate frame ({code: {up_rate, down_rate}}) as a Map by code.
export function rateMap(frame) {
  const rates = new Map();
  if (!frame || typeof frame !== 'object') return rates;
  for (const code of Object.keys(frame)) {
    const entry = frame[code];
    if (entry && typeof entry === 'object') rates.set(code, entry);
  }
  return rates;
}

// Whether two rate maps name the same codes (a null map names none).
export function sameCodes(a, b) {
  const x = a ?? new Map();
  const y = b ?? new Map();
  if (x.size !== y.size) return false;
  for (const code of x.keys()) if (!y.has(code)) return false;
  return true;
}
