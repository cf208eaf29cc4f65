import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { apiRequest, setStatusHandler } from '../src/api.js';
import {
  LOGIN,
  SIGN_IN,
  connectionStatus,
  currentHash,
  navigate,
  onSessionLost,
} from '../src/session.js';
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

describe('connectionStatus', () => {
  const site = { connected: true, host: '10.0.0.1', site_id: 3, site_name: 'Café' };
  test.each([
    ['connected to a site', json(site), site],
    ['not connected', json({ connected: false }), { connected: false }],
    ['an empty answer', json(null), null],
    ['a failed check', json({ message: 'down' }, 500, 'Internal Server Error'), null],
    ['no answer at all', () => Promise.reject(new TypeError('Failed to fetch')), null],
  ])('%s', async (_, reply, status) => {
    answer = reply;
    await expect(connectionStatus()).resolves.toEqual(status);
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
