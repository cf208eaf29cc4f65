import { describe, expect, test } from 'vitest';
import {
  addDays,
  bucketKeys,
  bucketLabel,
  chartGrouping,
  chartSeries,
  csvFileName,
  daysIn,
  isDate,
  localDate,
  mondayOf,
  rangeFor,
  saleStatus,
  salesCsv,
  tableRows,
  totalsOf,
} from '../src/pages/sales-format.js';

describe('calendar', () => {
  test.each([
    ['2026-12-17', 1, '2026-12-18'],
    ['2026-12-31', 1, '2027-01-01'],
    ['2024-03-01', -1, '2024-02-29'],
    ['2026-03-29', 1, '2026-03-30'],
    ['2026-01-05', -6, '2025-12-30'],
  ])('%s + %i days is %s', (date, days, next) => {
    expect(addDays(date, days)).toBe(next);
  });

  test.each([
    ['2026-12-17', true],
    ['2026-02-29', false],
    ['2024-02-29', true],
    ['2026-13-01', false],
    ['2026-1-01', false],
    ['', false],
    [undefined, false],
  ])('isDate(%j) is %s', (text, ok) => {
    expect(isDate(text)).toBe(ok);
  });

  test.each([
    ['2026-12-14', '2026-12-14'],
    ['2026-12-17', '2026-12-14'],
    ['2026-12-20', '2026-12-14'],
    ['2027-01-01', '2026-12-28'],
  ])('the week of %s begins on %s', (date, monday) => {
    expect(mondayOf(date)).toBe(monday);
  });

  test('the local date is the browser zone’s calendar day, not UTC’s', () => {
    // Late in the evening local time, whatever the zone the tests run in.
    expect(localDate(new Date(2026, 11, 17, 23, 59))).toBe('2026-12-17');
    expect(localDate(new Date(2027, 0, 1, 0, 0))).toBe('2027-01-01');
  });
});

describe('ranges', () => {
  test.each([
    ['today', '2026-12-17', { from: '2026-12-17', to: '2026-12-17' }],
    ['week', '2026-12-17', { from: '2026-12-11', to: '2026-12-17' }],
    ['week', '2027-01-03', { from: '2026-12-28', to: '2027-01-03' }],
    ['month', '2026-12-17', { from: '2026-12-01', to: '2026-12-17' }],
    ['month', '2026-12-01', { from: '2026-12-01', to: '2026-12-01' }],
    ['last-month', '2026-12-17', { from: '2026-11-01', to: '2026-11-30' }],
    ['last-month', '2027-01-31', { from: '2026-12-01', to: '2026-12-31' }],
    ['last-month', '2024-03-10', { from: '2024-02-01', to: '2024-02-29' }],
    ['nonsense', '2026-12-17', null],
  ])('%s on %s', (choice, today, range) => {
    expect(rangeFor(choice, today)).toEqual(range);
  });

  test.each([
    [{ from: '2026-12-01', to: '2026-12-31' }, { from: '2026-12-01', to: '2026-12-31' }],
    [{ from: '2026-12-05', to: '2026-12-05' }, { from: '2026-12-05', to: '2026-12-05' }],
    [{ from: '2026-12-31', to: '2026-12-01' }, null],
    [{ from: '', to: '2026-12-01' }, null],
    [{ from: '2026-02-30', to: '2026-03-01' }, null],
  ])('custom %j is %j', (custom, range) => {
    expect(rangeFor('custom', '2026-12-17', custom)).toEqual(range);
  });
});

describe('chart buckets', () => {
  test.each([
    ['2026-12-17', '2026-12-17', 1, 'day'],
    ['2026-11-01', '2026-12-31', 61, 'day'],
    ['2026-11-01', '2027-01-01', 62, 'day'],
    ['2026-11-01', '2027-01-02', 63, 'week'],
    ['2026-01-01', '2026-12-31', 365, 'week'],
    ['2024-01-01', '2024-12-31', 366, 'week'],
    ['2025-01-01', '2026-12-31', 730, 'month'],
  ])('%s to %s: %i days, a bar per %s', (from, to, days, grouping) => {
    expect(daysIn(from, to)).toBe(days);
    expect(chartGrouping(from, to)).toBe(grouping);
  });

  test.each([
    ['2026-12-30', '2027-01-02', 'day', ['2026-12-30', '2026-12-31', '2027-01-01', '2027-01-02']],
    ['2026-12-17', '2026-12-17', 'day', ['2026-12-17']],
    ['2026-12-17', '2027-01-05', 'week', ['2026-12-14', '2026-12-21', '2026-12-28', '2027-01-04']],
    ['2026-11-15', '2027-02-01', 'month', ['2026-11', '2026-12', '2027-01', '2027-02']],
  ])('%s to %s by %s', (from, to, grouping, keys) => {
    expect(bucketKeys(from, to, grouping)).toEqual(keys);
  });

  test.each([
    ['2026-12-07', 'day', 'Dec 7'],
    ['2027-01-04', 'week', 'Jan 4'],
    ['2026-02', 'month', 'Feb 2026'],
  ])('%s by %s is labelled %j', (key, grouping, label) => {
    expect(bucketLabel(key, grouping)).toBe(label);
  });

  test('every bucket gets a bar; the value splits into used and not used', () => {
    const groups = [
      { key: '2026-12-02', generated: 3, value: 450, used: 1, used_value: 150 },
      { key: '2026-12-04', generated: 1, value: 0, used: 1, used_value: 0 },
      { key: '2026-11-30', generated: 9, value: 999, used: 0, used_value: 0 },
    ];
    const keys = bucketKeys('2026-12-01', '2026-12-04', 'day');
    expect(chartSeries(groups, keys)).toEqual([
      { key: '2026-12-01', value: 0, used: 0, unused: 0, generated: 0 },
      { key: '2026-12-02', value: 450, used: 150, unused: 300, generated: 3 },
      { key: '2026-12-03', value: 0, used: 0, unused: 0, generated: 0 },
      { key: '2026-12-04', value: 0, used: 0, unused: 0, generated: 1 },
    ]);
    expect(chartSeries(null, ['2026-12-01'])).toEqual([
      { key: '2026-12-01', value: 0, used: 0, unused: 0, generated: 0 },
    ]);
  });
});

describe('report tables', () => {
  test('totals read only whole numbers, anything else as none', () => {
    expect(
      totalsOf({
        generated: 3,
        value: 450,
        used: 1,
        used_value: 150,
        unused_expired: '2',
        unused_expired_value: -5,
      }),
    ).toEqual({
      generated: 3,
      value: 450,
      used: 1,
      usedValue: 150,
      unusedExpired: 0,
      unusedExpiredValue: 0,
    });
  });

  test('rows by value, highest first, then by name', () => {
    const rows = tableRows([
      { key: 'b', value: 100 },
      { key: 'a', value: 100 },
      { key: 'c', value: 900, generated: 6 },
      { key: 'd' },
    ]);
    expect(rows.map((row) => row.key)).toEqual(['c', 'a', 'b', 'd']);
    expect(rows[0]).toMatchObject({ key: 'c', value: 900, generated: 6, used: 0 });
    expect(tableRows(undefined)).toEqual([]);
  });
});

describe('CSV of the ledger rows', () => {
  const NOW = Date.parse('2026-12-17T12:00:00Z');
  const row = (over) => ({
    code: 'ABC123',
    router: '192.168.88.1',
    profile: '1day',
    price: 150,
    validity: '1d',
    expires_at: '2026-12-18T10:00:00Z',
    operator: 'amina',
    created_at: '2026-12-17T10:00:00Z',
    first_used_at: '',
    deleted_at: '',
    deleted_by: '',
    gone_at: '',
    ...over,
  });

  test.each([
    [row({ first_used_at: '2026-12-17T10:05:00Z' }), 'used'],
    [row({ first_used_at: '2026-12-16T10:05:00Z', expires_at: '2026-12-16T12:00:00Z' }), 'used'],
    [row({ expires_at: '2026-12-17T11:59:59Z' }), 'expired unused'],
    [row({ expires_at: '2026-12-17T12:00:00Z' }), 'unused'],
    [row({ expires_at: '' }), 'unused'],
  ])('status of %j is %s', (sale, status) => {
    expect(saleStatus(sale, NOW)).toBe(status);
  });

  test('a header, then one line per row with the price in major units', () => {
    const text = salesCsv(
      [
        row({ first_used_at: '2026-12-17T10:05:00+01:00' }),
        row({ code: 'XYZ', price: undefined, deleted_at: '2026-12-17T11:00:00Z', deleted_by: 'bob' }),
      ],
      { code: 'USD', symbol: '$', decimals: 2 },
      NOW,
    );
    expect(text.split('\n')).toEqual([
      'Code,Router,Profile,Price (USD),Status,Validity,Expires,Operator,Created,First used,' +
        'Deleted,Deleted by,Gone',
      'ABC123,192.168.88.1,1day,1.50,used,1d,2026-12-18T10:00:00Z,amina,2026-12-17T10:00:00Z,' +
        '2026-12-17T10:05:00+01:00,,,',
      'XYZ,192.168.88.1,1day,,unused,1d,2026-12-18T10:00:00Z,amina,2026-12-17T10:00:00Z,,' +
        '2026-12-17T11:00:00Z,bob,',
      '',
    ]);
  });

  test('names that a spreadsheet would run are written as text', () => {
    const text = salesCsv([row({ profile: '=HYPERLINK("x")', operator: '+1', price: 5 })], null, NOW);
    const [header, line] = text.split('\n');
    expect(header.split(',')[3]).toBe('Price');
    expect(line).toBe(
      'ABC123,192.168.88.1,"\'=HYPERLINK(""x"")",5,unused,1d,2026-12-18T10:00:00Z,\'+1,' +
        '2026-12-17T10:00:00Z,,,,',
    );
  });

  test('no rows: the header alone', () => {
    expect(salesCsv([], { code: '', symbol: '€', decimals: 2 }, NOW)).toMatch(
      /^Code,Router,Profile,Price \(€\),Status,[^\n]*\n$/,
    );
  });

  test('the file is named after the range', () => {
    expect(csvFileName('2026-12-01', '2026-12-31')).toBe('corvane-sales-2026-12-01-2026-12-31.csv');
  });
});
