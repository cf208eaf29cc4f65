import { describe, expect, test } from 'vitest';
import {
  ADMIN,
  HOME,
  LOGIN,
  SELLER,
  SETUP,
  SIGN_IN,
  isOpenRoute,
  navItemsFor,
  operatorBadge,
  pageAllowed,
  returnTarget,
  routeOf,
  settingsTabsFor,
  setupToken,
  worthReturningTo,
} from '../src/access.js';
import { NAV_ITEMS } from '../src/nav.js';

const labels = (items) => items.map((item) => item.label);

describe('navigation by role', () => {
  test('an admin sees every page', () => {
    expect(labels(navItemsFor(NAV_ITEMS, ADMIN))).toEqual([
      'Dashboard',
      'Hotspot',
      'Profiles',
      'Vouchers',
      'Sales',
      'Scripts',
      'Settings',
    ]);
  });

  test('a seller sees the pages of selling, not hotspot set-up nor scripts and terminal', () => {
    expect(labels(navItemsFor(NAV_ITEMS, SELLER))).toEqual([
      'Dashboard',
      'Profiles',
      'Vouchers',
      'Sales',
      'Settings',
    ]);
  });

  test.each([[undefined], [null], ['owner'], ['']])('an unknown role (%j) sees nothing', (role) => {
    expect(navItemsFor(NAV_ITEMS, role)).toEqual([]);
  });

  test.each([
    ['#/hotspot', ADMIN, true],
    ['#/hotspot', SELLER, false],
    ['#/scripts', SELLER, false],
    ['#/vouchers', SELLER, true],
    ['#/sales', SELLER, true],
    ['#/sales', ADMIN, true],
    ['#/settings', SELLER, true],
    [LOGIN, SELLER, true],
    [HOME, SELLER, true],
    ['#/nowhere', SELLER, true],
    ['#/sites', SELLER, true],
  ])('%s for %s: %s', (hash, role, allowed) => {
    expect(pageAllowed(hash, role)).toBe(allowed);
  });

  test('settings tabs: everything for an admin, the updates for a seller', () => {
    expect(settingsTabsFor(ADMIN)).toEqual([
      'password',
      'updates',
      'currency',
      'print',
      'operators',
      'activity',
    ]);
    expect(settingsTabsFor(SELLER)).toEqual(['updates']);
    expect(settingsTabsFor('constructor')).toEqual([]);
  });
});

describe('routes that need nobody signed in', () => {
  test.each([
    [SIGN_IN, SIGN_IN, true, ''],
    ['#/setup/abc123', SETUP, true, 'abc123'],
    ['#/setup/a%2Fb%20c', SETUP, true, 'a/b c'],
    ['#/setup/%E0%A4%A', SETUP, true, '%E0%A4%A'],
    ['#/setup/', '#/setup/', false, ''],
    ['#/setup', '#/setup', false, ''],
    [LOGIN, LOGIN, false, ''],
    ['#/vouchers', '#/vouchers', false, ''],
    ['#/sign-in/x', '#/sign-in/x', false, ''],
    // A page on a site is drawn by the page's route; the sites page and the
    // connect page are no pages of a site.
    ['#/sites/3/vouchers', '#/vouchers', false, ''],
    ['#/sites/3', HOME, false, ''],
    ['#/sites', '#/sites', false, ''],
    ['#/sites/3/login', '#/sites/3/login', false, ''],
    ['#/sites/3/sites', '#/sites/3/sites', false, ''],
    ['#/sites/3/nowhere', '#/sites/3/nowhere', false, ''],
    ['#/sites/x/vouchers', '#/sites/x/vouchers', false, ''],
  ])('%s is drawn by %s (open: %s, token %j)', (hash, route, open, token) => {
    expect(routeOf(hash)).toBe(route);
    expect(isOpenRoute(hash)).toBe(open);
    expect(setupToken(hash)).toBe(token);
  });
});

describe('coming back after signing in', () => {
  test.each([
    ['#/vouchers', '#/vouchers'],
    ['#/settings', '#/settings'],
    ['#/hotspot', '#/hotspot'],
    [HOME, HOME],
    ['#/sites', '#/sites'],
    ['#/sites/3/vouchers', '#/sites/3/vouchers'],
    // Nothing remembered, the connect page, the open pages and made-up
    // hashes all start at the dashboard.
    [null, HOME],
    [undefined, HOME],
    [LOGIN, HOME],
    [SIGN_IN, HOME],
    ['#/setup/abc', HOME],
    ['#/nowhere', HOME],
    ['#/sites/3/nowhere', HOME],
    ['#/constructor', HOME],
    ['javascript:alert(1)', HOME],
  ])('left at %j, returns to %s', (saved, target) => {
    expect(returnTarget(saved)).toBe(target);
    expect(worthReturningTo(saved)).toBe(target === saved);
  });
});

describe('the operator shown in the bars', () => {
  test.each([
    [{ name: 'alice', role: 'admin' }, { name: 'alice', role: ADMIN, canSignOut: true }],
    [{ name: 'bob', role: 'seller' }, { name: 'bob', role: SELLER, canSignOut: true }],
    [
      { name: 'local', role: 'admin', local: true },
      { name: 'local', role: ADMIN, canSignOut: false },
    ],
    // A role the UI does not know gets the least it has.
    [{ name: 'eve', role: 'root' }, { name: 'eve', role: SELLER, canSignOut: true }],
    [null, null],
  ])('%j', (operator, badge) => {
    expect(operatorBadge(operator)).toEqual(badge);
  });
});
