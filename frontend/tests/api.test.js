import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { api, apiRequest, routerLostMessage, setStatusHandler } from '../src/api.js';

let calls;
let answer;
let reported;

beforeEach(() => {
  calls = [];
  reported = [];
  setStatusHandler((status) => reported.push(status));
  vi.stubGlobal('location', { hash: '#/vouchers' });
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url, init) => {
      calls.push({ url, init });
      return answer();
    }),
  );
});

afterEach(() => {
  setStatusHandler(null);
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const respond = (body, status, statusText = '') => () =>
  new Response(body, { status, statusText });

test('sends JSON to the own origin and returns the parsed answer', async () => {
  answer = respond('{"names":["a"]}\n', 200);
  await expect(api.vouchers.bulkDelete(['a', 'b'])).resolves.toEqual({ names: ['a'] });
  expect(calls).toEqual([
    {
      url: '/api/vouchers/bulk',
      init: {
        method: 'DELETE',
        headers: { 'Content-Type': 'application/json' },
        body: '{"names":["a","b"]}',
      },
    },
  ]);
});

test('a request without a body sends none but still the JSON header', async () => {
  answer = respond('{"connected":false}', 200);
  await api.auth.status();
  expect(calls[0].init).toEqual({
    method: 'GET',
    headers: { 'Content-Type': 'application/json' },
  });
});

test('204 gives null', async () => {
  answer = respond(null, 204);
  await expect(apiRequest('DELETE', '/api/vouchers/ABCD2345')).resolves.toBeNull();
});

describe('error answers', () => {
  test.each([
    ['JSON with a message', '{"message":"profile x not found"}', 404, 'Not Found', 'profile x not found'],
    ['not JSON', '<h1>bad gateway</h1>', 502, 'Bad Gateway', 'Bad Gateway'],
    ['not JSON, no status text', 'oops', 500, '', 'Request failed'],
    ['empty body', '', 500, 'Internal Server Error', 'Internal Server Error'],
    ['JSON without message', '{"error":"x"}', 400, 'Bad Request', 'Request failed'],
    ['JSON with an empty message', '{"message":""}', 400, 'Bad Request', 'Request failed'],
    ['JSON that is not an object', 'null', 500, 'Internal Server Error', 'Request failed'],
  ])('%s', async (_, body, status, statusText, message) => {
    answer = respond(body, status, statusText);
    await expect(apiRequest('GET', '/api/profiles')).rejects.toThrow(
      new Error(message),
    );
    expect(location.hash).toBe('#/vouchers');
    expect(reported).toEqual([]);
  });
});

describe('a router that went away', () => {
  const sequence = (...answers) => {
    let i = 0;
    return () => answers[Math.min(i++, answers.length - 1)]();
  };
  test.each([
    // A transport word and no router any more: said in words.
    ['read tcp 1->2: read: EOF', 500, '{"connected":false,"host":""}', true],
    ['failed to create voucher X: write tcp 1->2: write: broken pipe', 500, '{"connected":false}', true],
    ['could not connect to router os: dial tcp: i/o timeout', 502, '{"connected":false}', true],
    // Still connected, another error, or no answer about it: as the server said.
    ['read tcp 1->2: read: EOF', 500, '{"connected":true,"host":"h"}', false],
    ['database is locked', 500, '{"connected":false}', false],
    ['read tcp 1->2: read: EOF', 500, 'not json', false],
  ])('%s (%i, status %s)', async (text, status, statusBody, reworded) => {
    answer = sequence(respond(JSON.stringify({ message: text }), status), respond(statusBody, 200));
    const expected = reworded ? `The connection to the router was lost (${text})` : text;
    await expect(apiRequest('GET', '/api/vouchers')).rejects.toThrow(new Error(expected));
    const asked = calls.filter((c) => c.url === '/api/auth/status').length;
    expect(asked).toBe(/(EOF|broken pipe|i\/o timeout)$/.test(text) ? 1 : 0);
  });
});

describe('answers that end the session', () => {
  test.each([
    [401, 'Unauthorized', '{"message":"sign in first"}', 'sign in first'],
    [503, 'Service Unavailable', '{"message":"no router"}\n', 'no router'],
    [503, 'Service Unavailable', '<h1>busy</h1>', 'Service Unavailable'],
  ])('%i goes to the status handler before the caller; the page stays', async (...row) => {
    const [status, statusText, body, message] = row;
    answer = respond(body, status, statusText);
    const events = [];
    setStatusHandler((s) => events.push('reported ' + s));
    await api.vouchers.list().then(
      () => events.push('resolved'),
      (err) => events.push('rejected: ' + err.message),
    );
    expect(events).toEqual(['reported ' + status, 'rejected: ' + message]);
    expect(location.hash).toBe('#/vouchers');
  });

  test('a handler that throws changes nothing the caller sees', async () => {
    answer = respond('{"message":"not connected to router"}', 503, 'Service Unavailable');
    const failure = new Error('handler broke');
    setStatusHandler(() => {
      throw failure;
    });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(api.vouchers.list()).rejects.toThrow(new Error('not connected to router'));
    expect(logged).toHaveBeenCalledWith(failure);
  });

  test('without a handler a 503 still rejects and nothing else happens', async () => {
    setStatusHandler(null);
    answer = respond('{"message":"not connected to router"}', 503, 'Service Unavailable');
    await expect(api.vouchers.list()).rejects.toThrow(new Error('not connected to router'));
    expect(location.hash).toBe('#/vouchers');
  });

  test('installing a handler replaces the one before and hands it back', async () => {
    const first = vi.fn();
    const second = vi.fn();
    setStatusHandler(first);
    expect(setStatusHandler(second)).toBe(first);
    answer = respond('', 401, 'Unauthorized');
    await expect(apiRequest('GET', '/api/vouchers')).rejects.toThrow(new Error('Unauthorized'));
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith(401);
  });
});

describe('sign-in, operators and the activity trail', () => {
  test.each([
    [() => api.session.get(), 'GET', '/api/session', undefined],
    [() => api.session.signIn('bob', ' p w '), 'POST', '/api/session', '{"name":"bob","password":" p w "}'],
    [() => api.session.signOut(), 'DELETE', '/api/session', undefined],
    [() => api.setup.status(), 'GET', '/api/setup', undefined],
    [
      () => api.setup.create({ token: 't', name: 'a', password: 'p' }),
      'POST',
      '/api/setup',
      '{"token":"t","name":"a","password":"p"}',
    ],
    [() => api.operators.list(), 'GET', '/api/operators', undefined],
    [() => api.operators.update(7, { disabled: true }), 'PUT', '/api/operators/7', '{"disabled":true}'],
    [() => api.operators.delete(7), 'DELETE', '/api/operators/7', undefined],
    [() => api.audit.list(), 'GET', '/api/audit', undefined],
    [() => api.audit.list({ limit: 50 }), 'GET', '/api/audit?limit=50', undefined],
    [
      () => api.audit.list({ limit: 50, before: 0, operator: 'a&b c', action: '', extra: null }),
      'GET',
      '/api/audit?limit=50&before=0&operator=a%26b%20c',
      undefined,
    ],
  ])('%#: %s %s', async (call, method, url, body) => {
    answer = respond('{}', 200);
    await call();
    expect(calls).toHaveLength(1);
    expect(calls[0].url).toBe(url);
    expect(calls[0].init.method).toBe(method);
    expect(calls[0].init.body).toBe(body);
  });

  test('a refusal carries its status; Retry-After only when sent', async () => {
    answer = respond('{"message":"forbidden"}', 403, 'Forbidden');
    const err = await api.operators.list().catch((e) => e);
    expect([err.message, err.status, err.retryAfter]).toEqual(['forbidden', 403, null]);
    expect(reported).toEqual([]);
  });

  test('a refusal carries the whole answer beside its message', async () => {
    const body = '{"message":"changed","tls_fingerprint":"SHA256:x","tls_subject":"CN=r"}';
    answer = respond(body, 409, 'Conflict');
    const err = await api.auth.connect({ profile_id: 1 }).catch((e) => e);
    expect([err.message, err.status]).toEqual(['changed', 409]);
    expect(err.data).toEqual(JSON.parse(body));
    expect(err).toEqual(new Error('changed'));
    answer = respond('not json', 502, 'Bad Gateway');
    const plain = await api.auth.connect({ profile_id: 1 }).catch((e) => e);
    expect([plain.message, plain.data]).toEqual(['Bad Gateway', null]);
  });
});

describe('currency and sales', () => {
  test.each([
    [() => api.settings.getCurrency(), 'GET', '/api/settings/currency', undefined],
    [
      () => api.settings.setCurrency({ code: 'USD', symbol: '$', decimals: 2 }),
      'PUT',
      '/api/settings/currency',
      '{"code":"USD","symbol":"$","decimals":2}',
    ],
    [
      () => api.sales.report({ from: '2026-12-01', to: '2026-12-31', group: 'profile' }),
      'GET',
      '/api/sales?from=2026-12-01&to=2026-12-31&group=profile',
      undefined,
    ],
    [
      () => api.sales.rows({ from: '2026-12-01', to: '2026-12-07' }),
      'GET',
      '/api/sales/rows?from=2026-12-01&to=2026-12-07',
      undefined,
    ],
  ])('%#: %s %s', async (call, method, url, body) => {
    answer = respond('{}', 200);
    await call();
    expect(calls).toHaveLength(1);
    expect(calls[0].url).toBe(url);
    expect(calls[0].init.method).toBe(method);
    expect(calls[0].init.body).toBe(body);
  });
});

describe('on a page of a site', () => {
  // Every call the pages make, and where it goes from `#/sites/3/...`: the
  // router's calls to the site, the server's own unchanged.
  test.each([
    [() => api.vouchers.list(), 'GET /api/sites/3/vouchers'],
    [() => api.vouchers.generate({ count: 1 }), 'POST /api/sites/3/vouchers/generate'],
    [() => api.vouchers.delete('AB CD'), 'DELETE /api/sites/3/vouchers/AB%20CD'],
    [() => api.vouchers.bulkDelete(['a']), 'DELETE /api/sites/3/vouchers/bulk'],
    [() => api.profiles.update('1 day', {}), 'PUT /api/sites/3/profiles/1%20day'],
    [() => api.scripts.getScheduler(), 'GET /api/sites/3/scripts/scheduler'],
    [() => api.router.fix({}), 'POST /api/sites/3/router/check/fix'],
    [() => api.hotspot.getAdmin('admin'), 'GET /api/sites/3/hotspot/admin?name=admin'],
    [() => api.hotspot.active(), 'GET /api/sites/3/hotspot/active'],
    [() => api.interfaces.list(), 'GET /api/sites/3/interfaces'],
    [() => api.settings.changePassword({}), 'POST /api/sites/3/settings/password'],
    [() => api.sites.list(), 'GET /api/sites'],
    [() => api.sites.get(4), 'GET /api/sites/4'],
    [() => api.sales.report({ group: 'site', site: 4 }), 'GET /api/sales?group=site&site=4'],
    [() => api.sales.rows({ site: '' }), 'GET /api/sales/rows'],
    [() => api.settings.getCurrency(), 'GET /api/settings/currency'],
    [() => api.settings.getPrint(), 'GET /api/settings/print'],
    [() => api.operators.update(7, { sites: [3] }), 'PUT /api/operators/7'],
    [() => api.audit.list(), 'GET /api/audit'],
    [() => api.routerProfiles.list(), 'GET /api/router-profiles'],
    [() => api.auth.status(), 'GET /api/auth/status'],
    [() => api.update.getVersion(), 'GET /api/version'],
    [() => api.session.get(), 'GET /api/session'],
  ])('%#: %s', async (call, request) => {
    location.hash = '#/sites/3/vouchers';
    answer = respond('{}', 200);
    await call();
    expect(calls.map((c) => c.init.method + ' ' + c.url)).toEqual([request]);
  });

  test('the same call follows the page it is made on', async () => {
    answer = respond('[]', 200);
    for (const hash of ['#/sites/3/vouchers', '#/sites/4/vouchers', '#/vouchers']) {
      location.hash = hash;
      await api.vouchers.list();
    }
    expect(calls.map((c) => c.url)).toEqual([
      '/api/sites/3/vouchers',
      '/api/sites/4/vouchers',
      '/api/vouchers',
    ]);
  });

  test.each([
    ['{"state":"not connected"}', true],
    ['{"state":"connected"}', false],
  ])('a dropped router is told by the site (%s)', async (site, reworded) => {
    location.hash = '#/sites/3/vouchers';
    const answers = [respond('{"message":"read tcp: EOF"}', 500), respond(site, 200)];
    answer = () => answers.shift()();
    const err = await api.vouchers.list().catch((e) => e);
    expect(calls.map((c) => c.url)).toEqual(['/api/sites/3/vouchers', '/api/sites/3']);
    expect(err.message).toBe(reworded ? routerLostMessage('read tcp: EOF') : 'read tcp: EOF');
  });
});
