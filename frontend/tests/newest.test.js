import { expect, test } from 'vitest';
import { newestOnly } from '../src/newest.js';

// Reads resolved by hand, in the order the test chooses.
function reads() {
  const pending = [];
  const read = () => new Promise((resolve, reject) => pending.push({ resolve, reject }));
  return { read, pending };
}

test('an older answer or error arriving late is dropped', async () => {
  const { read, pending } = reads();
  const used = [];
  const load = newestOnly(read, (a) => used.push(a), (e) => used.push('error ' + e.message));

  const first = load();
  const second = load();
  pending[1].resolve('new');
  await second;
  pending[0].resolve('old');
  await first;
  expect(used).toEqual(['new']);

  const third = load();
  const fourth = load();
  pending[3].reject(new Error('down'));
  await fourth;
  pending[2].reject(new Error('stale'));
  await third;
  expect(used).toEqual(['new', 'error down']);
});
