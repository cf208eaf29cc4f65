import { describe, expect, test } from 'vitest';
import { SORT_KEYS, sortVouchers } from '../src/pages/vouchers-format.js';
import {
  countText,
  filterVouchers,
  indexList,
  rateMap,
  sameCodes,
  selectAllState,
  sortedOrder,
  statusFilter,
  toggleAllMatching,
} from '../src/pages/vouchers-list.js';

const LIST = [
  { name: 'CCCC2345', profile: 'Daily', validity: '1 day', expires_at: '2025-01-02T00:00:00Z', expired: false, bytes_up: 5, up_rate: 0, online: false },
  { name: 'aaaa7777', profile: 'daily', validity: '2 months', expires_at: '0001-01-01T00:00:00Z', expired: true, bytes_up: 5, up_rate: 9, online: false },
  { name: 'BBBB3333', profile: 'week', validity: '30 minutes', expires_at: '2024-01-01T00:00:00Z', expired: true, bytes_up: 1, up_rate: 0, online: false },
  { name: 'DDDD4444', profile: 'hour-CC', validity: 'forever', expires_at: '2026-01-01T00:00:00Z', expired: false, bytes_up: 9, up_rate: 3, online: true },
  { name: 'EEEE5555', profile: 'week', validity: '7 days', expires_at: '', expired: false, bytes_up: 1, up_rate: 0, online: false },
];
const codes = (vouchers) => vouchers.map((v) => v.name);

describe('sorted orders', () => {
  // Duplicated values in every column, so that ties show.
  const list = [...LIST, ...LIST.map((v) => ({ ...v, name: v.name + 'x' }))];

  test.each(SORT_KEYS.flatMap((key) => [[key, 'asc'], [key, 'desc']]))(
    'by %s %s, the order sortVouchers gives',
    (key, direction) => {
      const index = indexList(list);
      const order = sortedOrder(index, key, direction);
      expect(Array.from(order, (i) => list[i].name)).toEqual(codes(sortVouchers(list, key, direction)));
    },
  );

  test('an order is worked out once per list, column and direction', () => {
    const index = indexList(list);
    const first = sortedOrder(index, 'bytes_up', 'desc');
    expect(sortedOrder(index, 'bytes_up', 'desc')).toBe(first);
    expect(sortedOrder(index, 'bytes_up', 'asc')).not.toBe(first);
    expect(sortedOrder(indexList(list), 'bytes_up', 'desc')).not.toBe(first);
  });
});

describe('search and status filter', () => {
  const index = indexList(LIST);
  const inListOrder = LIST.map((_, i) => i);
  const live = new Map([['EEEE5555', { up_rate: 1, down_rate: 2 }]]);

  test.each([
    ['', 'all', null, ['CCCC2345', 'aaaa7777', 'BBBB3333', 'DDDD4444', 'EEEE5555']],
    // a part of the code or of the profile, in any case, blanks around ignored
    ['cc', 'all', null, ['CCCC2345', 'DDDD4444']],
    ['  DAILY ', 'all', null, ['CCCC2345', 'aaaa7777']],
    ['a7', 'all', null, ['aaaa7777']],
    ['zz', 'all', null, []],
    ['', 'active', null, ['CCCC2345', 'DDDD4444', 'EEEE5555']],
    ['', 'expired', null, ['aaaa7777', 'BBBB3333']],
    ['week', 'expired', null, ['BBBB3333']],
    // online: the list says so, or the live rates name the code
    ['', 'online', null, ['DDDD4444']],
    ['', 'online', live, ['DDDD4444', 'EEEE5555']],
    ['week', 'online', live, ['EEEE5555']],
    ['', 'bogus', null, ['CCCC2345', 'aaaa7777', 'BBBB3333', 'DDDD4444', 'EEEE5555']],
  ])('%j, %s, live %j', (query, status, rates, expected) => {
    expect(codes(filterVouchers(index, inListOrder, { query, status }, rates))).toEqual(expected);
  });

  test('matches keep the order they are given', () => {
    const order = sortedOrder(index, 'name', 'desc');
    expect(codes(filterVouchers(index, order, { query: 'e', status: 'all' }))).toEqual([
      'EEEE5555',
      'BBBB3333',
    ]);
  });

  test('a stored status filter that is not one of the four shows all', () => {
    expect(['all', 'active', 'expired', 'online', 'paid', undefined].map(statusFilter)).toEqual([
      'all',
      'active',
      'expired',
      'online',
      'all',
      'all',
    ]);
  });
});

describe('select all matching', () => {
  const matching = LIST.slice(1, 4); // aaaa7777, BBBB3333, DDDD4444

  test.each([
    [[], { checked: false, indeterminate: false, disabled: false }],
    [['CCCC2345'], { checked: false, indeterminate: false, disabled: false }],
    [['BBBB3333'], { checked: false, indeterminate: true, disabled: false }],
    [['aaaa7777', 'BBBB3333', 'CCCC2345'], { checked: false, indeterminate: true, disabled: false }],
    [['aaaa7777', 'BBBB3333', 'DDDD4444'], { checked: true, indeterminate: false, disabled: false }],
  ])('selection %j', (selected, shown) => {
    expect(selectAllState(matching, new Set(selected))).toEqual(shown);
  });

  test('nothing matching: the box is off and cannot be used', () => {
    expect(selectAllState([], new Set(['CCCC2345']))).toEqual({
      checked: false,
      indeterminate: false,
      disabled: true,
    });
  });

  test.each([
    ['none selected: all matching join', [], ['aaaa7777', 'BBBB3333', 'DDDD4444']],
    ['some: the rest join', ['BBBB3333'], ['BBBB3333', 'aaaa7777', 'DDDD4444']],
    ['others stay', ['CCCC2345'], ['CCCC2345', 'aaaa7777', 'BBBB3333', 'DDDD4444']],
    ['all: they leave, others stay', ['CCCC2345', 'aaaa7777', 'BBBB3333', 'DDDD4444'], ['CCCC2345']],
  ])('%s', (_, before, after) => {
    const selection = new Set(before);
    toggleAllMatching(matching, selection);
    expect([...selection]).toEqual(after);
  });

  test('ten thousand matching are all selected by one click and unselected by the next', () => {
    const many = Array.from({ length: 10000 }, (_, i) => ({ name: 'V' + i, profile: 'p' }));
    const selection = new Set(['V7']);
    toggleAllMatching(many, selection);
    expect(selection.size).toBe(10000);
    expect(selectAllState(many, selection).checked).toBe(true);
    toggleAllMatching(many, selection);
    expect(selection.size).toBe(0);
  });
});

test.each([
  [50, 10000, 50, 'Showing 50 of 10,000 · 50 selected'],
  [10000, 10000, 0, 'Showing 10,000 of 10,000'],
  [0, 3, 1234, 'Showing 0 of 3 · 1,234 selected'],
])('count line for %d of %d, %d selected', (shown, total, selected, text) => {
  expect(countText(shown, total, selected)).toBe(text);
});

describe('live-rate frames', () => {
  test('a frame becomes a Map by code; entries that are not objects are left out', () => {
    const map = rateMap({ A: { up_rate: 1, down_rate: 2 }, B: null, C: 5 });
    expect([...map]).toEqual([['A', { up_rate: 1, down_rate: 2 }]]);
    expect(rateMap(null).size).toBe(0);
    expect(rateMap('x').size).toBe(0);
  });

  test.each([
    [null, {}, true],
    [null, { A: {} }, false],
    [{ A: {} }, { A: { up_rate: 5 } }, true],
    [{ A: {} }, { B: {} }, false],
    [{ A: {}, B: {} }, { A: {} }, false],
  ])('%j and %j name the same codes: %s', (a, b, same) => {
    expect(sameCodes(a && rateMap(a), rateMap(b))).toBe(same);
  });
});
