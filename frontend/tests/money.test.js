import { describe, expect, test } from 'vitest';
import { NO_CURRENCY, currencyOf, formatMoney, minorToText, parseMoney } from '../src/money.js';

describe('reading a typed amount', () => {
  test.each([
    ['1.5', 2, 150],
    ['1.50', 2, 150],
    ['0.05', 2, 5],
    ['.5', 2, 50],
    ['3.', 2, 300],
    [' 12 ', 2, 1200],
    ['007.10', 2, 710],
    ['10', 0, 10],
    ['0', 0, 0],
    ['2.125', 3, 2125],
    ['1.1', 4, 11000],
    ['999999999999.99', 2, 99999999999999],
  ])('%j at %i decimals is %i minor units', (text, decimals, minor) => {
    expect(parseMoney(text, decimals)).toEqual({ minor });
  });

  test.each([[''], ['   '], [null], [undefined]])('%j is no amount at all', (text) => {
    expect(parseMoney(text, 2)).toEqual({ minor: null });
  });

  test.each([
    ['1.505', 2, 'At most 2 decimals'],
    ['1.5', 0, 'This currency has no decimals'],
    ['0.25', 1, 'At most 1 decimal'],
    ['-1', 2, 'The amount must not be negative'],
    ['-0.5', 2, 'The amount must not be negative'],
    ['1,50', 2, 'Enter the amount as digits, e.g. 1.50'],
    ['$1', 2, 'Enter the amount as digits, e.g. 1.50'],
    ['1e3', 0, 'Enter the amount as digits, e.g. 10'],
    ['+1', 2, 'Enter the amount as digits, e.g. 1.50'],
    ['.', 2, 'Enter the amount as digits, e.g. 1.50'],
    ['1.2.3', 2, 'Enter the amount as digits, e.g. 1.50'],
    ['Infinity', 2, 'Enter the amount as digits, e.g. 1.50'],
    ['10000000000000.00', 2, 'The amount is too large'],
  ])('%j at %i decimals is refused: %s', (text, decimals, error) => {
    expect(parseMoney(text, decimals)).toEqual({ error });
  });

  test('an amount read back is the text it was written as', () => {
    for (const decimals of [0, 1, 2, 3, 4]) {
      for (const minor of [0, 1, 7, 10, 99, 100, 12345, 1000001]) {
        expect(parseMoney(minorToText(minor, decimals), decimals)).toEqual({ minor });
      }
    }
  });
});

describe('writing an amount', () => {
  test.each([
    [150, 2, '1.50'],
    [5, 2, '0.05'],
    [0, 2, '0.00'],
    [10, 0, '10'],
    [1, 4, '0.0001'],
    [1234567, 3, '1234.567'],
    [-150, 2, '-1.50'],
    [1.5, 2, ''],
  ])('%j at %i decimals reads %j', (minor, decimals, text) => {
    expect(minorToText(minor, decimals)).toBe(text);
  });

  const usd = { code: 'USD', symbol: '$', decimals: 2 };
  test.each([
    [150, usd, '$1.50'],
    [123456789, usd, '$1,234,567.89'],
    [100000, { code: 'EUR', symbol: '', decimals: 2 }, '1,000.00 EUR'],
    [150, { code: 'KES', symbol: 'KSh', decimals: 0 }, 'KSh 150'],
    [2500, { code: '', symbol: '€', decimals: 2 }, '€25.00'],
    [1500000, NO_CURRENCY, '1,500,000'],
    [150, null, '150'],
    [-150, usd, '-$1.50'],
    [undefined, usd, '—'],
  ])('formatMoney(%j, %j) is %j', (minor, currency, text) => {
    expect(formatMoney(minor, currency)).toBe(text);
  });
});

test.each([
  [{ code: 'USD', symbol: '$', decimals: 2 }, { code: 'USD', symbol: '$', decimals: 2 }],
  [{ code: 'USD', decimals: 9 }, { code: 'USD', symbol: '', decimals: 0 }],
  [{ code: 5, symbol: null, decimals: '2' }, NO_CURRENCY],
  ['USD', NO_CURRENCY],
])('currencyOf(%j) keeps only what it can use', (value, currency) => {
  expect(currencyOf(value)).toEqual(currency);
});
