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
