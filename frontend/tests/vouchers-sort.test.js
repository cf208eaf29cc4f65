import { describe, expect, test } from 'vitest';
import { orderByRank, rankNumbers, rankTexts } from '../src/pages/vouchers-sort.js';

// The values in the order the ranks give, so that a case reads as what the
// table would show top to bottom; positions tell equal values apart.
const RANK = { numbers: rankNumbers, texts: rankTexts };
const sortedBy = (kind, values, direction) =>
  Array.from(orderByRank(RANK[kind](values), direction), (i) => `${i}:${values[i]}`);

describe('column orders', () => {
  test.each([
    // numbers as numbers, not as texts: 9 before 10, negatives first
    ['numbers', [10, 9, -1, 100, 0.5], 'asc', ['2:-1', '4:0.5', '1:9', '0:10', '3:100']],
    ['numbers', [10, 9, -1, 100, 0.5], 'desc', ['3:100', '0:10', '1:9', '4:0.5', '2:-1']],
    // empty values count as 0; numbers written as text read as numbers
    ['numbers', [5, null, '', undefined, 'x', '12', 0], 'asc',
      ['1:null', '2:', '3:undefined', '4:x', '6:0', '0:5', '5:12']],
    // ties keep the list's order in both directions
    ['numbers', [2, 1, 2, 1, 2], 'asc', ['1:1', '3:1', '0:2', '2:2', '4:2']],
    ['numbers', [2, 1, 2, 1, 2], 'desc', ['0:2', '2:2', '4:2', '1:1', '3:1']],
    // texts by code units: digits before letters, a prefix before longer texts
    ['texts', ['b', 'ab', 'a', '9z', 'a'], 'asc', ['3:9z', '2:a', '4:a', '1:ab', '0:b']],
    ['texts', ['b', 'ab', 'a', '9z', 'a'], 'desc', ['0:b', '1:ab', '2:a', '4:a', '3:9z']],
    // upper case sorts before lower case as given; the table passes texts
    // lower-cased, so that case ties and the list's order decides
    ['texts', ['b', 'B', 'a', 'A'], 'asc', ['3:A', '1:B', '2:a', '0:b']],
    ['texts', ['b', 'B', 'a', 'A'].map((t) => t.toLowerCase()), 'asc', ['2:a', '3:a', '0:b', '1:b']],
    ['texts', ['b', 'B', 'a', 'A'].map((t) => t.toLowerCase()), 'desc', ['0:b', '1:b', '2:a', '3:a']],
    // texts that share their first characters, and letters beyond ASCII
    ['texts', ['batch-10', 'batch-2', 'bat', 'ba', 'batch-10'], 'asc',
      ['3:ba', '2:bat', '0:batch-10', '4:batch-10', '1:batch-2']],
    ['texts', ['é', 'z', 'e', 'éa'], 'desc', ['3:éa', '0:é', '1:z', '2:e']],
    // a missing text is the empty one, first
    ['texts', ['x', null, '', undefined], 'asc', ['1:null', '2:', '3:undefined', '0:x']],
    ['numbers', [], 'asc', []],
    ['texts', [], 'desc', []],
  ])('%s %j %s', (kind, values, direction, expected) => {
    expect(sortedBy(kind, values, direction)).toEqual(expected);
  });

  test('ranks are dense and shared by equal values', () => {
    expect(rankNumbers([7, 3, 7, 3, 5])).toEqual({ ranks: Uint32Array.from([2, 0, 2, 0, 1]), count: 3 });
    expect(rankTexts(['b', 'a', 'b'])).toEqual({ ranks: Uint32Array.from([1, 0, 1]), count: 2 });
  });

  test('many values with many ties: the order a comparison sort with a position tie-break gives', () => {
    let seed = 7;
    const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    const numbers = Array.from({ length: 2000 }, () => Math.floor(random() * 200) * 1024);
    const texts = numbers.map((n) => (n % 7 ? 'p' + (n % 150) : ''));
    for (const [rank, values] of [[rankNumbers, numbers], [rankTexts, texts]]) {
      for (const direction of ['asc', 'desc']) {
        const sign = direction === 'desc' ? -1 : 1;
        const expected = values
          .map((_, i) => i)
          .sort((a, b) => (values[a] < values[b] ? -sign : values[a] > values[b] ? sign : a - b));
        expect(Array.from(orderByRank(rank(values), direction))).toEqual(expected);
      }
    }
  });
});
