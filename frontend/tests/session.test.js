import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { apiRequest, setStatusHandler } from '../src/api.js';
import { LOGIN, SIGN_IN, currentHash, isConnected, navigate, onSessionLost } from '../src/session.js';
import { installDocument } from './fake-dom.js';

let answer;
beforeEach(() => {
  vi.stubGlobal('location', { hash: '#/vouchers' });
  vi.stubGlobal('fetch', vi.fn(async () => answer()));
});
afterEach(() => {
  setStatusHandler(null);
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

test.each([
  [401, SIGN_IN],
  [503, LOGIN],
  [500, '#/vouchers'],
])('after a lost session (%i) the page is %s', (status, hash) => {
  onSessionLost(status);
  expect(location.hash).toBe(hash);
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

test('the shell sends a 503 from any request to the connect page, a 401 to sign-in', async () => {
  // A document still loading: the shell installs its handler on import and
  // waits for the document before it draws anything.
  installDocument().readyState = 'loading';
  await import('../src/main.js');
  for (const [status, hash] of [
    [503, LOGIN],
    [401, SIGN_IN],
  ]) {
    location.hash = '#/vouchers';
    answer = json({ message: 'gone' }, status);
    await expect(apiRequest('GET', '/api/vouchers')).rejects.toThrow(new Error('gone'));
    expect(location.hash).toBe(hash);
  }
});
