import { describe, expect, it } from 'vitest';
import { passwordBody, passwordProblem } from '../src/pages/settings-form.js';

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
