import { describe, expect, test } from 'vitest';
import {
  parseSiteHash,
  siteHash,
  siteId,
  sitePath,
  siteSocketPath,
} from '../src/site-address.js';

describe('reading a site address', () => {
  test.each([
    ['#/sites/3/vouchers', { site: 3, page: '#/vouchers' }],
    ['#/sites/12/dashboard', { site: 12, page: '#/dashboard' }],
    // A site without a page is its dashboard.
    ['#/sites/3', { site: 3, page: '#/dashboard' }],
    ['#/sites/3/', { site: 3, page: '#/dashboard' }],
    // The page is passed on as written; whether it exists is the router's.
    ['#/sites/3/nowhere/x', { site: 3, page: '#/nowhere/x' }],
    // No site, or no well-formed one.
    ['#/sites', null],
    ['#/sites/', null],
    ['#/sites/0/vouchers', null],
    ['#/sites/03/vouchers', null],
    ['#/sites/-3/vouchers', null],
    ['#/sites/3x/vouchers', null],
    ['#/sites/1e3/vouchers', null],
    ['#/sites/99999999999999999/vouchers', null],
    ['#/vouchers', null],
    ['#/site/3/vouchers', null],
    ['', null],
    [undefined, null],
  ])('%j', (hash, parsed) => {
    expect(parseSiteHash(hash)).toEqual(parsed);
  });
});

describe('writing addresses and paths on a site', () => {
  // [site, page, its address, /api/vouchers there, /ws/terminal there]
  test.each([
    [3, '#/vouchers', '#/sites/3/vouchers', '/api/sites/3/vouchers', '/ws/terminal?site=3'],
    ['7', '#/dashboard', '#/sites/7/dashboard', '/api/sites/7/vouchers', '/ws/terminal?site=7'],
    [null, '#/vouchers', '#/vouchers', '/api/vouchers', '/ws/terminal'],
    [undefined, '#/sales', '#/sales', '/api/vouchers', '/ws/terminal'],
    [0, '#/vouchers', '#/vouchers', '/api/vouchers', '/ws/terminal'],
    ['3/../4', '#/vouchers', '#/vouchers', '/api/vouchers', '/ws/terminal'],
  ])('site %j', (site, page, address, path, socket) => {
    expect(siteHash(site, page)).toBe(address);
    expect(sitePath('/api/vouchers', site)).toBe(path);
    expect(siteSocketPath('/ws/terminal', site)).toBe(socket);
  });

  test('a query stays with its path, and a socket query gains the site', () => {
    expect(sitePath('/api/hotspot/admin?name=a', 3)).toBe('/api/sites/3/hotspot/admin?name=a');
    expect(siteSocketPath('/ws/terminal?cols=80', 3)).toBe('/ws/terminal?cols=80&site=3');
  });

  test('an address read back gives the site and page it was written from', () => {
    for (const page of ['#/dashboard', '#/vouchers', '#/settings']) {
      expect(parseSiteHash(siteHash(42, page))).toEqual({ site: 42, page });
    }
  });

  test.each([
    [3, 3],
    ['3', 3],
    [' 3', null],
    [3.5, null],
    [Number.MAX_SAFE_INTEGER + 1, null],
    ['', null],
    [null, null],
  ])('the id %j reads as %j', (value, id) => {
    expect(siteId(value)).toBe(id);
  });
});
