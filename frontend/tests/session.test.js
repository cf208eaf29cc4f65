import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { LOGIN, currentHash, isConnected, navigate } from '../src/session.js';

let answer;
beforeEach(() => {
  vi.stubGlobal('location', { hash: '#/vouchers' });
  vi.stubGlobal('fetch', vi.fn(async () => answer()));
});
afterEach(() => {
  vi.unstubAllGlobals();
});

const json = (body, status = 200, statusText = '') => () =>
  new Response(JSON.stringify(body), { status, statusText });

test('navigate moves to the hash; no hash is the connect page', () => {
  navigate('#/profiles');
  expect(currentHash()).toBe('#/profiles');
  navigate('');
  expect(currentHash()).toBe(LOGIN);
});

describe('isConnected', () => {
  test.each([
    ['connected', json({ connected: true, host: '10.0.0.1' }), true],
    ['not connected', json({ connected: false }), false],
    ['an empty answer', json(null), false],
    ['a failed check', json({ message: 'down' }, 500, 'Internal Server Error'), false],
    ['no answer at all', () => Promise.reject(new TypeError('Failed to fetch')), false],
  ])('%s', async (_, reply, connected) => {
    answer = reply;
    await expect(isConnected()).resolves.toBe(connected);
  });
});
