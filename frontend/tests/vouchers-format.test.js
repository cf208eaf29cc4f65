import { describe, expect, test } from 'vitest';
import {
  CSV_HEADER,
  csvText,
  expiryTime,
  formatBytes,
  formatRate,
  generatedText,
  nextSort,
  pruneSelection,
  readWholeNumber,
  selectedVouchers,
  sessionCells,
  sortVouchers,
  validityMinutes,
} from '../src/pages/vouchers-format.js';
import { rateMapFromProfiles } from '../src/print/voucher-print-format.js';

describe('byte counts', () => {
  test.each([
    [0, '—'],
    [undefined, '—'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [1073741823, '1024.0 MB'],
    [1073741824, '1.0 GB'],
    [5 * 1073741824 + 536870912, '5.5 GB'],
  ])('%s bytes read %s', (value, text) => {
    expect(formatBytes(value)).toBe(text);
  });
});

describe('rates', () => {
  test.each([
    [0, '—'],
    [null, '—'],
    [999, '999 bps'],
    [1000, '1.0 Kbps'],
    [999999, '1000.0 Kbps'],
    [1000000, '1.0 Mbps'],
    [12345678, '12.3 Mbps'],
  ])('%s bit/s reads %s', (value, text) => {
    expect(formatRate(value)).toBe(text);
  });
});

describe('validity in minutes', () => {
  test.each([
    ['30 minutes', 30],
    ['1 minute', 1],
    ['1 day', 1440],
    ['7 days', 10080],
    ['2 months', 86400],
    ['1 year', 525600],
    ['3  days', 4320],
    ['2 hours', 0],
    ['days 3', 0],
    ['3days', 0],
    ['', 0],
    [undefined, 0],
    ['-3 days', -4320],
  ])('%j is %d minutes', (text, minutes) => {
    expect(validityMinutes(text)).toBe(minutes);
  });
});

test('the zero instant, an empty and an unreadable expiry mean no expiry', () => {
  expect(expiryTime({ expires_at: '0001-01-01T00:00:00Z' })).toBeNull();
  expect(expiryTime({ expires_at: '' })).toBeNull();
  expect(expiryTime({ expires_at: 'soon' })).toBeNull();
  expect(expiryTime({ expires_at: '2025-03-01T10:00:00+01:00' })).toBe(
    Date.UTC(2025, 2, 1, 9, 0, 0),
  );
});

describe('sorting', () => {
  const list = [
    { name: 'CCCC', profile: 'b', validity: '1 day', expires_at: '2025-01-02T00:00:00Z', expired: false, bytes_up: 5 },
    { name: 'aaaa', profile: 'B', validity: '2 months', expires_at: '0001-01-01T00:00:00Z', expired: true, bytes_up: 5 },
    { name: 'BBBB', profile: 'a', validity: '30 minutes', expires_at: '2024-01-01T00:00:00Z', expired: true, bytes_up: 1 },
    { name: 'DDDD', profile: 'b', validity: 'forever', expires_at: '2026-01-01T00:00:00Z', expired: false, bytes_up: 9 },
  ];
  const codes = (key, dir) => sortVouchers(list, key, dir).map((v) => v.name);

  test.each([
    ['name', 'asc', ['aaaa', 'BBBB', 'CCCC', 'DDDD']],
    ['name', 'desc', ['DDDD', 'CCCC', 'BBBB', 'aaaa']],
    // equal values keep the list's order, in both directions
    ['profile', 'asc', ['BBBB', 'CCCC', 'aaaa', 'DDDD']],
    ['profile', 'desc', ['CCCC', 'aaaa', 'DDDD', 'BBBB']],
    ['validity', 'asc', ['DDDD', 'BBBB', 'CCCC', 'aaaa']],
    ['expires', 'asc', ['aaaa', 'BBBB', 'CCCC', 'DDDD']],
    ['status', 'asc', ['CCCC', 'DDDD', 'aaaa', 'BBBB']],
    ['bytes_up', 'desc', ['DDDD', 'CCCC', 'aaaa', 'BBBB']],
  ])('by %s %s', (key, dir, expected) => {
    expect(codes(key, dir)).toEqual(expected);
  });

  test('sorting leaves the stored list alone', () => {
    const before = list.map((v) => v.name);
    sortVouchers(list, 'name', 'desc');
    expect(list.map((v) => v.name)).toEqual(before);
  });

  test('a click reverses the current key and starts any other key ascending', () => {
    let sort = { key: 'name', direction: 'asc' };
    sort = nextSort(sort, 'name');
    expect(sort).toEqual({ key: 'name', direction: 'desc' });
    sort = nextSort(sort, 'name');
    expect(sort).toEqual({ key: 'name', direction: 'asc' });
    sort = nextSort({ key: 'name', direction: 'desc' }, 'profile');
    expect(sort).toEqual({ key: 'profile', direction: 'asc' });
  });
});

describe('CSV', () => {
  const when = Date.UTC(2025, 0, 2, 3, 4, 5);
  const format = (ms) => (ms === when ? '1/2/2025, 3:04:05 AM' : 'other');
  const rates = rateMapFromProfiles([
    { name: 'fast', rate_limit: '10M/10M' },
    { name: 'open', rate_limit: '' },
    { name: 'bare' },
  ]);

  test('header, one line per voucher, only the expiry quoted, no trailing line feed', () => {
    const text = csvText(
      [
        { name: 'AAAA2222', profile: 'fast', validity: '1 day', expires_at: new Date(when).toISOString(), expired: false },
        { name: 'BBBB3333', profile: 'open', validity: '', expires_at: '0001-01-01T00:00:00Z', expired: true },
        { name: 'CCCC4444', profile: 'gone', validity: '2 hours', expires_at: '', expired: false },
        { name: 'DDDD5555', profile: 'bare', validity: '3 days', expires_at: '', expired: false },
      ],
      rates,
      format,
    );
    expect(text.split('\n')).toEqual([
      CSV_HEADER,
      'AAAA2222,fast,10M/10M,1 day,"1/2/2025, 3:04:05 AM",Active,,,',
      'BBBB3333,open,—,—,"—",Expired,,,',
      'CCCC4444,gone,—,2 hours,"—",Active,,,',
      'DDDD5555,bare,—,3 days,"—",Active,,,',
    ]);
    // The first six columns are those of older files, in the same order.
    expect(CSV_HEADER).toBe(
      'Code,Profile,Speed,Duration,Expires,Status,Password,Data Limit,Time Limit',
    );
    expect(text.endsWith('\n')).toBe(false);
  });

  test('router texts with a comma, a quote or a line break stay in their field', () => {
    const map = rateMapFromProfiles([{ name: 'a,b', rate_limit: '1M/"2M"' }]);
    const text = csvText(
      [{ name: 'EEEE6666', profile: 'a,b', validity: '1 day\nx', expires_at: '', expired: false }],
      map,
      format,
    );
    expect(text.split('\n').slice(0, 1)).toEqual([CSV_HEADER]);
    expect(text.slice(CSV_HEADER.length + 1)).toBe(
      'EEEE6666,"a,b","1M/""2M""","1 day\nx","—",Active,,,',
    );
  });

  test('router texts that a spreadsheet would run as formulas are written as text', () => {
    const map = rateMapFromProfiles([{ name: '@evil', rate_limit: '+1M/1M' }]);
    const text = csvText(
      [
        {
          name: '=cmd|"/c calc"!A1',
          profile: '@evil',
          validity: '-1d',
          expires_at: new Date(when).toISOString(),
          expired: false,
        },
      ],
      map,
      () => '=x',
    );
    expect(text.split('\n')[1]).toBe(
      '"\'=cmd|""/c calc""!A1",\'@evil,\'+1M/1M,\'-1d,"\'=x",Active,,,',
    );
  });

  test('an expiry text holding a quote is escaped', () => {
    const text = csvText(
      [{ name: 'F', profile: 'p', validity: '1 day', expires_at: new Date(when).toISOString() }],
      new Map(),
      () => 'say "now"',
    );
    expect(text.split('\n')[1]).toBe('F,p,—,1 day,"say ""now""",Active,,,');
  });

  test('password and limits fill the last three columns when the voucher has them', () => {
    const base = { profile: 'p', validity: '1 day', expires_at: '' };
    const text = csvText(
      [
        { ...base, name: 'G1', password: 'pw,"x"', limit_bytes_total: 1073741824, limit_uptime: 7200 },
        { ...base, name: 'G2', password: 'G2', limit_bytes_total: 1536 * 1024 * 1024 },
        { ...base, name: 'G3', password: '=1+1', limit_uptime: 5400 },
      ],
      new Map(),
      format,
    );
    expect(text.split('\n').slice(1)).toEqual([
      'G1,p,—,1 day,"—",Active,"pw,""x""",1 GB,2 h',
      'G2,p,—,1 day,"—",Active,,1.5 GB,',
      "G3,p,—,1 day,\"—\",Active,'=1+1,,1 h 30 min",
    ]);
  });
});

test.each([
  ['10', 10],
  [' 7 ', 7],
  ['2.9', 2],
  ['', null],
  ['abc', null],
  [undefined, null],
  ['-1', -1],
])('%j reads as %s', (text, value) => {
  expect(readWholeNumber(text)).toBe(value);
});

test('the result text uses the singular only for one voucher', () => {
  expect(generatedText(1)).toBe('1 voucher generated. Would you like to print or download as PDF?');
  expect(generatedText(0)).toMatch(/^0 vouchers generated\./);
  expect(generatedText(12)).toMatch(/^12 vouchers generated\./);
});

test('chosen vouchers follow the list order and skip codes no longer listed', () => {
  const list = [{ name: 'A' }, { name: 'B' }, { name: 'C' }];
  const selection = new Set(['C', 'GONE', 'A']);
  expect(selectedVouchers(list, selection).map((v) => v.name)).toEqual(['A', 'C']);
  pruneSelection(selection, list);
  expect([...selection].sort()).toEqual(['A', 'C']);
});

describe('online sessions', () => {
  test.each([
    [
      {
        user: 'ABCD2345',
        address: '10.5.50.7',
        mac_address: '02:00:00:00:00:07',
        uptime: '5m12s',
        bytes_in: 4096,
        bytes_out: 0,
        login_by: 'http-chap',
      },
      ['ABCD2345', '10.5.50.7', '02:00:00:00:00:07', '5m12s', formatBytes(4096), formatBytes(0), 'http-chap'],
    ],
    [{}, ['—', '—', '—', '—', formatBytes(0), formatBytes(0), '—']],
    [null, ['—', '—', '—', '—', formatBytes(0), formatBytes(0), '—']],
  ])('%j', (session, cells) => {
    expect(sessionCells(session)).toEqual(cells);
  });
});
