// The bars over the fake document: the pages each role is offered, and the
// operator with Sign out (none for the local admin).
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { FakeElement, installDocument } from './fake-dom.js';

let document;
let who;
let calls;

const CAFE = { id: 3, name: 'Café', host: '10.0.0.3', port: 8728, state: 'connected', error: '' };
const KIOSK = {
  id: 4,
  name: 'Kiosk',
  host: '10.0.0.4',
  port: 8728,
  state: 'not connected',
  error: 'dial tcp: i/o timeout',
};
const sites = { '/api/sites': [CAFE, KIOSK], '/api/sites/3': CAFE, '/api/sites/4': KIOSK };

beforeEach(() => {
  vi.resetModules();
  document = installDocument();
  for (const id of ['sidebar', 'bottom-nav']) {
    const bar = new FakeElement('nav');
    bar.id = id;
    document.body.append(bar);
  }
  calls = [];
  vi.stubGlobal('location', { hash: '#/vouchers' });
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url, init) => {
      calls.push(init.method + ' ' + url);
      if (url === '/api/session' && init.method === 'GET') {
        return new Response(JSON.stringify(who), { status: 200 });
      }
      if (url === '/api/session' && init.method === 'DELETE') return new Response(null, { status: 204 });
      if (url === '/api/auth/status') return new Response('{"connected":false}', { status: 200 });
      if (Object.hasOwn(sites, url)) return new Response(JSON.stringify(sites[url]), { status: 200 });
      return new Response('{"version":"1.0.0"}', { status: 200 });
    }),
  );
});
afterEach(() => {
  vi.unstubAllGlobals();
});

async function drawFor(operator, hash) {
  who = operator;
  const session = await import('../src/session.js');
  await session.loadOperator();
  const nav = await import('../src/nav.js');
  nav.drawSidebar(hash);
  nav.drawBottomNav(hash);
  return { sidebar: document.getElementById('sidebar'), bottom: document.getElementById('bottom-nav') };
}

const texts = (root, className) => {
  const found = [];
  const walk = (node) => {
    if (node.classList.contains(className)) found.push(node.textContent);
    node.children.forEach(walk);
  };
  walk(root);
  return found;
};

test('a seller: the selling pages, the name and role, and Sign out that ends the session', async () => {
  const { sidebar, bottom } = await drawFor({ name: 'bob', role: 'seller' }, '#/vouchers');
  expect(texts(sidebar, 'nav-label')).toEqual([
    'Sites',
    'Dashboard',
    'Profiles',
    'Vouchers',
    'Sales',
    'Settings',
  ]);
  expect(texts(bottom, 'nav-label')).toEqual(['Dash', 'Profiles', 'Vouchers', 'Sales', 'Settings']);
  expect(texts(sidebar, 'op-name')).toEqual(['bob']);
  expect(texts(sidebar, 'op-role')).toEqual(['seller']);
  expect(texts(bottom, 'bn-operator-name')).toEqual(['bob']);

  sidebar.find('op-sign-out').click();
  await vi.waitFor(() => expect(location.hash).toBe('#/sign-in'));
  expect(calls).toContain('DELETE /api/session');
});

test('the bottom bar opens a sheet with the role and Sign out', async () => {
  const { bottom } = await drawFor({ name: 'bob', role: 'seller' }, '#/dashboard');
  bottom.find('bn-operator').click();
  const sheet = document.body.find('op-sheet');
  expect(texts(sheet, 'op-role')).toEqual(['seller']);
  expect(sheet.find('op-sign-out').textContent).toBe('Sign out');
});

test('an admin is offered every page', async () => {
  const { sidebar } = await drawFor({ name: 'alice', role: 'admin' }, '#/dashboard');
  expect(texts(sidebar, 'nav-label')).toEqual([
    'Sites',
    'Dashboard',
    'Hotspot',
    'Profiles',
    'Vouchers',
    'Sales',
    'Scripts',
    'Settings',
  ]);
  expect(sidebar.find('op-sign-out')).not.toBeNull();
});

test('the local admin shows as "local", with nothing to sign out of', async () => {
  const { sidebar, bottom } = await drawFor(
    { name: 'local', role: 'admin', local: true },
    '#/dashboard',
  );
  expect(texts(sidebar, 'op-name')).toEqual(['local']);
  expect(texts(sidebar, 'op-role')).toEqual(['admin']);
  expect(sidebar.find('op-sign-out')).toBeNull();
  bottom.find('bn-operator').click();
  expect(document.body.find('op-sheet').find('op-sign-out')).toBeNull();
});

test.each(['#/sign-in', '#/setup/abc', '#/login'])('no bars on %s', async (hash) => {
  const { sidebar, bottom } = await drawFor({ name: 'alice', role: 'admin' }, hash);
  expect([sidebar.hidden, bottom.hidden]).toEqual([true, true]);
  expect(sidebar.children).toEqual([]);
});

const links = (root, className) => {
  const found = [];
  const walk = (node) => {
    if (node.classList.contains(className)) {
      const label = node.find('nav-label').textContent;
      found.push([label, node.href, node.classList.contains('active')]);
    }
    node.children.forEach(walk);
  };
  walk(root);
  return found;
};

test('on a page of a site the links keep to it, and the site box offers the others', async () => {
  location.hash = '#/sites/3/vouchers';
  const { sidebar, bottom } = await drawFor({ name: 'bob', role: 'seller' }, location.hash);
  expect(links(sidebar, 'sb-item')).toEqual([
    ['Sites', '#/sites', false],
    ['Dashboard', '#/sites/3/dashboard', false],
    ['Profiles', '#/sites/3/profiles', false],
    ['Vouchers', '#/sites/3/vouchers', true],
    ['Sales', '#/sites/3/sales', false],
    ['Settings', '#/sites/3/settings', false],
  ]);
  expect(links(bottom, 'bn-item').map(([, href]) => href)).toContain('#/sites/3/vouchers');

  const box = sidebar.find('sb-site');
  const select = box.find('sb-site-select');
  const choices = () => select.children.map((o) => o.textContent);
  await vi.waitFor(() => expect(choices()).toEqual(['Café', 'Kiosk']));
  await vi.waitFor(() => expect(box.find('conn-state').textContent).toBe('connected'));
  expect(box.find('conn-host').textContent).toBe('10.0.0.3:8728');
  expect(box.find('sb-site-error').hidden).toBe(true);
  expect(sidebar.find('sb-connection').find('conn-action').href).toBe('#/sites');

  select.value = '4';
  select.listeners.change[0]();
  expect(location.hash).toBe('#/sites/4/vouchers');

  // The site box polls only while its bar shows it.
  const nav = await import('../src/nav.js');
  nav.drawSidebar('#/login');
});
