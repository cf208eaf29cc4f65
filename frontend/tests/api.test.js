import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { api, apiRequest } from '../src/api.js';

let calls;
let answer;

beforeEach(() => {
  calls = [];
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
  vi.unstubAllGlobals();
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
  });

  test('503 moves to the connect page and still rejects', async () => {
    answer = respond('{"message":"not connected to router"}\n', 503, 'Service Unavailable');
    await expect(api.vouchers.list()).rejects.toThrow(new Error('not connected to router'));
    expect(location.hash).toBe('#/login');
  });
});
