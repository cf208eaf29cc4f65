// The router with stand-in pages and bars, over the fake document: what a
// route change does to the dialogs left open by the page it leaves.
import { afterAll, beforeAll, expect, test, vi } from 'vitest';
import { FakeElement, installDocument } from './fake-dom.js';

const pages = vi.hoisted(() => ({ vouchers: vi.fn(), dashboard: vi.fn() }));
vi.mock('../src/nav.js', () => ({ drawSidebar: () => {}, drawBottomNav: () => {} }));
vi.mock('../src/pages/vouchers.js', () => ({ render: pages.vouchers }));
vi.mock('../src/pages/dashboard.js', () => ({ render: pages.dashboard }));

const { startRouter } = await import('../src/router.js');
const { createModal, openLayer } = await import('../src/dialog.js');
const { openPrintPreview } = await import('../src/print/voucher-print.js');
const { updater } = await import('../src/updater.js');

const ANSWERS = {
  '/api/session': { name: 'alice', role: 'admin' },
  '/api/auth/status': { connected: true, host: '10.0.0.1' },
  '/api/profiles': [{ name: 'default', rate_limit: '' }],
  '/api/update/check': {
    update_available: true,
    force_update: false,
    current_version: '1.0.0',
    latest_version: '1.2.0',
  },
};

let document;
let hashChanged;

beforeAll(() => {
  document = installDocument();
  const app = new FakeElement('div');
  app.id = 'app';
  const content = new FakeElement('main');
  content.id = 'content';
  app.append(content);
  document.body.append(app);
  vi.stubGlobal('location', { hash: '#/vouchers' });
  vi.stubGlobal('window', {
    addEventListener: (type, fn) => {
      if (type === 'hashchange') hashChanged = fn;
    },
  });
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url) => new Response(JSON.stringify(ANSWERS[url]), { status: 200 })),
  );
});
afterAll(() => {
  vi.unstubAllGlobals();
});

const goTo = (hash) => {
  location.hash = hash;
  hashChanged();
};

test('a route change closes the dialogs of the page it left, not the update overlay', async () => {
  startRouter();
  await vi.waitFor(() => expect(pages.vouchers).toHaveBeenCalledTimes(1));

  createModal({ title: 'Generate Vouchers', content: '' });
  openLayer(new FakeElement('div'), 'vouchers-notice');
  openLayer(new FakeElement('div'), 'vouchers-result');
  await openPrintPreview([{ name: 'ABCD2345', profile: 'default' }]);
  await updater.checkNow();
  const open = () =>
    ['modal-backdrop', 'vouchers-notice', 'vouchers-result', 'update-overlay']
      .filter((name) => document.body.find(name))
      .concat(['pv-print-root'].filter((id) => document.getElementById(id)))
      .concat(
        document.adoptedStyleSheets.map((s) =>
          s.text.includes('@page') ? 'page rule' : 'preview style',
        ),
      );
  expect(open()).toEqual([
    'modal-backdrop',
    'vouchers-notice',
    'vouchers-result',
    'update-overlay',
    'pv-print-root',
    'preview style',
    'page rule',
  ]);

  goTo('#/dashboard');
  await vi.waitFor(() => expect(pages.dashboard).toHaveBeenCalledTimes(1));
  expect(open()).toEqual(['update-overlay']);

  // The overlay still closes by its own button, and a later check opens it
  // again: the notifier heard that it was closed.
  document.body.findText('Later').click();
  expect(open()).toEqual([]);
  await updater.checkNow();
  expect(open()).toEqual(['update-overlay']);
});
