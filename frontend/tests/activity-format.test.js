import { describe, expect, test } from 'vitest';
import {
  ACTIONS,
  actionLabel,
  auditQuery,
  auditRowView,
  formatInstant,
  nextPage,
  operatorChoices,
} from '../src/pages/activity-format.js';
import {
  deleteQuestion,
  newOperatorBody,
  operatorRowView,
} from '../src/pages/operators-format.js';

// Every action the server records.
const SERVER_ACTIONS = `sign-in sign-in-failed sign-in-failed-suppressed sign-out setup connect disconnect
  router-profile-create router-profile-delete hotspot-setup hotspot-server-update
  hotspot-admin-create ssid-set profile-create profile-update profile-delete
  vouchers-generate vouchers-delete script-create script-delete script-run scheduler-setup
  terminal-open terminal-close ssh-host-key-pin ssh-host-key-repin router-password-change update-install operator-create
  operator-update operator-delete`.split(/\s+/);

describe('actions', () => {
  test('the filter offers every action the server records, each once, in words', () => {
    expect(ACTIONS.map(([action]) => action).sort()).toEqual([...SERVER_ACTIONS].sort());
    const labels = ACTIONS.map(([, label]) => label);
    expect(new Set(labels).size).toBe(labels.length);
    for (const [action, label] of ACTIONS) {
      expect(label).not.toBe(action);
      expect(actionLabel(action)).toBe(label);
    }
  });

  test('an action unknown here shows as the server names it', () => {
    expect(actionLabel('sales-report')).toBe('sales-report');
    expect(actionLabel(undefined)).toBe('');
    expect(actionLabel('constructor')).toBe('constructor');
  });
});

describe('instants', () => {
  test.each([
    ['2025-03-01T12:04:05Z', 'UTC', '2025-03-01 12:04:05'],
    ['2025-03-01T12:04:05Z', 'Asia/Kolkata', '2025-03-01 17:34:05'],
    ['2025-03-01T00:30:00+02:00', 'UTC', '2025-02-28 22:30:00'],
    ['2025-12-31T23:59:59-05:00', 'Europe/Berlin', '2026-01-01 05:59:59'],
    ['2025-06-01T00:00:00Z', 'America/New_York', '2025-05-31 20:00:00'],
  ])('%s in %s is %s', (value, zone, shown) => {
    expect(formatInstant(value, zone)).toBe(shown);
  });

  test.each([
    ['0001-01-01T00:00:00Z', '—'],
    ['', '—'],
    [null, '—'],
    [42, '—'],
    ['yesterday', 'yesterday'],
  ])('%j is shown as %j', (value, shown) => {
    expect(formatInstant(value, 'UTC')).toBe(shown);
  });
});

describe('audit rows', () => {
  test('an entry as the table shows it', () => {
    const entry = {
      id: 9,
      time: '2025-03-01T12:04:05Z',
      operator: 'alice',
      address: '192.168.88.20',
      action: 'vouchers-generate',
      detail: 'profile default, count 10',
    };
    expect(auditRowView(entry, 'UTC')).toEqual({
      id: 9,
      time: '2025-03-01 12:04:05',
      operator: 'alice',
      address: '192.168.88.20',
      action: 'vouchers-generate',
      label: 'Generated vouchers',
      detail: 'profile default, count 10',
    });
  });

  test('missing members show as dashes or nothing; markup stays text for the caller', () => {
    const view = auditRowView({ id: 3, action: 'sign-in-failed', detail: '<b>x</b>' }, 'UTC');
    expect(view).toMatchObject({
      time: '—',
      operator: '—',
      address: '—',
      label: 'Sign-in failed',
      detail: '<b>x</b>',
    });
  });
});

describe('paging and filters', () => {
  test('the first page asks for the newest entries, with the filters that are set', () => {
    expect(auditQuery({ operator: '', action: '' }, null, 50)).toEqual({ limit: 50 });
    expect(auditQuery({ operator: 'bob', action: 'sign-in' }, null, 50)).toEqual({
      limit: 50,
      operator: 'bob',
      action: 'sign-in',
    });
  });

  test('a later page asks for the entries before the last one shown', () => {
    expect(auditQuery({ operator: 'bob' }, 41, 50)).toEqual({
      limit: 50,
      before: 41,
      operator: 'bob',
    });
    expect(auditQuery({}, 0, 10)).toEqual({ limit: 10, before: 0 });
  });

  test.each([
    ['a full page', [{ id: 50 }, { id: 49 }, { id: 47 }], 3, { before: 47, more: true }],
    ['a short page', [{ id: 5 }, { id: 2 }], 3, { before: 2, more: false }],
    ['no entries', [], 3, { before: null, more: false }],
    ['not a list', null, 3, { before: null, more: false }],
    ['entries without ids', [{}, {}, {}], 3, { before: null, more: false }],
  ])('%s', (_, rows, limit, next) => {
    expect(nextPage(rows, limit)).toEqual(next);
  });

  test('the operator filter offers operators, names seen in the trail and the chosen one', () => {
    const operators = [{ name: 'carol' }, { name: 'alice' }, {}];
    const rows = [{ operator: 'local' }, { operator: 'alice' }, { operator: 'zed-removed' }];
    expect(operatorChoices(operators, rows, 'typed')).toEqual([
      'alice',
      'carol',
      'local',
      'typed',
      'zed-removed',
    ]);
    expect(operatorChoices(null, undefined, '')).toEqual([]);
  });
});

describe('operator rows', () => {
  const alice = {
    id: 1,
    name: 'alice',
    role: 'admin',
    created: '2025-03-01T12:04:05Z',
    disabled: false,
  };
  const bob = { id: 2, name: 'bob', role: 'seller', created: '', disabled: true };

  test('an active admin, seen by herself', () => {
    expect(operatorRowView(alice, { name: 'alice', role: 'admin' }, 'UTC')).toEqual({
      id: 1,
      name: 'alice',
      role: 'admin',
      created: '2025-03-01 12:04:05',
      disabled: false,
      status: 'active',
      you: true,
      otherRole: 'seller',
      roleLabel: 'Make seller',
      toggleLabel: 'Disable',
    });
  });

  test('a disabled seller, seen by someone else', () => {
    expect(operatorRowView(bob, { name: 'alice', role: 'admin' }, 'UTC')).toMatchObject({
      role: 'seller',
      status: 'disabled',
      you: false,
      otherRole: 'admin',
      roleLabel: 'Make admin',
      toggleLabel: 'Enable',
      created: '—',
    });
  });

  test('the local admin owns no row, even one named "local"', () => {
    const local = { name: 'local', role: 'admin', local: true };
    expect(operatorRowView({ ...alice, name: 'local' }, local, 'UTC').you).toBe(false);
    expect(operatorRowView(alice, null, 'UTC').you).toBe(false);
  });

  test('a new operator: name trimmed, password as typed, one of the two roles', () => {
    expect(newOperatorBody({ name: ' carol ', password: ' pass word ', role: 'admin' })).toEqual({
      name: 'carol',
      password: ' pass word ',
      role: 'admin',
    });
    expect(newOperatorBody({ name: 'dan', password: 'x', role: 'root' }).role).toBe('seller');
  });

  test('deleting asks by name', () => {
    expect(deleteQuestion('bob')).toMatch(/^Delete the operator bob\?/);
  });
});
