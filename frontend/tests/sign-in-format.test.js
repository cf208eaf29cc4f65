import { describe, expect, test } from 'vitest';
import { apiError } from '../src/api.js';
import {
  accountProblem,
  newPasswordProblem,
  retryAfterSeconds,
  retryAfterText,
  signInErrorLines,
  signInProblem,
  waitWords,
} from '../src/pages/sign-in-format.js';

const NOW = Date.parse('2025-03-01T12:00:00Z');

describe('Retry-After', () => {
  test.each([
    ['120', 120],
    [' 7 ', 7],
    ['0', 0],
    ['Sat, 01 Mar 2025 12:05:00 GMT', 300],
    ['Sat, 01 Mar 2025 12:00:00 GMT', 0],
    ['Sat, 01 Mar 2025 11:00:00 GMT', 0],
    ['Sat, 01 Mar 2025 12:00:00 GMT ', 0],
    ['', null],
    [null, null],
    ['soon', null],
    ['-5', null],
    ['1.5', null],
  ])('%j waits %j seconds', (header, seconds) => {
    expect(retryAfterSeconds(header, NOW)).toBe(seconds);
  });

  test.each([
    [0, '0 seconds'],
    [1, '1 second'],
    [45, '45 seconds'],
    [59, '59 seconds'],
    [60, '1 minute'],
    [61, '2 minutes'],
    [900, '15 minutes'],
    [3599, '1 hour'],
    [3600, '1 hour'],
    [3660, '1 hour 1 minute'],
    [3900, '1 hour 5 minutes'],
    [7200, '2 hours'],
    [86400, '24 hours'],
  ])('%i seconds read as %j', (seconds, words) => {
    expect(waitWords(seconds)).toBe(words);
  });

  test.each([
    ['300', 'You can try again in 5 minutes.'],
    ['1', 'You can try again in 1 second.'],
    ['0', 'You can try again now.'],
    ['Sat, 01 Mar 2025 12:00:30 GMT', 'You can try again in 30 seconds.'],
    [null, ''],
    ['later', ''],
  ])('%j says %j', (header, text) => {
    expect(retryAfterText(header, NOW)).toBe(text);
  });
});

describe('what a refused sign-in shows', () => {
  test('a wrong password: the server message alone', () => {
    const err = apiError('invalid name or password', 401);
    expect(signInErrorLines(err, NOW)).toEqual(['invalid name or password']);
  });

  test('throttled: the server message and the wait in words', () => {
    const err = apiError('too many failed sign-ins, try again later', 429, '90');
    expect(signInErrorLines(err, NOW)).toEqual([
      'too many failed sign-ins, try again later',
      'You can try again in 2 minutes.',
    ]);
  });

  test('throttled without a readable Retry-After: the message alone', () => {
    const err = apiError('too many failed sign-ins, try again later', 429, null);
    expect(signInErrorLines(err, NOW)).toEqual(['too many failed sign-ins, try again later']);
  });

  test('a Retry-After on any other answer is not read', () => {
    expect(signInErrorLines(apiError('busy', 503, '30'), NOW)).toEqual(['busy']);
  });

  test('no server at all: what the browser says', () => {
    expect(signInErrorLines(new TypeError('Failed to fetch'), NOW)).toEqual(['Failed to fetch']);
    expect(signInErrorLines(undefined, NOW)).toEqual(['Sign-in failed']);
  });
});

describe('form checks', () => {
  test.each([
    ['alice', 'pw', null],
    ['  alice ', ' ', null],
    ['', 'pw', 'Enter your name and password'],
    ['   ', 'pw', 'Enter your name and password'],
    ['alice', '', 'Enter your name and password'],
  ])('sign in %j / %j → %j', (name, password, problem) => {
    expect(signInProblem(name, password)).toBe(problem);
  });

  test.each([
    ['alice', 'longpassword', 'longpassword', null],
    ['', 'longpassword', 'longpassword', 'Name required'],
    ['  ', 'longpassword', 'longpassword', 'Name required'],
    ['alice', '', '', 'Password required'],
    ['alice', 'longpassword', 'longpassworD', 'Passwords do not match'],
    ['alice', 'longpassword ', 'longpassword', 'Passwords do not match'],
  ])('account %j / %j / %j → %j', (name, password, confirm, problem) => {
    expect(accountProblem(name, password, confirm)).toBe(problem);
  });

  test('a new password alone is checked the same way', () => {
    expect(newPasswordProblem('x', 'x')).toBeNull();
    expect(newPasswordProblem('x', 'y')).toBe('Passwords do not match');
    expect(newPasswordProblem('', '')).toBe('Password required');
  });
});
