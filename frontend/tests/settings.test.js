import { describe, expect, it } from 'vitest';
import {
  currencyBody,
  currencyProblem,
  passwordBody,
  passwordProblem,
  printBody,
  printProblem,
} from '../src/pages/settings-form.js';

describe('password form', () => {
  it.each([
    ['admin', 'secret', 'secret', null],
    ['  admin ', 'secret', 'secret', null],
    ['', 'secret', 'secret', 'Username and password required'],
    ['   ', 'secret', 'secret', 'Username and password required'],
    ['admin', '', '', 'Username and password required'],
    ['admin', '', 'secret', 'Username and password required'],
    ['admin', 'secret', 'Secret', 'Passwords do not match'],
    ['admin', 'secret ', 'secret', 'Passwords do not match'],
  ])('%j / %j / %j → %j', (user, pw, confirm, problem) => {
    expect(passwordProblem(user, pw, confirm)).toBe(problem);
  });

  it('trims the user name but sends the password as typed', () => {
    expect(passwordBody(' admin\t', ' pa ss ')).toEqual({ username: 'admin', new_password: ' pa ss ' });
  });
});

describe('currency form', () => {
  const BAD_CODE = 'The code is three letters (USD, EUR, KES), or empty for none';
  it.each([
    [' usd ', ' $ ', '2', { code: 'USD', symbol: '$', decimals: 2 }, null],
    ['', '', '0', { code: '', symbol: '', decimals: 0 }, null],
    ['KES', 'KSh', '0', { code: 'KES', symbol: 'KSh', decimals: 0 }, null],
    ['', '€', '2', { code: '', symbol: '€', decimals: 2 }, null],
    ['US', '$', '2', { code: 'US', symbol: '$', decimals: 2 }, BAD_CODE],
    ['US1', '', '2', { code: 'US1', symbol: '', decimals: 2 }, BAD_CODE],
    ['EUR', '€€€', '2', { code: 'EUR', symbol: '€€€', decimals: 2 }, 'The symbol is at most 8 bytes'],
    ['EUR', '12345678', '4', { code: 'EUR', symbol: '12345678', decimals: 4 }, null],
    ['EUR', '', '5', { code: 'EUR', symbol: '', decimals: 5 }, 'Decimals are 0 to 4'],
  ])('%j / %j / %j → %j, %j', (code, symbol, decimals, body, problem) => {
    expect(currencyBody(code, symbol, decimals)).toEqual(body);
    expect(currencyProblem(body)).toBe(problem);
  });
});

describe('print header form', () => {
  it.each([
    ['  Corner Cafe · Wi-Fi CafeNet ', 'Corner Cafe · Wi-Fi CafeNet', null],
    ['', '', null],
    ['w'.repeat(64), 'w'.repeat(64), null],
    ['é'.repeat(64), 'é'.repeat(64), null],
    ['w'.repeat(65), 'w'.repeat(65), 'The header is at most 64 characters'],
    ['two\nlines', 'two\nlines', 'The header is one line of plain text'],
    ['a\tb', 'a\tb', 'The header is one line of plain text'],
    ['<b>Cafe</b> & bar', '<b>Cafe</b> & bar', null],
  ])('%j', (typed, header, problem) => {
    expect(printBody(typed)).toEqual({ header });
    expect(printProblem(printBody(typed))).toBe(problem);
  });
});
