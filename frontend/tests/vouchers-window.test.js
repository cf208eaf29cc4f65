import { describe, expect, test } from 'vitest';
import { keptInPlace, tableHeight, visibleWindow, windowOffset } from '../src/pages/vouchers-window.js';

describe('the rows drawn', () => {
  // Rows 40 px high under a 36 px header, in a box 400 px high.
  const base = { rowHeight: 40, headerHeight: 36, viewportHeight: 400, overscan: 0 };

  test.each([
    // at the top the header takes 36 px, so 364 px of rows: 0..9 (the 10th partly)
    [{ count: 10000, scrollTop: 0 }, { start: 0, end: 10 }],
    [{ count: 10000, scrollTop: 0, overscan: 5 }, { start: 0, end: 15 }],
    // scrolled by exactly the header: row 0 at the top, 10 rows fill the box
    [{ count: 10000, scrollTop: 36 }, { start: 0, end: 10 }],
    // half-way into row 100
    [{ count: 10000, scrollTop: 36 + 100 * 40 + 20 }, { start: 100, end: 111 }],
    [{ count: 10000, scrollTop: 36 + 100 * 40 + 20, overscan: 8 }, { start: 92, end: 119 }],
    // the very bottom of the list
    [{ count: 10000, scrollTop: 36 + 10000 * 40 - 400, overscan: 8 }, { start: 9982, end: 10000 }],
    // a list shorter than the box is drawn whole
    [{ count: 4, scrollTop: 0, overscan: 8 }, { start: 0, end: 4 }],
    [{ count: 0, scrollTop: 0, overscan: 8 }, { start: 0, end: 0 }],
    // a scroll position past the end (the list just shrank) draws the last rows
    [{ count: 20, scrollTop: 5000, overscan: 3 }, { start: 20, end: 20 }],
    // a box not laid out yet: the first rows of the overscan
    [{ count: 100, scrollTop: 0, viewportHeight: 0, overscan: 8 }, { start: 0, end: 8 }],
    [{ count: 100, scrollTop: 0, rowHeight: 0 }, { start: 0, end: 0 }],
  ])('%j', (input, expected) => {
    expect(visibleWindow({ ...base, ...input })).toEqual(expected);
  });

  test('wherever the box is scrolled, every row in view is drawn', () => {
    const count = 1000;
    for (let scrollTop = 0; scrollTop <= tableHeight(count, 40, 36) - 400; scrollTop += 37) {
      const { start, end } = visibleWindow({ ...base, count, scrollTop, overscan: 2 });
      const firstInView = Math.max(0, Math.floor((scrollTop - 36) / 40));
      const lastInView = Math.min(count - 1, Math.floor((scrollTop + 400 - 36 - 1) / 40));
      expect(start).toBeLessThanOrEqual(firstInView);
      expect(end).toBeGreaterThan(lastInView);
      expect(end - start).toBeLessThanOrEqual(Math.ceil(400 / 40) + 1 + 2 * 2);
    }
  });
});

test.each([
  [10000, 40, 36, 400036],
  [0, 40, 36, 36],
  [-1, 40, 36, 36],
])('%d rows of %d px under %d px: %d px', (count, row, header, height) => {
  expect(tableHeight(count, row, header)).toBe(height);
});

test('the first drawn row sits where it would in the whole table', () => {
  expect(windowOffset(0, 41)).toBe(0);
  expect(windowOffset(92, 41)).toBe(92 * 41);
  expect(windowOffset(-3, 41)).toBe(0);
});

// Each row's place in the body before a drawing (-1: a row not in it), in the
// new order; the rows that stay are the longest run already in order.
test.each([
  ['after a sort every row is refilled where it stands', [0, 1, 2, 3], [true, true, true, true]],
  ['scrolled down: the top rows come round to the bottom', [2, 3, 4, 0, 1], [true, true, true, false, false]],
  ['scrolled up: the bottom rows come round to the top', [3, 4, 0, 1, 2], [false, false, true, true, true]],
  ['new rows at the end', [1, 2, -1, -1], [true, true, false, false]],
  ['one row out of place', [0, 3, 1, 2], [true, false, true, true]],
  ['reversed: one stays', [2, 1, 0], [false, false, true]],
  ['nothing drawn before', [-1, -1], [false, false]],
  ['no rows', [], []],
])('%s', (_, positions, stays) => {
  expect(keptInPlace(positions)).toEqual(stays);
});
