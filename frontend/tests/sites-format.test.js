import { describe, expect, test } from 'vitest';
import { siteBadgeView } from '../src/pages/dashboard-format.js';
import { newOperatorBody, sitePickerMarkup } from '../src/pages/operators-format.js';
import { tableRows } from '../src/pages/sales-format.js';
import {
  bindingText,
  siteCardView,
  siteChoices,
  tickedSites,
} from '../src/pages/sites-format.js';

const KES = { code: 'KES', symbol: 'KSh', decimals: 2 };

const cafe = {
  id: 3,
  name: 'Café',
  host: '127.0.0.2',
  port: 8728,
  tls: false,
  state: 'connected',
  error: '',
  vouchers: 50,
  online: 2,
  sales_today: { count: 5, value: 250000 },
  check: 'warning',
  updated_at: '2026-12-17T21:00:00Z',
};

describe('a site card', () => {
  test.each([
    [
      'connected, with figures and sales in the currency',
      cafe,
      {
        id: 3,
        name: 'Café',
        address: '127.0.0.2:8728',
        state: { text: 'connected', className: 'connected', on: true, error: '' },
        vouchers: '50',
        online: '2',
        sales: '5 sold · KSh 2,500.00',
        check: { text: 'warning', level: 'warning' },
        asOf: '',
        href: '#/sites/3/dashboard',
      },
    ],
    [
      'not answering: the last figures, and when they were read',
      { ...cafe, state: 'not answering', tls: true, port: 8729, check: 'ok' },
      {
        address: '127.0.0.2:8729 (TLS)',
        state: { text: 'not answering', className: 'not-answering', on: false, error: '' },
        vouchers: '50',
        check: { text: 'ok', level: 'ok' },
        asOf: 'Figures from 2026-12-17 21:00:00',
      },
    ],
    [
      'not connected, figures unknown, with the error',
      {
        ...cafe,
        state: 'not connected',
        error: 'connection failed: dial tcp: i/o timeout',
        vouchers: null,
        online: null,
        sales_today: { count: 0, value: 0 },
        check: null,
        updated_at: '',
      },
      {
        state: {
          text: 'not connected',
          className: 'not-connected',
          on: false,
          error: 'connection failed: dial tcp: i/o timeout',
        },
        vouchers: '—',
        online: '—',
        sales: '0 sold · KSh 0.00',
        check: { text: '—', level: 'unknown' },
        asOf: '',
      },
    ],
    [
      'a made-up state, no name, a malformed id',
      { id: '3/..', name: '  ', state: 'exploded', sales_today: null },
      {
        id: null,
        name: 'Site 3/..',
        state: { text: 'not connected', className: 'not-connected', on: false, error: '' },
        sales: '0 sold · KSh 0.00',
        href: null,
      },
    ],
  ])('%s', (_, entry, expected) => {
    expect(siteCardView(entry, KES, 'UTC')).toMatchObject(expected);
  });
});

describe('site pickers and bindings', () => {
  const kiosk = { id: 4, name: 'Kiosk <2>' };

  test('the picker lists the sites, and the current one even when the list lacks it', () => {
    expect(siteChoices([cafe, kiosk, { name: 'no id' }], 4)).toEqual([
      { value: '3', label: 'Café' },
      { value: '4', label: 'Kiosk <2>' },
    ]);
    expect(siteChoices(null, 9)).toEqual([{ value: '9', label: 'Site 9' }]);
  });

  test.each([
    [{ role: 'seller', sites: [] }, 'all sites'],
    [{ role: 'seller' }, 'all sites'],
    [{ role: 'seller', sites: [4, 3] }, 'Kiosk <2>, Café'],
    [{ role: 'seller', sites: [9] }, 'Site 9'],
    [{ role: 'admin', sites: [3] }, 'all sites'],
  ])('%j is bound to %s', (operator, text) => {
    expect(bindingText(operator, [cafe, kiosk])).toBe(text);
  });

  test('the operator dialog ticks the bound sites, escapes names, keeps unlisted ones', () => {
    const markup = sitePickerMarkup([cafe, kiosk], [4, 9]);
    const box = /<input type="checkbox" value="(\d+)"( checked)?><span>([^<]*)</g;
    const boxes = [...markup.matchAll(box)];
    expect(boxes.map(([, id, ticked, name]) => [id, Boolean(ticked), name])).toEqual([
      ['3', false, 'Café'],
      ['4', true, 'Kiosk &lt;2&gt;'],
      ['9', true, 'Site 9'],
    ]);
    expect(sitePickerMarkup([], [])).toContain('No saved sites yet.');
  });

  test('a new seller takes the ticked sites; an admin none', () => {
    const fields = { name: 'eve', password: 'pw', sites: ['4', '3', 'x'] };
    expect(newOperatorBody({ ...fields, role: 'seller' }).sites).toEqual([4, 3]);
    expect(newOperatorBody({ ...fields, role: 'admin' })).not.toHaveProperty('sites');
    expect(tickedSites(new Set(['1', '0', '2']))).toEqual([1, 2]);
  });
});

test.each([
  [cafe, { text: '● Café · 127.0.0.2', connected: true }],
  [
    { ...cafe, state: 'not answering' },
    { text: '○ Café · 127.0.0.2 · not answering', connected: false },
  ],
  [null, { text: '○ Site ? · not connected', connected: false }],
])('the dashboard badge of a site %#', (entry, badge) => {
  expect(siteBadgeView(entry)).toEqual(badge);
});

test('a site group of the sales shows the site name; the others their key', () => {
  const rows = tableRows([
    { key: 'serial:HEC1', label: 'Café', site_id: 3, value: 500 },
    { key: 'serial:HEC2', label: '', site_id: null, value: 100 },
    { key: '1day', value: 50 },
  ]);
  expect(rows.map((row) => [row.key, row.label])).toEqual([
    ['serial:HEC1', 'Café'],
    ['serial:HEC2', 'serial:HEC2'],
    ['1day', '1day'],
  ]);
});
