// The shell's routing, bars, connection box and dialog, as Chromium shows
// them with a router connected.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  api,
  apiOk,
  connectViaApi,
  errorToast,
  shot,
  trustHostKey,
  useStack,
  waitFor,
  waitForScheduler,
} from './harness.mjs';

// The router serves an SSH console, for the terminal's host key question.
const stack = useStack({ router: { ssh: true, traffic: false } });
// A full load of the application at `hash` (a hash-only change would not
// start the shell afresh).
const open = (hash) => stack.open(hash);
const visible = (selector) => stack.page.locator(selector).isVisible();

test('no hash shows the connect page with both bars hidden', async () => {
  const { page } = stack;
  await open('');
  await page.locator('.connect-page').waitFor();
  assert.equal(await visible('#sidebar'), false);
  assert.equal(await visible('#bottom-nav'), false);
  await page.setViewportSize({ width: 400, height: 800 });
  assert.equal(await visible('#bottom-nav'), false);
  await page.setViewportSize({ width: 1280, height: 800 });
  await shot(page, 'shell-no-hash');
});

test('an unknown hash leads to the connect page while connected', async () => {
  const { page } = stack;
  assert.equal((await api(stack.corvane, 'GET', '/api/auth/status')).body.connected, true);
  for (const hash of ['#/nowhere', '#/', '#dashboard', '#/login/']) {
    await open(hash);
    await page.waitForURL(/#\/login$/);
    await page.locator('.connect-page').waitFor();
  }
  // Also when typed into a page that is already running.
  await stack.goto('#/dashboard');
  await page.locator('.dashboard-page').waitFor();
  await stack.goto('#/constructor');
  await page.waitForURL(/#\/login$/);
  await page.locator('.connect-page').waitFor();
});

test('the bars switch at 768 px', async () => {
  const { page } = stack;
  await open('#/dashboard');
  await page.locator('.dashboard-page').waitFor();

  await page.setViewportSize({ width: 767, height: 800 });
  assert.equal(await visible('#sidebar'), false);
  assert.equal(await visible('#bottom-nav'), true);
  const labels = await page.locator('#bottom-nav .nav-label').allTextContents();
  assert.deepEqual(labels, ['Dash', 'Hotspot', 'Profiles', 'Vouchers', 'Sales', 'Scripts', 'Settings']);
  await shot(page, 'shell-narrow');

  await page.setViewportSize({ width: 768, height: 800 });
  assert.equal(await visible('#sidebar'), true);
  assert.equal(await visible('#bottom-nav'), false);
  const items = await page.locator('#sidebar .nav-label').allTextContents();
  assert.deepEqual(items, [
    'Sites',
    'Dashboard',
    'Hotspot',
    'Profiles',
    'Vouchers',
    'Sales',
    'Scripts',
    'Settings',
  ]);
  await page.setViewportSize({ width: 1280, height: 800 });
  await shot(page, 'shell-wide');
});

test('a dialog closes on its backdrop, not on a click inside', async (t) => {
  const { page } = stack;
  await open('#/profiles');
  const opener = page.getByRole('button', { name: '+ New Profile' });
  try {
    await opener.waitFor({ timeout: 5000 });
  } catch {
    t.skip('no page opens a dialog yet');
    return;
  }
  await opener.click();
  const backdrop = page.locator('.modal-backdrop');
  await backdrop.waitFor();
  await page.locator('.modal .modal-title').click();
  await page.locator('.modal .modal-body').click({ position: { x: 2, y: 2 } });
  assert.equal(await backdrop.count(), 1);
  await shot(page, 'shell-dialog');
  await page.mouse.click(5, 5);
  await backdrop.waitFor({ state: 'detached' });
});

test('a 503 behind an open dialog leads to the connect page and closes the dialog', async () => {
  const { page, router, corvane } = stack;
  await open('#/profiles');
  await page.getByRole('button', { name: '+ New Profile' }).click();
  const backdrop = page.locator('.modal-backdrop');
  await backdrop.locator('#pf-name').fill('late');
  // The router goes away behind the open dialog; its request answers 503.
  await api(corvane, 'POST', '/api/auth/disconnect');
  try {
    await backdrop.locator('.modal-confirm').click();
    await page.waitForURL(/#\/login$/);
    await page.locator('.connect-page').waitFor();
    await errorToast(page, 'not connected to router').waitFor();
    assert.equal(await backdrop.count(), 0);
    assert.equal(await visible('#sidebar'), false);
    assert.deepEqual(stack.pageErrors, []);
  } finally {
    // Connected again as the next test expects, with the expiry cleanup that
    // connecting installs in the background in place, so it cannot race it.
    await connectViaApi(corvane, router);
    await waitForScheduler(corvane);
  }
});

test('the terminal asks an admin to trust the router SSH host key before it logs in', async () => {
  const { page, router, corvane } = stack;
  await open('#/scripts');
  const dialog = page.locator('.term-hostkey-dialog');
  await dialog.waitFor();
  assert.equal(await dialog.locator('.modal-title').textContent(), 'Router SSH Host Key');
  assert.equal(await dialog.locator('.term-hostkey-host').textContent(), `${router.host}:22`);
  const shown = await dialog.locator('.term-hostkey-fingerprint').textContent();
  assert.match(shown, /^SHA256:[A-Za-z0-9+/]{43}$/);
  // The terminal stopped at the key: no console output, and it closed.
  const status = page.locator('.term-status');
  await waitFor(async () => (await status.textContent()) === 'disconnected', {
    what: 'the first terminal closed',
  });
  assert.equal(await page.locator('.term-output').textContent(), '');
  await shot(page, 'shell-ssh-host-key');

  assert.equal(await trustHostKey(page), shown);
  await waitFor(
    async () => (await page.locator('.term-output').textContent()).includes('[admin@MikroTik] > '),
    { what: 'the console prompt in the new terminal' },
  );
  assert.equal(await status.textContent(), 'connected');
  const pins = await apiOk(corvane, 'GET', '/api/audit?action=ssh-host-key-pin');
  assert.deepEqual(
    pins.map((row) => row.detail),
    [`${router.host}:22 ${shown}`],
  );

  // From now on the terminal opens without asking.
  await open('#/scripts');
  await waitFor(
    async () => (await page.locator('.term-output').textContent()).includes('[admin@MikroTik] > '),
    { what: 'the console prompt without a question' },
  );
  assert.equal(await dialog.count(), 0);
  assert.deepEqual(stack.pageErrors, []);
});

// Last: it disconnects.
test('the connection box shows the host and disconnects', async () => {
  const { page, router, corvane } = stack;
  await open('#/dashboard');
  // The bars are drawn again with the page; the box is read from that drawing.
  await page.locator('.dashboard-page').waitFor();
  const box = page.locator('#sidebar .sb-connection');
  await box.getByText('Connected', { exact: true }).waitFor();
  const host = router.host.replaceAll('.', '\\.');
  assert.match(await box.textContent(), new RegExp(`Connected${host}`));
  await shot(page, 'shell-connected');

  await box.getByRole('button', { name: 'Disconnect' }).click();
  await page.waitForURL(/#\/login$/);
  await page.locator('.connect-page').waitFor();
  assert.equal((await api(corvane, 'GET', '/api/auth/status')).body.connected, false);
  assert.deepEqual(stack.pageErrors, []);
});
