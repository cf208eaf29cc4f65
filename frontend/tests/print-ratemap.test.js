import { beforeEach, expect, test, vi } from 'vitest';

const list = vi.fn();
vi.mock('../src/api.js', () => ({ api: { profiles: { list: () => list() } } }));
const { loadRateMap } = await import('../src/print/voucher-print.js');

beforeEach(() => {
  list.mockReset();
});

test('maps each profile name to its rate limit', async () => {
  list.mockResolvedValue([
    { id: '*1', name: 'default', rate_limit: '' },
    { id: '*2', name: 'fast', rate_limit: '2M/5M' },
  ]);
  expect([...(await loadRateMap())]).toEqual([
    ['default', ''],
    ['fast', '2M/5M'],
  ]);
});

test('a failed profile list gives an empty map instead of an error', async () => {
  list.mockImplementation(async () => {
    throw new Error('not connected to router');
  });
  const map = await loadRateMap();
  expect(map).toBeInstanceOf(Map);
  expect(map.size).toBe(0);
});
