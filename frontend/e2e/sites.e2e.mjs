// Two routers saved as two sites on one server: the sites page, two tabs
// working on the two sites at once, the site picker, the sales by site, and a
// seller bound to one of them. The server is started without the local-admin exception, so
// the browser signs in as an admin and then as the seller. Each simulator has
// its own serial: the server refuses two sites that are one router.
//
// The tests run in order and build on one another.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  addOperator,
  api,
  apiOk,
  errorToast,
  launchBrowser,
  shot,
  signInViaApi,
  startCorvane,
  startRouter,
  waitFor,
  withRouterApi,
} from './harness.mjs';

const ADMIN = { name: 'alice', password: 'alice-pass-2024', role: 'admin' };
const SELLER = { name: 'bob', password: 'bob-sells-vouchers', role: 'seller' };

let home;
let routers = [];
let corvane;
let browser;
let page;
// Each site as { id, name, router }.
let alpha;
let beta;

before(async () => {
  home = mkdtempSync(path.join(tmpdir(), 'corvane-e2e-sites-'));
  addOperator(home, ADMIN);
  addOperator(home, SELLER);
  routers = await Promise.all([
    startRouter({ traffic: false, args: ['--serial', 'HECA1A1A1A1A'] }),
    startRouter({ traffic: false, args: ['--serial', 'HECB2B2B2B2B'] }),
  ]);
  corvane = await startCorvane({ home, args: ['-trust-local=false'] });
  browser = await launchBrowser();
  page = browser.page;

  const cookie = { cookie: await signInViaApi(corvane, ADMIN) };
  const save = async (name, router) => {
    const body = {
      name,
      host: router.host,
      port: router.port,
      username: router.username,
      password: router.password,
      tls: false,
    };
    await apiOk(corvane, 'POST', '/api/router-profiles', body, cookie);
    const saved = await apiOk(corvane, 'GET', '/api/router-profiles', undefined, cookie);
    return { id: saved.find((p) => p.name === name).id, name, router };
  };
  alpha = await save('Alpha café', routers[0]);
  beta = await save('Beta kiosk', routers[1]);
});

after(async () => {
  await browser?.browser.close();
  await corvane?.stop();
  await Promise.all(routers.map((router) => router.stop()));
  if (home) rmSync(home, { recursive: true, force: true });
});

const open = (tab, hash) => tab.goto(corvane.url + '/' + hash);
const hashOf = (tab) => new URL(tab.url()).hash;
const siteHash = (site, pageName) => `#/sites/${site.id}/${pageName}`;

async function signIn({ name, password }) {
  await open(page, '#/sign-in');
  await page.fill('#signin-name', name);
  await page.fill('#signin-password', password);
  await page.click('#signin-submit');
}

const routerUsers = (router) =>
  withRouterApi(router, async (run) => (await run(['/ip/hotspot/user/print'])).map((u) => u.name));
const tableCodes = (tab) =>
  tab.$$eval('.vouchers-table tbody tr', (rows) => rows.map((r) => r.dataset.code));

test('with two sites the sites page comes first; Open goes to the site', async () => {
  await signIn(ADMIN);
  await page.waitForURL(/#\/sites$/);
  const cards = page.locator('.sites-page .site-card');
  await waitFor(async () => (await cards.count()) === 2, { what: 'two site cards' });
  assert.deepEqual(await cards.locator('.site-name').allTextContents(), [alpha.name, beta.name]);
  assert.deepEqual(
    await cards.evaluateAll((nodes) => nodes.map((n) => Number(n.dataset.site))),
    [alpha.id, beta.id],
  );
  for (const word of await cards.locator('.site-state').allTextContents()) {
    assert.ok(['connected', 'not answering', 'not connected'].includes(word), word);
  }
  assert.match(await cards.first().locator('.site-sales').textContent(), /^0 sold · /);
  assert.equal(await page.locator('#sidebar .sb-item.active .nav-label').textContent(), 'Sites');
  await shot(page, 'sites-page');

  await cards.nth(1).getByRole('button', { name: 'Open' }).click();
  await page.waitForURL(new RegExp(siteHash(beta, 'dashboard') + '$'));
  const badge = page.locator('.dashboard-page .dashboard-badge');
  await waitFor(async () => (await badge.textContent()).includes(beta.name), {
    what: 'the site in the dashboard badge',
  });
  const siteState = page.locator('#sidebar .sb-site .conn-state');
  await waitFor(async () => (await siteState.textContent()) === 'connected', {
    what: 'the site box connected',
  });
  assert.equal(
    await page.locator('#sidebar .sb-item', { hasText: 'Vouchers' }).getAttribute('href'),
    siteHash(beta, 'vouchers'),
  );

  // Once the site was opened its card tells its figures.
  await open(page, '#/sites');
  const betaCard = page.locator(`.site-card[data-site="${beta.id}"]`);
  await waitFor(async () => (await betaCard.locator('.site-state').textContent()) === 'connected', {
    what: 'the opened site connected on its card',
  });
  assert.deepEqual(browser.pageErrors, []);
});

test('two tabs on two sites generate at once, and each lists only its own router', async () => {
  const other = await browser.context.newPage();
  const otherErrors = [];
  other.on('pageerror', (err) => otherErrors.push(err));
  const sockets = [];
  for (const tab of [page, other]) tab.on('websocket', (ws) => sockets.push(ws.url()));
  try {
    const before = await Promise.all([routerUsers(alpha.router), routerUsers(beta.router)]);
    const tabs = [
      { tab: page, site: alpha, count: 4 },
      { tab: other, site: beta, count: 6 },
    ];
    for (const { tab, site } of tabs) {
      await open(tab, siteHash(site, 'vouchers'));
      await tab.locator('.vouchers-page .vouchers-generate').waitFor();
    }
    // Both dialogs filled, then both confirmed together.
    for (const { tab, count } of tabs) {
      await tab.locator('.vouchers-page .vouchers-generate').click();
      const dialog = tab.locator('.vouchers-generate-dialog');
      await dialog.locator('select[name="profile"] option').first().waitFor({ state: 'attached' });
      await dialog.locator('[name="count"]').fill(String(count));
    }
    await Promise.all(
      tabs.map(({ tab }) => tab.locator('.vouchers-generate-dialog .modal-confirm').click()),
    );
    await Promise.all(tabs.map(({ tab }) => tab.locator('.vouchers-result').waitFor()));

    const after = await Promise.all([routerUsers(alpha.router), routerUsers(beta.router)]);
    const made = after.map((names, i) => names.filter((name) => !before[i].includes(name)));
    assert.deepEqual(
      made.map((codes) => codes.length),
      [4, 6],
    );
    for (const [i, { tab }] of tabs.entries()) {
      await waitFor(async () => (await tableCodes(tab)).length === after[i].length, {
        what: `the list of tab ${i + 1}`,
      });
      const shown = await tableCodes(tab);
      assert.deepEqual([...shown].sort(), [...after[i]].sort());
      for (const code of made[1 - i]) assert.ok(!shown.includes(code), code);
    }
    // The live rates come from each tab's own site.
    await waitFor(() => sockets.length >= 2, { what: 'both rate sockets' });
    assert.ok(sockets.some((url) => url.endsWith('/ws/voucher-stats?site=' + alpha.id)), sockets);
    assert.ok(sockets.some((url) => url.endsWith('/ws/voucher-stats?site=' + beta.id)), sockets);
    await shot(page, 'sites-tab-alpha');
    await shot(other, 'sites-tab-beta');

    // The picker shows the same page on the other site.
    await page.locator('.vouchers-result .vouchers-result-later').click();
    await page.locator('#sidebar .sb-site-select').selectOption(String(beta.id));
    await page.waitForURL(new RegExp(siteHash(beta, 'vouchers') + '$'));
    await waitFor(async () => (await tableCodes(page)).length === after[1].length, {
      what: 'the other site in the first tab',
    });
    assert.ok((await tableCodes(page)).includes(made[1][0]));
    assert.deepEqual(otherErrors, []);
    assert.deepEqual(browser.pageErrors, []);
  } finally {
    await other.close();
  }
});

test('the sales of one site or of all, by site; a seller bound to a site', async () => {
  await open(page, siteHash(alpha, 'sales'));
  const generated = page.locator('.sales-total[data-total="generated"] .sales-count');
  await generated.filter({ hasText: '10' }).waitFor();
  const bySite = page.locator('.sales-table-card', {
    has: page.locator('.card-title', { hasText: 'By site' }),
  });
  const siteRows = () => bySite.locator('tbody .sales-key').allTextContents();
  await waitFor(async () => (await siteRows()).length === 2, { what: 'two sites in the table' });
  assert.deepEqual((await siteRows()).sort(), [alpha.name, beta.name]);

  await page.locator('#sales-site').selectOption(String(alpha.id));
  await generated.filter({ hasText: /^4$/ }).waitFor();
  await waitFor(async () => (await siteRows()).join() === alpha.name, { what: 'one site' });
  await shot(page, 'sites-sales');
  // Back to every site, as other tests of this browser expect.
  await page.locator('#sales-site').selectOption('');
  await generated.filter({ hasText: '10' }).waitFor();

  await open(page, siteHash(alpha, 'settings'));
  await page.locator('#settings-tab-operators').click();
  const row = page.locator(`.operators-row[data-name="${SELLER.name}"]`);
  assert.equal(await row.locator('.operators-binding').textContent(), 'all sites');
  await row.getByRole('button', { name: 'Sites' }).click();
  const dialog = page.locator('.operators-dialog');
  await dialog.getByLabel(beta.name).check();
  await dialog.locator('.modal-confirm').click();
  await row.locator('.operators-binding', { hasText: beta.name }).waitFor();
  const cookie = { cookie: await signInViaApi(corvane, ADMIN) };
  const operators = await apiOk(corvane, 'GET', '/api/operators', undefined, cookie);
  assert.deepEqual(operators.find((op) => op.name === SELLER.name).sites, [beta.id]);
  assert.deepEqual(browser.pageErrors, []);
});

test('a seller bound to one site sees and opens that site only', async () => {
  await page.locator('#sidebar .op-sign-out').click();
  await page.waitForURL(/#\/sign-in$/);
  await signIn(SELLER);
  // One site to see: the dashboard, which asks for a router first.
  await page.waitForURL(/#\/login$/);
  const profiles = page.locator('.connect-profile');
  await profiles.first().waitFor();
  assert.deepEqual(await profiles.locator('.connect-profile-name').allTextContents(), [beta.name]);
  await profiles.first().getByRole('button', { name: 'Connect' }).click();
  await page.waitForURL(new RegExp(siteHash(beta, 'dashboard') + '$'));
  const picker = page.locator('#sidebar .sb-site-select');
  const choices = () => picker.locator('option').allTextContents();
  await waitFor(async () => (await choices()).join() === beta.name, {
    what: 'the picker with the one site',
  });

  await open(page, '#/sites');
  await page.locator('.site-card').first().waitFor();
  assert.deepEqual(await page.locator('.site-card .site-name').allTextContents(), [beta.name]);

  // The other site by address: refused, and back to the sites.
  await open(page, siteHash(alpha, 'vouchers'));
  await errorToast(page, 'is not yours').waitFor();
  await page.waitForURL(/#\/sites$/);
  assert.equal(
    await page.evaluate(async (id) => (await fetch(`/api/sites/${id}/vouchers`)).status, alpha.id),
    403,
  );
  assert.equal(await page.locator('.vouchers-page').count(), 0);
  await shot(page, 'sites-seller');
  assert.deepEqual(browser.pageErrors, []);
});

test('the server agrees: the seller lists one site', async () => {
  const cookie = { cookie: await signInViaApi(corvane, SELLER) };
  const sites = await apiOk(corvane, 'GET', '/api/sites', undefined, cookie);
  assert.deepEqual(
    sites.map((site) => site.id),
    [beta.id],
  );
  const other = await api(corvane, 'GET', `/api/sites/${alpha.id}`, undefined, cookie);
  assert.equal(other.status, 403);
});
