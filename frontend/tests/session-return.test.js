// Signing in and out as the shell sees it: who is signed in, and the page the
// browser comes back to after a 401 sent it to the sign-in page.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

let calls;
let answers;
let stored;

function fakeStorage() {
  return {
    getItem: (key) => (stored.has(key) ? stored.get(key) : null),
    setItem: (key, value) => stored.set(key, String(value)),
    removeItem: (key) => stored.delete(key),
  };
}

// A fresh copy of the modules, as after loading the page again; the tab's
// storage stays.
async function freshSession() {
  vi.resetModules();
  const api = await import('../src/api.js');
  const session = await import('../src/session.js');
  api.setStatusHandler(session.onSessionLost);
  return { ...session, api };
}

const reply = (status, body, headers = {}) => () =>
  new Response(body === undefined ? null : JSON.stringify(body), { status, headers });

beforeEach(() => {
  calls = [];
  answers = {};
  stored = new Map();
  vi.stubGlobal('location', { hash: '#/vouchers' });
  vi.stubGlobal('window', { sessionStorage: fakeStorage() });
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url, init) => {
      calls.push(init.method + ' ' + url);
      const answer = answers[init.method + ' ' + url];
      return answer ? answer() : new Response('{"message":"sign-in required"}', { status: 401 });
    }),
  );
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe('a 401 and signing in again', () => {
  test('returns to the page the 401 came from, signed in as the answer says', async () => {
    const s = await freshSession();
    await expect(s.api.api.vouchers.list()).rejects.toThrow('sign-in required');
    expect(location.hash).toBe(s.SIGN_IN);
    expect(s.currentOperator()).toBeNull();

    location.hash = s.SIGN_IN;
    s.signedIn({ name: 'bob', role: 'seller' });
    expect(location.hash).toBe('#/vouchers');
    expect(s.currentOperator()).toEqual({ name: 'bob', role: 'seller' });
  });

  test('the page to return to survives reloading the sign-in page, and is used once', async () => {
    location.hash = '#/settings';
    const first = await freshSession();
    first.onSessionLost(401);
    expect(location.hash).toBe(first.SIGN_IN);

    const reloaded = await freshSession();
    expect(reloaded.takeReturn()).toBe('#/settings');
    expect(reloaded.takeReturn()).toBe(reloaded.HOME);
    expect(stored.size).toBe(0);
  });

  test('a refused sign-in on the sign-in page leaves the page and what it returns to', async () => {
    const s = await freshSession();
    s.onSessionLost(401);
    location.hash = s.SIGN_IN;
    answers['POST /api/session'] = reply(401, { message: 'invalid name or password' });
    const err = await s.api.api.session.signIn('bob', 'wrong').catch((e) => e);
    expect(err.message).toBe('invalid name or password');
    expect(err.status).toBe(401);
    expect(location.hash).toBe(s.SIGN_IN);
    expect(s.takeReturn()).toBe('#/vouchers');
  });

  test('the setup page is left alone by a 401 as well', async () => {
    const s = await freshSession();
    location.hash = '#/setup/tok3n';
    s.onSessionLost(401);
    expect(location.hash).toBe('#/setup/tok3n');
    expect(s.takeReturn()).toBe(s.HOME);
  });

  test.each([
    ['one site', reply(200, [{ id: 3 }]), '#/dashboard'],
    ['two sites', reply(200, [{ id: 3 }, { id: 4 }]), '#/sites'],
    ['no answer about the sites', reply(500, { message: 'database is locked' }), '#/dashboard'],
  ])('a 401 on the connect page starts again at the start: %s', async (_, sites, start) => {
    const s = await freshSession();
    location.hash = s.LOGIN;
    s.onSessionLost(401);
    expect(location.hash).toBe(s.SIGN_IN);
    answers['GET /api/sites'] = sites;
    await s.signedIn({ name: 'alice', role: 'admin' });
    expect(location.hash).toBe(start);
  });

  test('a move made while the sites are asked for wins over the start', async () => {
    const s = await freshSession();
    location.hash = s.SIGN_IN;
    let release;
    answers['GET /api/sites'] = () =>
      new Promise((resolve) => {
        release = () => resolve(reply(200, [{ id: 3 }, { id: 4 }])());
      });
    const going = s.signedIn({ name: 'alice', role: 'admin' });
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    location.hash = '#/sites/3/vouchers';
    release();
    await going;
    expect(location.hash).toBe('#/sites/3/vouchers');
  });

  test('the first admin goes to the dashboard whatever was asked for before', async () => {
    const s = await freshSession();
    s.onSessionLost(401);
    s.signedIn({ name: 'alice', role: 'admin' }, s.HOME);
    expect(location.hash).toBe(s.HOME);
    expect(s.takeReturn()).toBe(s.HOME);
  });

  test('without storage the tab still comes back', async () => {
    vi.stubGlobal('window', {
      get sessionStorage() {
        throw new Error('SecurityError');
      },
    });
    const s = await freshSession();
    location.hash = '#/profiles';
    s.onSessionLost(401);
    s.signedIn({ name: 'bob', role: 'seller' });
    expect(location.hash).toBe('#/profiles');
  });

  test('a 503 still goes to the connect page and remembers nothing', async () => {
    const s = await freshSession();
    s.onSessionLost(503);
    expect(location.hash).toBe(s.LOGIN);
    expect(s.takeReturn()).toBe(s.HOME);
  });
});

describe('who is signed in', () => {
  test('is asked once for callers that ask together', async () => {
    answers['GET /api/session'] = reply(200, { name: 'alice', role: 'admin' });
    const s = await freshSession();
    const [a, b] = await Promise.all([s.loadOperator(), s.loadOperator()]);
    expect(a).toEqual({ name: 'alice', role: 'admin' });
    expect(b).toBe(a);
    expect(calls).toEqual(['GET /api/session']);
    expect(s.currentOperator()).toBe(a);
  });

  test('the local admin is known as such', async () => {
    answers['GET /api/session'] = reply(200, { name: 'local', role: 'admin', local: true });
    const s = await freshSession();
    expect(await s.loadOperator()).toEqual({ name: 'local', role: 'admin', local: true });
  });

  test('nobody: null, and the browser goes to sign in, to come back', async () => {
    location.hash = '#/scripts';
    const s = await freshSession();
    expect(await s.loadOperator()).toBeNull();
    expect(location.hash).toBe(s.SIGN_IN);
    expect(s.takeReturn()).toBe('#/scripts');
  });

  test('signing out ends the session, forgets the operator and the return, shows sign-in', async () => {
    answers['GET /api/session'] = reply(200, { name: 'bob', role: 'seller' });
    answers['DELETE /api/session'] = reply(204);
    const s = await freshSession();
    await s.loadOperator();
    s.rememberReturn('#/vouchers');
    await s.signOut();
    expect(calls).toEqual(['GET /api/session', 'DELETE /api/session']);
    expect(s.currentOperator()).toBeNull();
    expect(location.hash).toBe(s.SIGN_IN);
    expect(s.takeReturn()).toBe(s.HOME);
  });

  test('a sign-out the server refuses keeps everything as it was', async () => {
    answers['GET /api/session'] = reply(200, { name: 'bob', role: 'seller' });
    answers['DELETE /api/session'] = reply(500, { message: 'database is locked' });
    const s = await freshSession();
    await s.loadOperator();
    await expect(s.signOut()).rejects.toThrow('database is locked');
    expect(s.currentOperator()).toEqual({ name: 'bob', role: 'seller' });
    expect(location.hash).toBe('#/vouchers');
  });
});

test('a throttled answer carries its status and Retry-After to the caller', async () => {
  answers['POST /api/session'] = reply(
    429,
    { message: 'too many failed sign-ins, try again later' },
    { 'Retry-After': '120' },
  );
  const s = await freshSession();
  location.hash = s.SIGN_IN;
  const err = await s.api.api.session.signIn('bob', 'x').catch((e) => e);
  expect(err).toEqual(new Error('too many failed sign-ins, try again later'));
  expect([err.status, err.retryAfter]).toEqual([429, '120']);
});
