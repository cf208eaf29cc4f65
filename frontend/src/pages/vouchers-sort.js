// Sorting a column of the vouchers table without comparing vouchers: each
// column's values are turned once into ranks (small whole numbers, equal
// values sharing one, a smaller value a smaller one), and an order is then a
// counting sort of positions by rank, in typed arrays.
//
// Working out the ranks is the only step that compares values: a native
// numeric sort of a Float64Array for numbers, the same for texts' first
// characters and a comparison only where those tie. Each order after that costs two passes over the column and
// is stable in both directions (equal values keep the list's order), which a
// reversed comparison in Array.prototype.sort would give only with an extra
// tie-break on the position. Pure, so that it can be tested alone.

// Ranks of numbers. A value that is not a number (empty, null, text) counts
// as 0, as the table shows it as nothing.
// Answers { ranks: Uint32Array (one per value), count: distinct values }.
export function rankNumbers(values) {
  const n = values.length;
  const numbers = new Float64Array(n);
  for (let i = 0; i < n; i++) numbers[i] = Number(values[i]) || 0;
  const sorted = numbers.slice().sort();
  // The distinct values, ascending, in place at the front of `sorted`.
  let count = 0;
  for (let i = 0; i < n; i++) {
    if (count === 0 || sorted[i] !== sorted[count - 1]) sorted[count++] = sorted[i];
  }
  const ranks = new Uint32Array(n);
  for (let i = 0; i < n; i++) {
    const x = numbers[i];
    let lo = 0;
    let hi = count - 1;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (sorted[mid] < x) lo = mid + 1;
      else hi = mid;
    }
    ranks[i] = lo;
  }
  return { ranks, count };
}

// Ranks of texts, compared by UTF-16 code units (the order of `<` on
// strings); the caller passes them lower-cased for an order that ignores
// case. A missing value counts as the empty text, which comes first.
//
// The texts are collated once, and mostly as numbers: the first three units
// of each, packed into one number (prefixKey), are ranked like any numbers,
// and only texts that share those three units are compared as texts, within
// their group. Voucher codes rarely share three characters; a profile column
// is mostly a few names repeated, and a group of one repeated name is seen to
// be one value without sorting it.
export function rankTexts(values) {
  const n = values.length;
  const texts = new Array(n);
  const prefixes = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const text = values[i] == null ? '' : String(values[i]);
    texts[i] = text;
    prefixes[i] = prefixKey(text);
  }
  const byPrefix = rankNumbers(prefixes);
  const order = orderByRank(byPrefix);
  const ranks = new Uint32Array(n);
  let rank = -1;
  for (let start = 0; start < n; ) {
    const prefix = byPrefix.ranks[order[start]];
    let end = start + 1;
    while (end < n && byPrefix.ranks[order[end]] === prefix) end++;
    if (end - start === 1) ranks[order[start]] = ++rank;
    else rank = rankGroup(texts, Array.from(order.subarray(start, end)), ranks, rank);
    start = end;
  }
  return { ranks, count: rank + 1 };
}

// The first three UTF-16 units of `text` as one number that orders as the
// texts' beginnings do. Each unit counts one more than its code, so that a
// text that ends there (0) comes before any that goes on; three units of 17
// bits stay within a double's exact integers.
function prefixKey(text) {
  const length = text.length;
  const a = length > 0 ? text.charCodeAt(0) + 1 : 0;
  const b = length > 1 ? text.charCodeAt(1) + 1 : 0;
  const c = length > 2 ? text.charCodeAt(2) + 1 : 0;
  return (a * 65537 + b) * 65537 + c;
}

// Ranks the texts at `positions` (sharing a prefix) after `rank`, the last
// rank given; answers the last rank it gives.
function rankGroup(texts, positions, ranks, rank) {
  const first = texts[positions[0]];
  if (positions.every((i) => texts[i] === first)) {
    rank += 1;
    for (const i of positions) ranks[i] = rank;
    return rank;
  }
  positions.sort((a, b) => (texts[a] < texts[b] ? -1 : texts[a] > texts[b] ? 1 : 0));
  for (let k = 0; k < positions.length; k++) {
    if (k === 0 || texts[positions[k]] !== texts[positions[k - 1]]) rank += 1;
    ranks[positions[k]] = rank;
  }
  return rank;
}

// Positions 0..n-1 ordered by rank, ascending or ('desc') descending; equal
// ranks keep their positions' order either way.
export function orderByRank({ ranks, count }, direction = 'asc') {
  const n = ranks.length;
  const desc = direction === 'desc';
  const last = count - 1;
  // starts[b] ends up as the first slot of bucket b in the order.
  const starts = new Uint32Array(count + 1);
  for (let i = 0; i < n; i++) starts[(desc ? last - ranks[i] : ranks[i]) + 1] += 1;
  for (let b = 1; b <= count; b++) starts[b] += starts[b - 1];
  const order = new Uint32Array(n);
  for (let i = 0; i < n; i++) {
    const bucket = desc ? last - ranks[i] : ranks[i];
    order[starts[bucket]++] = i;
  }
  return order;
}
