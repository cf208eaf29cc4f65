// The arithmetic of a table that draws only the rows in view: rows of one
// fixed height under a header, in a box scrolled by `scrollTop` that shows
// `viewportHeight` pixels. Pure numbers, so that it can be tested alone.

// The height of the whole table as if every row were drawn: what sizes the
// scrollbar.
export function tableHeight(count, rowHeight, headerHeight) {
  return headerHeight + Math.max(0, count) * rowHeight;
}

// The rows to draw, [start, end) of `count`: those in view plus `overscan`
// more on either side, so that a short scroll shows rows already drawn.
// Before the box has a size (viewportHeight 0) it is the first `overscan`
// rows.
export function visibleWindow({
  count,
  rowHeight,
  headerHeight = 0,
  scrollTop = 0,
  viewportHeight = 0,
  overscan = 0,
}) {
  if (count <= 0 || !(rowHeight > 0)) return { start: 0, end: 0 };
  const top = Math.max(0, scrollTop - headerHeight);
  const bottom = Math.max(0, scrollTop + viewportHeight - headerHeight);
  const first = Math.floor(top / rowHeight);
  const last = Math.ceil(bottom / rowHeight);
  const start = Math.min(count, Math.max(0, first - overscan));
  const end = Math.min(count, Math.max(start, last + overscan));
  return { start, end };
}

// Where the first drawn row starts, below the header, in the table's height.
export function windowOffset(start, rowHeight) {
  return Math.max(0, start) * rowHeight;
}

// Which rows can stay where they stand when the drawn rows change: given, in
// the new order, each row's position among the rows now in the body (-1 for a
// row not in it), the longest run of rows already in that order stays (true)
// and the others move. After a sort every row is refilled in place, so all
// stay; after a scroll only the rows that come round from the other end move.
export function keptInPlace(positions) {
  const n = positions.length;
  // tails[k]: the index of the smallest last position of a run of length k+1.
  const tails = [];
  const previous = new Array(n).fill(-1);
  for (let i = 0; i < n; i++) {
    const p = positions[i];
    if (!(p >= 0)) continue;
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (positions[tails[mid]] < p) lo = mid + 1;
      else hi = mid;
    }
    if (lo > 0) previous[i] = tails[lo - 1];
    tails[lo] = i;
  }
  const stays = new Array(n).fill(false);
  for (let i = tails.length ? tails[tails.length - 1] : -1; i >= 0; i = previous[i]) stays[i] = true;
  return stays;
}
