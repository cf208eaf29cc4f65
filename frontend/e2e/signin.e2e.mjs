// Signing in and the two roles, against the real server started without the
// local-admin exception (-trust-local=false), so the browser on this machine
// has to sign in like any other. The accounts are made before the server
// starts, as on the box: `corvane -action add-operator`. The simulator's SSH
// console needs root (see scripts.e2e.mjs).
//
// The tests run in order and build on one another: the seller's sign-in,
// vouchers and terminal-free pages come first, then the admin reads what the
// seller did in the activity trail, manages the accounts, and last a run of
// wrong passwords gets the sign-in throttled.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import {
  addOperator,
  api,
  apiOk,
  connectViaApi,
  errorToast,
  expectToast,
  shot,
  signInViaApi,
  trustHostKey,
  useStack,
  waitFor,
  waitForScheduler,
} from './harness.mjs';

const ADMIN = { name: 'alice', password: 'alice-pass-2024', role: 'admin' };
const SELLER = { name: 'bob', password: 'bob-sells-vouchers', role: 'seller' };
const PROFILE_NAME = 'front desk router';

let home;
let adminCookie;
let page;
// The saved profile's site, and a page's address on it.
let site;
const onSite = (hash) => `#/sites/${site}/` + hash.slice(2);
// Every answer the server gave the browser, to show that the seller's pages
// never even ask for what the role may not read.
const answers = [];

const stack = useStack(
  () => {
    home = mkdtempSync(path.join(tmpdir(), 'corvane-e2e-signin-'));
    addOperator(home, ADMIN);
    addOperator(home, SELLER);
    return {
      router: { ssh: true, traffic: false },
      corvane: { home, args: ['-trust-local=false'] },
      connect: false,
    };
  },
  async (s) => {
    page = s.page;
    page.on('response', (res) => {
      const url = new URL(res.url());
      if (url.pathname.startsWith('/api/')) answers.push({ path: url.pathname, status: res.status() });
    });
    adminCookie = await signInViaApi(s.corvane, ADMIN);
    const cookie = { cookie: adminCookie };
    await connectViaApi(s.corvane, s.router, cookie);
    await waitFor(
      async () => (await api(s.corvane, 'GET', '/api/scripts/scheduler', undefined, cookie)).body?.exists,
      { what: 'the expiry scheduler install' },
    );
    // The seller works on saved sites only; an admin saves this one.
    const saved = await apiOk(
      s.corvane,
      'POST',
      '/api/router-profiles',
      {
        name: PROFILE_NAME,
        host: s.router.host,
        port: s.router.port,
        username: s.router.username,
        password: s.router.password,
        tls: false,
      },
      cookie,
    );
    site = saved.id;
  },
);
after(() => {
  if (home) rmSync(home, { recursive: true, force: true });
});

const asAdmin = (method, apiPath, body) =>
  api(stack.corvane, method, apiPath, body, { cookie: adminCookie });

async function signIn({ name, password }) {
  await page.fill('#signin-name', name);
  await page.fill('#signin-password', password);
  await page.click('#signin-submit');
}

// The bars are drawn once the page is; from a page without them (sign-in,
// connect) the first entry shows the new drawing is there.
async function barLabels(bar) {
  await page.locator(bar + ' .nav-label').first().waitFor();
  return page.locator(bar + ' .nav-label').allTextContents();
}
const sidebarLabels = () => barLabels('#sidebar');

// The page's own request, with the browser's cookie.
const sessionStatus = () =>
  page.evaluate(async () => (await fetch('/api/session')).status);

test('without a session every page leads to sign-in, drawn without the bars', async () => {
  const { corvane } = stack;
  assert.equal((await api(corvane, 'GET', '/api/session')).status, 401);
  for (const hash of ['', '#/dashboard', '#/vouchers']) {
    await stack.open(hash);
    await page.waitForURL(/#\/sign-in$/);
    await page.locator('.signin-page #signin-form').waitFor();
  }
  assert.equal(await page.locator('#sidebar').isVisible(), false);
  assert.equal(await page.locator('#bottom-nav').isVisible(), false);
  assert.equal(await page.locator('#signin-setup').isVisible(), false);
  await shot(page, 'signin-page');
});

test('a wrong password shows the server message and keeps the name', async () => {
  // Asked for first: the page to come back to once signed in.
  await stack.open(onSite('#/vouchers'));
  await page.waitForURL(/#\/sign-in$/);
  await signIn({ name: SELLER.name, password: 'not-the-password' });
  const error = page.locator('#signin-error');
  await error.waitFor();
  assert.equal(await error.textContent(), 'invalid name or password');
  assert.equal(await page.inputValue('#signin-name'), SELLER.name);
  assert.equal(await page.inputValue('#signin-password'), '');
  assert.match(page.url(), /#\/sign-in$/);
  await shot(page, 'signin-wrong-password');
  assert.deepEqual(stack.pageErrors, []);
});

test('a seller signs in, comes back to the page first asked for and sees the role', async () => {
  await signIn(SELLER);
  await page.waitForURL(new RegExp(`#/sites/${site}/vouchers$`));
  await page.locator('.vouchers-page').waitFor();
  assert.deepEqual(await sidebarLabels(), [
    'Sites',
    'Dashboard',
    'Profiles',
    'Vouchers',
    'Sales',
    'Settings',
  ]);
  assert.equal(await page.locator('#sidebar .op-name').textContent(), SELLER.name);
  assert.equal(await page.locator('#sidebar .op-role').textContent(), 'seller');
  assert.equal(await page.locator('#sidebar .op-sign-out').textContent(), 'Sign out');
  assert.equal(await sessionStatus(), 200);
});

test('a seller generates vouchers and prints them, with nothing to delete', async () => {
  await page.locator('.vouchers-page .vouchers-generate').click();
  const dialog = page.locator('.vouchers-generate-dialog');
  await dialog.locator('[name="count"]').fill('3');
  await dialog.locator('.modal-confirm').click();
  const result = page.locator('.vouchers-result');
  await result.waitFor();
  assert.match(await result.locator('.vouchers-result-text').textContent(), /3/);
  await result.getByRole('button', { name: 'Print', exact: true }).click();
  await page.locator('#pv-print-root #pv-overlay').waitFor();
  assert.equal(await page.locator('#pv-scroll .pv-card').count(), 3);
  await shot(page, 'signin-seller-print');
  await page.locator('#pv-toolbar').getByRole('button', { name: 'Cancel', exact: true }).click();

  await page.locator('.vouchers-table tbody tr').nth(2).waitFor();
  assert.equal(await page.locator('.vouchers-delete').count(), 0);
  // Each row offers a reprint and nothing else.
  const rows = page.locator('.vouchers-table tbody tr');
  for (let i = 0; i < (await rows.count()); i++) {
    assert.deepEqual(await rows.nth(i).locator('.vouchers-actions button').allTextContents(), ['Print']);
  }
  await page.locator('.vouchers-select-all').check();
  assert.equal(await page.locator('.vouchers-bulk-delete').isVisible(), false);
  await shot(page, 'signin-seller-vouchers');
  assert.deepEqual(stack.pageErrors, []);
});

test('admin pages by address say they are not available; the rest shows the role', async () => {
  answers.length = 0;
  for (const hash of ['#/hotspot', '#/scripts']) {
    await stack.goto(onSite(hash));
    const card = page.locator('.unavailable-page');
    await card.waitFor();
    assert.equal(await card.locator('.unavailable-title').textContent(), 'Not available for your role');
    assert.match(await card.textContent(), /signed in as bob \(seller\)/);
    assert.equal(await page.locator('#sidebar').isVisible(), true);
  }
  await shot(page, 'signin-seller-unavailable');

  await stack.goto(onSite('#/settings'));
  await page.locator('.settings-page #settings-version').waitFor();
  assert.equal(await page.locator('#settings-panel-updates').isVisible(), true);
  assert.equal(await page.locator('.settings-tabs').isVisible(), false);
  for (const gone of ['password', 'operators', 'activity']) {
    assert.equal(await page.locator('#settings-panel-' + gone).count(), 0, gone);
  }

  await stack.goto(onSite('#/dashboard'));
  await page.locator('.dashboard-page [data-el="vouchers"]').filter({ hasNotText: '—' }).waitFor();
  const tiles = await page.locator('.dashboard-tiles .dashboard-label').allTextContents();
  assert.deepEqual(tiles, ['Vouchers', 'Online', 'Profiles', 'Scheduler']);
  assert.equal(await page.locator('a[href$="/scripts"]').count(), 0);

  await stack.goto(onSite('#/profiles'));
  await page.locator('.profiles-page .pf-card').first().waitFor();
  assert.equal(await page.locator('#new-profile-btn').isVisible(), false);
  assert.equal(await page.locator('.pf-edit, .pf-delete').count(), 0);

  // Nothing the role may not read was asked for on the way.
  assert.deepEqual(
    answers.filter((a) => a.status === 401 || a.status === 403),
    [],
  );
  assert.deepEqual(stack.pageErrors, []);
});

test('a seller connects with a saved profile; typed credentials are not offered', async () => {
  // Without a site in the address the page needs the seller's own router,
  // and the seller has connected to none yet.
  await stack.goto('#/dashboard');
  await page.waitForURL(/#\/login$/);
  const profile = page.locator('.connect-profile', { hasText: PROFILE_NAME });
  await profile.waitFor();
  assert.equal(await page.locator('#connect-form').isVisible(), false);
  assert.equal(await page.locator('.connect-profile-delete').count(), 0);
  assert.match(await page.locator('#connect-operator').textContent(), /Signed in as bob \(seller\)/);
  await shot(page, 'signin-seller-connect');

  await profile.getByRole('button', { name: 'Connect' }).click();
  // A saved profile's dashboard is its site's.
  await page.waitForURL(new RegExp(`#/sites/${site}/dashboard$`));
  const status = await page.evaluate(async () => (await fetch('/api/auth/status')).json());
  assert.deepEqual(status, {
    connected: true,
    host: stack.router.host,
    site_id: site,
    site_name: PROFILE_NAME,
  });
  assert.deepEqual(stack.pageErrors, []);
});

test('on a phone the bottom bar shows the seller and signs out from its sheet', async () => {
  await page.setViewportSize({ width: 400, height: 800 });
  try {
    await stack.goto('#/vouchers');
    await page.locator('.vouchers-page').waitFor();
    const labels = await barLabels('#bottom-nav');
    assert.deepEqual(labels, ['Dash', 'Profiles', 'Vouchers', 'Sales', 'Settings']);
    const entry = page.locator('#bottom-nav .bn-operator');
    assert.equal(await entry.locator('.bn-operator-name').textContent(), SELLER.name);
    await entry.click();
    const sheet = page.locator('.op-sheet');
    await sheet.waitFor();
    assert.equal(await sheet.locator('.op-role').textContent(), 'seller');
    await shot(page, 'signin-seller-phone');
    await sheet.getByRole('button', { name: 'Sign out' }).click();
    await page.waitForURL(/#\/sign-in$/);
    await page.locator('#signin-form').waitFor();
    assert.equal(await sessionStatus(), 401);
  } finally {
    await page.setViewportSize({ width: 1280, height: 800 });
  }
});

test('an admin opens the terminal, then reads the activity trail', async () => {
  await stack.goto('#/sign-in');
  await signIn(ADMIN);
  // Nothing was asked for before this sign-in: the start, which for a session
  // without a router of its own (the set-up connected another one) is the
  // connect page.
  await page.waitForURL(/#\/login$/);
  await page
    .locator('.connect-profile', { hasText: PROFILE_NAME })
    .getByRole('button', { name: 'Connect' })
    .click();
  await page.waitForURL(new RegExp(`#/sites/${site}/dashboard$`));
  assert.deepEqual(await sidebarLabels(), [
    'Sites',
    'Dashboard',
    'Hotspot',
    'Profiles',
    'Vouchers',
    'Sales',
    'Scripts',
    'Settings',
  ]);
  assert.equal(await page.locator('#sidebar .op-role').textContent(), 'admin');

  await stack.goto('#/scripts');
  // The router's SSH host key is confirmed first; the terminal then opens anew.
  await trustHostKey(page);
  await waitFor(async () => (await page.locator('.term-status').textContent()) === 'connected', {
    what: 'terminal connected',
  });
  // The shell is open once the router's prompt shows; leaving the page before
  // that would abandon the SSH set-up, and no terminal would open at all.
  await waitFor(
    async () => (await page.locator('.term-output').textContent()).includes('] > '),
    { what: 'the console prompt' },
  );
  await stack.goto('#/settings');
  await page.locator('#settings-tab-activity').click();
  const rows = page.locator('.activity-table tbody tr');
  await rows.first().waitFor();
  // The terminal's close is recorded when the socket ends; the open is
  // there already, since the shell ran.
  await waitFor(
    async () => {
      await page.locator('.activity-refresh').click();
      await rows.first().waitFor();
      return (await page.locator('.activity-row[data-action="terminal-open"]').count()) > 0;
    },
    { what: 'the terminal in the trail' },
  );
  const seen = await page.$$eval('.activity-table tbody tr', (trs) =>
    trs.map((tr) => ({
      id: Number(tr.dataset.id),
      action: tr.dataset.action,
      operator: tr.querySelector('.activity-operator').textContent,
      label: tr.querySelector('.activity-label').textContent,
    })),
  );
  const has = (action, operator) => seen.some((r) => r.action === action && r.operator === operator);
  assert.ok(has('sign-in', SELLER.name), JSON.stringify(seen));
  assert.ok(has('sign-in', ADMIN.name), JSON.stringify(seen));
  assert.ok(has('vouchers-generate', SELLER.name), JSON.stringify(seen));
  assert.ok(has('terminal-open', ADMIN.name), JSON.stringify(seen));
  assert.ok(has('sign-out', SELLER.name), JSON.stringify(seen));
  // Newest first, and in the words of the page.
  const ids = seen.map((r) => r.id);
  assert.deepEqual(ids, [...ids].sort((a, b) => b - a));
  assert.equal(seen.find((r) => r.action === 'vouchers-generate').label, 'Generated vouchers');
  await shot(page, 'signin-activity');

  // By operator, then by action as well.
  await page.selectOption('#activity-operator', SELLER.name);
  await waitFor(
    async () => {
      const names = await page.locator('.activity-table .activity-operator').allTextContents();
      return names.length > 0 && names.every((n) => n === SELLER.name);
    },
    { what: 'only the seller' },
  );
  await page.selectOption('#activity-action', 'vouchers-generate');
  await waitFor(
    async () => {
      const actions = await page.$$eval('.activity-table tbody tr', (trs) =>
        trs.map((tr) => tr.dataset.action),
      );
      return actions.length === 1 && actions[0] === 'vouchers-generate';
    },
    { what: "the seller's one generate" },
  );
  const detail = await page.locator('.activity-table .activity-detail').textContent();
  assert.match(detail, /3/);
  await page.selectOption('#activity-action', 'script-run');
  await page.locator('.activity-empty', { hasText: 'No activity matches these filters.' }).waitFor();
  assert.deepEqual(stack.pageErrors, []);
});

test('Load more pages through the trail with before=, down to the oldest entry', async () => {
  // Enough entries for more than one page of the table.
  for (let i = 0; i < 60; i += 1) {
    await apiOk(
      stack.corvane,
      'POST',
      '/api/vouchers/generate',
      { profile: 'default', count: 1, expiry_value: 1, expiry_unit: 'days' },
      { cookie: adminCookie },
    );
  }
  const everything = (await asAdmin('GET', '/api/audit?limit=1000')).body;
  assert.ok(everything.length > 60);

  const requests = [];
  const listen = (req) => {
    const url = new URL(req.url());
    if (url.pathname === '/api/audit') requests.push(url.search);
  };
  page.on('request', listen);
  try {
    await stack.open('#/settings');
    await page.locator('#settings-tab-activity').click();
    const rows = page.locator('.activity-table tbody tr');
    await waitFor(async () => (await rows.count()) === 50, { what: 'the first page' });
    const more = page.locator('.activity-more');
    assert.equal(await more.isVisible(), true);
    while (await more.isVisible()) {
      const before = await rows.count();
      await more.click();
      await waitFor(async () => (await rows.count()) > before || !(await more.isVisible()), {
        what: 'the next page',
      });
    }
    const ids = await page.$$eval('.activity-table tbody tr', (trs) =>
      trs.map((tr) => Number(tr.dataset.id)),
    );
    // The entries written since the list above (this page's own requests
    // write none) come first; from there on the table is the whole trail.
    assert.deepEqual(ids.slice(ids.length - everything.length), everything.map((e) => e.id));
    assert.match(requests[0], /^\?limit=50$/);
    assert.match(requests[1], new RegExp(`^\\?limit=50&before=${ids[49]}$`));
  } finally {
    page.off('request', listen);
  }
  assert.deepEqual(stack.pageErrors, []);
});

test('operators: add, reset password, change role, disable, delete; the last admin stays', async () => {
  const { corvane } = stack;
  const CAROL = { name: 'carol', password: 'carol-first-pass' };
  await stack.open('#/settings');
  await page.locator('#settings-tab-operators').click();
  const row = (name) => page.locator(`.operators-row[data-name="${name}"]`);
  await row(ADMIN.name).waitFor();
  assert.equal(await row(ADMIN.name).locator('.operators-you').textContent(), 'you');
  assert.equal(await row(SELLER.name).locator('.operators-role').textContent(), 'seller');
  await shot(page, 'signin-operators');

  // The server's rules come back as its own words.
  await page.locator('.operators-add').click();
  let dialog = page.locator('.operators-dialog');
  await dialog.locator('#op-new-name').fill(CAROL.name);
  await dialog.locator('#op-new-password').fill('short');
  await dialog.locator('#op-new-confirm').fill('short');
  await dialog.locator('.modal-confirm').click();
  await errorToast(page, 'password must be at least 8 characters').waitFor();
  await dialog.locator('#op-new-password').fill(CAROL.password);
  await dialog.locator('#op-new-confirm').fill(CAROL.password);
  await dialog.locator('.modal-confirm').click();
  await row(CAROL.name).waitFor();
  assert.equal(await row(CAROL.name).locator('.operators-role').textContent(), 'seller');
  await signInViaApi(corvane, CAROL);

  // A second carol is refused.
  await page.locator('.operators-add').click();
  dialog = page.locator('.operators-dialog');
  await dialog.locator('#op-new-name').fill(CAROL.name);
  await dialog.locator('#op-new-password').fill(CAROL.password);
  await dialog.locator('#op-new-confirm').fill(CAROL.password);
  await dialog.locator('.modal-confirm').click();
  await errorToast(page, 'operator name already taken').waitFor();
  await dialog.locator('.modal-cancel').click();

  // alice is the only admin: she may not step down.
  await row(ADMIN.name).getByRole('button', { name: 'Make seller' }).click();
  await page.locator('.operators-dialog .modal-confirm').click();
  await errorToast(page, 'cannot remove the last admin').waitFor();
  assert.equal(await row(ADMIN.name).locator('.operators-role').textContent(), 'admin');

  // A new password for carol: the old one stops working.
  await row(CAROL.name).getByRole('button', { name: 'Password' }).click();
  dialog = page.locator('.operators-dialog');
  await dialog.locator('#op-reset-password').fill('carol-second-pass');
  await dialog.locator('#op-reset-confirm').fill('carol-second-pass');
  await dialog.locator('.modal-confirm').click();
  await expectToast(page, 'Password of carol changed');
  assert.equal((await api(corvane, 'POST', '/api/session', CAROL)).status, 401);
  await signInViaApi(corvane, { name: CAROL.name, password: 'carol-second-pass' });

  await row(CAROL.name).getByRole('button', { name: 'Make admin' }).click();
  await page.locator('.operators-dialog .modal-confirm').click();
  await row(CAROL.name).locator('.operators-role', { hasText: 'admin' }).waitFor();

  await row(CAROL.name).getByRole('button', { name: 'Disable' }).click();
  await page.locator('.operators-dialog .modal-confirm').click();
  await row(CAROL.name).locator('.badge', { hasText: 'disabled' }).waitFor();
  const refused = await api(corvane, 'POST', '/api/session', {
    name: CAROL.name,
    password: 'carol-second-pass',
  });
  assert.notEqual(refused.status, 200);
  await row(CAROL.name).getByRole('button', { name: 'Enable' }).click();
  await row(CAROL.name).locator('.badge', { hasText: 'active' }).waitFor();

  await row(CAROL.name).getByRole('button', { name: 'Delete' }).click();
  const question = page.locator('.operators-dialog');
  assert.match(await question.locator('.modal-body').textContent(), /Delete the operator carol\?/);
  await question.locator('.modal-confirm').click();
  await row(CAROL.name).waitFor({ state: 'detached' });
  const names = (await asAdmin('GET', '/api/operators')).body.map((o) => o.name);
  assert.deepEqual(names.sort(), [ADMIN.name, SELLER.name]);
  assert.deepEqual(stack.pageErrors, []);
});

test('signing out returns to the sign-in page, and the session is over', async () => {
  await stack.goto('#/vouchers');
  await page.locator('.vouchers-page').waitFor();
  await page.locator('#sidebar .op-sign-out').click();
  await page.waitForURL(/#\/sign-in$/);
  await page.locator('#signin-form').waitFor();
  assert.equal(await sessionStatus(), 401);
  await stack.goto('#/dashboard');
  await page.waitForURL(/#\/sign-in$/);
  assert.deepEqual(stack.pageErrors, []);
});

// Last: the server may hold back further sign-ins from this address.
test('repeated wrong passwords are throttled, with the wait in words', async () => {
  await stack.open('#/sign-in');
  const error = page.locator('#signin-error');
  let text = '';
  for (let i = 0; i < 30 && !/too many/.test(text); i += 1) {
    await signIn({ name: 'mallory', password: 'guess-' + i });
    await waitFor(async () => !(await page.locator('#signin-submit').isDisabled()), {
      what: 'the answer',
    });
    await error.waitFor();
    text = await error.textContent();
  }
  const lines = await error.locator('.signin-error-line').allTextContents();
  assert.equal(lines[0], 'too many failed sign-ins, try again later');
  assert.match(lines[1], /^You can try again in \d+ (second|minute|hour)s?( \d+ minutes?)?\.$/);
  await shot(page, 'signin-throttled');
  assert.deepEqual(stack.pageErrors, []);
});
