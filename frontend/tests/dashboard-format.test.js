import { describe, expect, test } from 'vitest';
import {
  badgeView,
  checkFacts,
  countOf,
  findingsView,
  schedulerView,
  serverRows,
} from '../src/pages/dashboard-format.js';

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

describe('router check', () => {
  const report = (findings, zone = 'Europe/Berlin') => ({
    findings,
    local: { time: '2026-12-17 10:44:50', time_zone_name: zone, utc_offset: '+01:00' },
    router: {
      version: '7.16 (stable)',
      time: '2026-12-17 04:44:50',
      time_zone_name: 'America/New_York',
      utc_offset: '-05:00',
    },
  });

  test.each([[null], [{}], [{ findings: 'none' }]])('%j is no report', (answer) => {
    expect(findingsView(answer)).toBeNull();
  });

  test('findings keep their order, with a capital and the fix they name', () => {
    const view = findingsView(
      report([
        { level: 'error', code: 'utc-offset-mismatch', message: 'the offsets differ', fix: 'set-router-zone' },
        { level: 'warning', code: 'expiry-script-differs', message: 'edited', fix: 'install-expiry' },
        { level: 'warning', code: 'ntp-disabled', message: 'ntp off' },
        { level: 'odd', code: 'x', message: '', fix: 'reboot' },
      ]),
    );
    expect(view.map((f) => [f.level, f.message, f.fix?.body ?? null])).toEqual([
      ['error', 'The offsets differ', { fix: 'set-router-zone', time_zone_name: 'Europe/Berlin' }],
      ['warning', 'Edited', { fix: 'install-expiry' }],
      ['warning', 'Ntp off', null],
      ['warning', '', null],
    ]);
    expect(view[0].fix.label).toBe('Set router zone to Europe/Berlin');
  });

  test('no zone fix when this machine has no zone name', () => {
    const [finding] = findingsView(
      report([{ level: 'error', message: 'm', fix: 'set-router-zone' }], ''),
    );
    expect(finding.fix).toBeNull();
  });

  test('the facts line', () => {
    expect(checkFacts(report([]))).toBe(
      'RouterOS 7.16 (stable) · router 04:44 America/New_York (-05:00) · here 10:44 Europe/Berlin (+01:00)',
    );
  });
});
