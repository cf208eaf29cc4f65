import { describe, expect, test } from 'vitest';
import { badgeView, countOf, schedulerView, serverRows } from '../src/pages/dashboard-format.js';

describe('badgeView', () => {
  test.each([
    [{ connected: true, host: '10.1.1.1' }, { text: '● 10.1.1.1', connected: true }],
    [{ connected: false, host: '' }, { text: '○ disconnected', connected: false }],
    [{ connected: 'yes', host: 'x' }, { text: '○ disconnected', connected: false }],
    [null, { text: '○ disconnected', connected: false }],
  ])('%j', (status, expected) => {
    expect(badgeView(status)).toEqual(expected);
  });
});

test.each([
  [[], '0'],
  [[{}, {}, {}], '3'],
  [null, null],
  [{ length: 4 }, null],
])('countOf(%j) is %j', (list, expected) => {
  expect(countOf(list)).toBe(expected);
});

test.each([
  [{ exists: true }, 'active', true],
  [{ exists: false }, 'not set', false],
  [{}, 'not set', false],
  [null, 'not set', false],
])('scheduler %j reads %s', (answer, text, active) => {
  expect(schedulerView(answer)).toEqual({ text, active });
});

describe('serverRows', () => {
  test.each([[{}], [{ name: '' }], [null]])('%j means no hotspot server', (server) => {
    expect(serverRows(server)).toBeNull();
  });

  test('shows the four settings in order, a dash for an empty one', () => {
    const server = {
      '.id': '*1',
      name: 'hotspot1',
      interface: 'ether2',
      'address-pool': '',
      profile: 'hsprof1',
    };
    expect(serverRows(server)).toEqual([
      ['name: ', 'hotspot1'],
      ['interface: ', 'ether2'],
      ['pool: ', '—'],
      ['profile: ', 'hsprof1'],
    ]);
  });
});
