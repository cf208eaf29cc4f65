// Sorting a column of the vouchers table without comparing vouchers: each
// column's values are turned once into ranks (small whole numbers, equal
// values sharing one, a smaller value a smaller one), and an order is then a
// counting sort of positions by rank, in typed arrays.
//
// Working out the ranks is the only step that compares values: a native
// numeric sort of a Float64Array for numbers, a native sort of the distinct
// texts for texts. Each order after that costs two passes over the column and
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
export function rankTexts(values) {
  const n = values.length;
  const texts = new Array(n);
  for (let i = 0; i < n; i++) texts[i] = values[i] == null ? '' : String(values[i]);
  // The texts are collated once, distinct ones only: the default sort
  // compares strings by code units without calling back into script.
  const distinct = Array.from(new Set(texts)).sort();
  const rankOf = new Map();
  for (let r = 0; r < distinct.length; r++) rankOf.set(distinct[r], r);
  const ranks = new Uint32Array(n);
  for (let i = 0; i < n; i++) ranks[i] = rankOf.get(texts[i]);
  return { ranks, count: distinct.length };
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
