// The first start of a server without any operator: the sign-in page says
// how to create the first admin, and the setup address the server printed in
// its log creates it and signs it in. Started without the local-admin
// exception, so this browser is treated like any other.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { api, connectViaForm, shot, useStack } from './harness.mjs';

const ROOT = { name: 'root-admin', password: 'first-admin-pass' };

let page;
const stack = useStack(
  { router: { traffic: false }, corvane: { args: ['-trust-local=false'] }, connect: false },
  (s) => {
    page = s.page;
  },
);

// The setup address the server printed when it started.
function setupAddress() {
  const match = stack.corvane.output().match(/https?:\/\/\S+\/#\/setup\/[^\s"']+/);
  assert.ok(match, 'no setup address in the log:\n' + stack.corvane.output());
  return match[0];
}

const hashOf = (address) => address.slice(address.indexOf('#'));

test('with no operator the sign-in page says how to create the first admin', async () => {
  assert.deepEqual((await api(stack.corvane, 'GET', '/api/setup')).body, { needed: true });
  await stack.open('#/dashboard');
  await page.waitForURL(/#\/sign-in$/);
  const card = page.locator('#signin-setup');
  await card.waitFor();
  assert.equal(await page.locator('#signin-form').isVisible(), false);
  const text = await card.textContent();
  assert.match(text, /setup address/);
  assert.ok(text.includes(stack.corvane.url + '/#/setup/'), text);
  assert.ok(text.includes('corvane -action add-operator -name NAME'), text);
  assert.ok(
    text.includes(
      'sudo -u corvane corvane -action add-operator -name NAME -data-dir /var/lib/corvane/.tamberly',
    ),
    text,
  );
  await shot(page, 'setup-needed');
  assert.deepEqual(stack.pageErrors, []);
});

test('a setup address with a wrong token is refused with the server message', async () => {
  await stack.open('#/setup/not-the-token');
  await page.locator('#setup-form').waitFor();
  await page.fill('#setup-name', ROOT.name);
  await page.fill('#setup-password', ROOT.password);
  await page.fill('#setup-confirm', ROOT.password);
  await page.click('#setup-submit');
  const error = page.locator('#setup-error');
  await error.waitFor();
  assert.equal(
    await error.locator('.signin-error-line').first().textContent(),
    'invalid or expired setup token',
  );
  assert.equal((await api(stack.corvane, 'GET', '/api/setup')).body.needed, true);
});

test('the setup address creates the first admin and signs it in', async () => {
  await stack.open(hashOf(setupAddress()));
  await page.locator('#setup-form').waitFor();
  assert.equal(await page.locator('#sidebar').isVisible(), false);

  // A mismatch is caught before anything is sent.
  await page.fill('#setup-name', ROOT.name);
  await page.fill('#setup-password', ROOT.password);
  await page.fill('#setup-confirm', ROOT.password + 'x');
  await page.click('#setup-submit');
  await page.locator('#setup-error', { hasText: 'Passwords do not match' }).waitFor();
  assert.equal((await api(stack.corvane, 'GET', '/api/setup')).body.needed, true);
  await shot(page, 'setup-form');

  await page.fill('#setup-confirm', ROOT.password);
  await page.click('#setup-submit');
  // To the dashboard, which sends on to the connect page: no router yet.
  await page.waitForURL(/#\/login$/);
  await page.locator('.connect-page #connect-form').waitFor();
  assert.match(
    await page.locator('#connect-operator').textContent(),
    new RegExp(`Signed in as ${ROOT.name} \\(admin\\)`),
  );
  const who = await page.evaluate(async () => (await fetch('/api/session')).json());
  assert.deepEqual({ name: who.name, role: who.role }, { name: ROOT.name, role: 'admin' });
  assert.equal((await api(stack.corvane, 'GET', '/api/setup')).body.needed, false);

  // Connected, the admin's pages are all there.
  const { router } = stack;
  await connectViaForm(page, router);
  await page.locator('#sidebar .nav-label').first().waitFor();
  assert.deepEqual(await page.locator('#sidebar .nav-label').allTextContents(), [
    'Sites',
    'Dashboard',
    'Hotspot',
    'Profiles',
    'Vouchers',
    'Sales',
    'Scripts',
    'Settings',
  ]);
  assert.equal(await page.locator('#sidebar .op-name').textContent(), ROOT.name);
  await shot(page, 'setup-done-dashboard');
  assert.deepEqual(stack.pageErrors, []);
});

test('once done, the setup address and the sign-in page say so', async () => {
  await stack.open(hashOf(setupAddress()));
  await page.locator('#setup-done').waitFor();
  assert.equal(await page.locator('#setup-form').isVisible(), false);

  // Still signed in from the setup: the sign-in page goes straight on.
  await page.locator('#setup-done a', { hasText: 'Go to sign in' }).click();
  await page.waitForURL(/#\/dashboard$/);
  await page.locator('#sidebar .op-sign-out').click();
  await page.waitForURL(/#\/sign-in$/);
  await page.locator('#signin-form').waitFor();
  assert.equal(await page.locator('#signin-setup').isVisible(), false);
  assert.deepEqual(stack.pageErrors, []);
});
