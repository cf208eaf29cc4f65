import { describe, expect, test } from 'vitest';
import {
  loginLinkProblem,
  loginPasswordOf,
  loginQrText,
  qrModeOf,
  qrTextOf,
} from '../src/print/login-qr.js';

const link = { http_pap: true, login_by: 'http-pap,cookie', login_url: 'http://hotspot.lan/login' };

describe('login QR text', () => {
  test.each([
    [{ name: 'ABCD2345' }, 'http://hotspot.lan/login?username=ABCD2345&password=ABCD2345'],
    [
      { name: 'ABCD2345', password: 'k9x2' },
      'http://hotspot.lan/login?username=ABCD2345&password=k9x2',
    ],
    // Characters that would end or change a query value are percent-encoded.
    [
      { name: 'a&b=c', password: 'p+q #1?/%' },
      'http://hotspot.lan/login?username=a%26b%3Dc&password=p%2Bq%20%231%3F%2F%25',
    ],
    [{ name: 'Ünï', password: '' }, 'http://hotspot.lan/login?username=%C3%9Cn%C3%AF&password=%C3%9Cn%C3%AF'],
    [{ name: 'x', password: '😀' }, 'http://hotspot.lan/login?username=x&password=%F0%9F%98%80'],
  ])('%j', (voucher, text) => {
    expect(loginQrText(link.login_url, voucher)).toBe(text);
    // Reading the link back gives the very code and password.
    const query = new URL(text).searchParams;
    expect(query.get('username')).toBe(voucher.name);
    expect(query.get('password')).toBe(loginPasswordOf(voucher));
  });

  test('the password is the code unless the voucher has its own', () => {
    expect(loginPasswordOf({ name: 'C1' })).toBe('C1');
    expect(loginPasswordOf({ name: 'C1', password: null })).toBe('C1');
    expect(loginPasswordOf({ name: 'C1', password: 'p' })).toBe('p');
  });
});

describe('what the QR holds', () => {
  const voucher = { name: 'ABCD2345', password: 'pw' };
  test.each([
    ['code', link, 'ABCD2345'],
    ['login', link, 'http://hotspot.lan/login?username=ABCD2345&password=pw'],
    ['nonsense', link, 'ABCD2345'],
    ['login', { ...link, http_pap: false }, 'ABCD2345'],
    ['login', { ...link, login_url: '' }, 'ABCD2345'],
    ['login', { ...link, login_url: 'http://evil/x?y=' }, 'ABCD2345'],
    ['login', null, 'ABCD2345'],
  ])('mode %s with %j', (mode, answer, text) => {
    expect(qrTextOf(voucher, mode, answer)).toBe(text);
  });

  test('modes other than the two known are the code', () => {
    expect(qrModeOf('login')).toBe('login');
    expect(qrModeOf('__proto__')).toBe('code');
    expect(qrModeOf(null)).toBe('code');
  });

  test('the dialog says why a login link cannot be used', () => {
    expect(loginLinkProblem(link)).toBeNull();
    expect(loginLinkProblem({ ...link, http_pap: false, login_by: 'cookie,http-chap' })).toBe(
      'A login link needs the hotspot to accept HTTP PAP, but its server profile allows only ' +
        '"cookie,http-chap" (login-by). Add http-pap there on the router, or print the code-only QR.',
    );
    expect(loginLinkProblem({ ...link, login_url: '' })).toMatch(/no hotspot server/);
    expect(loginLinkProblem(null)).toMatch(/could not be read/);
  });
});
