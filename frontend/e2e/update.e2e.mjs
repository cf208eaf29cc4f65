// The update notifier against the test build of corvane, whose update server
// is a local HTTPS stand-in: the launch check, manual checks from the sidebar
// and the settings page, the overlay for normal and forced updates, and
// installs that the server refuses or whose download fails verification.
// The program runs from a copy of its executable in a throwaway folder, so an
// install can never touch the build tree.
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, beforeEach, test } from 'node:test';
import { shot, startStack, waitFor } from './harness.mjs';
import { assetNames, sha256Hex, startUpdateServer, updateTestBin } from './update-server.mjs';

const ASSET = Buffer.from('#!/bin/sh\necho not really a release\n');

let updates;
let stack;
let exeDir;
let exe;
let exeBytes;

before(async () => {
  updates = await startUpdateServer();
  exeDir = mkdtempSync(path.join(tmpdir(), 'corvane-e2e-exe-'));
  exe = path.join(exeDir, 'corvane');
  copyFileSync(updateTestBin(), exe);
  exeBytes = readFileSync(exe);
  stack = await startStack({
    corvane: {
      bin: exe,
      env: { CORVANE_TEST_UPDATE_ORIGIN: updates.origin, SSL_CERT_FILE: updates.caFile },
    },
  });
});
after(async () => {
  await stack?.stop();
  await updates?.stop();
  if (exeDir) rmSync(exeDir, { recursive: true, force: true });
});

// A manifest for 1.2.0 whose digests all name `digestOf` (null: none).
function manifest({ minimum = '1.0.0', notes, digestOf = ASSET } = {}) {
  const m = {
    latest_version: '1.2.0',
    minimum_supported_version: minimum,
    release_date: '2026-03-01',
    download_url: updates.releaseBase('1.2.0'),
  };
  if (notes !== undefined) m.notes = notes;
  if (digestOf !== null) {
    m.sha256 = Object.fromEntries(assetNames('1.2.0').map((name) => [name, sha256Hex(digestOf)]));
  }
  return m;
}

// A fresh tab on the dashboard with automatic checks off, so that only the
// test's own checks open the overlay.
async function freshPage() {
  const { page } = stack;
  await stack.open('#/dashboard');
  await page.evaluate(() => localStorage.setItem('updater_auto', '0'));
  await page.reload();
  await page.locator('#update-dot').waitFor({ state: 'attached' });
}

const overlay = () => stack.page.locator('.update-overlay');

beforeEach(() => {
  updates.setAsset(ASSET);
  updates.setManifest(manifest());
});

test('the launch check opens the overlay, and "Later" closes it', async () => {
  const { page } = stack;
  const markup = '<img src=x onerror="window.__ran=1">';
  updates.setManifest(manifest({ notes: ['Faster voucher lists', markup] }));
  await stack.open('#/dashboard');
  await page.evaluate(() => localStorage.clear());
  await page.reload();

  // With empty storage the first automatic check runs 4 s after loading.
  await overlay().waitFor({ timeout: 15000 });
  const box = overlay();
  assert.equal(await box.locator('.update-title').textContent(), 'Update Available');
  assert.equal(await box.locator('.update-date').textContent(), 'Released 2026-03-01');
  assert.equal(await box.locator('.update-current').textContent(), '1.0.0');
  assert.equal(await box.locator('.update-latest').textContent(), '1.2.0');
  assert.equal(await box.locator('.update-notes-heading').textContent(), "What's New");
  assert.deepEqual(await box.locator('.update-note-text').allTextContents(), ['Faster voucher lists', markup]);
  assert.equal(await box.locator('img').count(), 0);
  assert.equal(await box.locator('.update-required').count(), 0);
  assert.equal(await box.locator('.update-install').textContent(), '↑Install & Restart');
  assert.equal(await box.locator('.update-error').isVisible(), false);
  assert.equal(await page.locator('#update-dot').isVisible(), true);
  await shot(page, 'update-overlay');

  // A click outside the box leaves it open.
  await page.mouse.click(5, 5);
  assert.equal(await overlay().count(), 1);

  await box.getByRole('button', { name: 'Later' }).click();
  assert.equal(await overlay().count(), 0);
  // The dot stays until the sidebar is drawn again.
  assert.equal(await page.locator('#update-dot').isVisible(), true);
  assert.equal(await page.evaluate(() => window.__ran), undefined);
  assert.deepEqual(stack.pageErrors, []);
});

test('the overlay stays over a route change, and closes with "Later" after it', async () => {
  const { page } = stack;
  await freshPage();
  await page.click('.sb-update');
  await overlay().waitFor();
  await stack.goto('#/vouchers');
  await page.locator('.vouchers-page').waitFor();
  assert.equal(await overlay().count(), 1);
  await overlay().getByRole('button', { name: 'Later' }).click();
  assert.equal(await overlay().count(), 0);
  assert.deepEqual(stack.pageErrors, []);
});

test('a forced update shows "Required" and cannot be put off', async () => {
  const { page } = stack;
  updates.setManifest(manifest({ minimum: '1.1.0' }));
  await freshPage();
  await page.click('.sb-update');
  await overlay().waitFor();
  assert.equal(await overlay().locator('.update-required').textContent(), 'Required');
  assert.equal(await overlay().getByRole('button', { name: 'Later' }).count(), 0);
  assert.equal(await overlay().locator('.update-no-notes').textContent(), 'No release notes provided.');
  await shot(page, 'update-overlay-forced');

  // A second check finds the same update and opens no second overlay.
  await waitFor(async () => (await page.textContent('.sb-update-label')) === 'Check for Updates', {
    what: 'the sidebar button to come back',
  });
  const checks = updates.requests.filter((r) => r.startsWith('GET /json-h/')).length;
  // The overlay covers the sidebar; the button is pressed from script.
  await page.locator('.sb-update').dispatchEvent('click');
  await waitFor(() => updates.requests.filter((r) => r.startsWith('GET /json-h/')).length > checks, {
    what: 'the second check',
  });
  await waitFor(async () => (await page.textContent('.sb-update-label')) === 'Check for Updates', {
    what: 'the second check to end',
  });
  assert.equal(await overlay().count(), 1);
});

test('a manual check with nothing newer names the running version', async () => {
  const { page } = stack;
  updates.setManifest({ ...manifest(), latest_version: '1.0.0' });
  await freshPage();
  await stack.goto('#/settings');
  await page.click('#settings-tab-updates');
  await page.click('#settings-check-now');
  await page.locator('.update-notice').waitFor();
  assert.equal(await page.textContent('.update-notice'), "✓You're on the latest version (1.0.0).");
  assert.equal(await page.textContent('#settings-status'), '');
  assert.equal(await overlay().count(), 0);
  await shot(page, 'update-latest-notice');
});

test('an install the server refuses shows its message and can be retried', async () => {
  const { page } = stack;
  // No digest for the asset: the server will not install what it cannot verify.
  updates.setManifest(manifest({ digestOf: null }));
  await freshPage();
  await page.click('.sb-update');
  await overlay().waitFor();
  await overlay().locator('.update-install').click();
  const error = overlay().locator('.update-error');
  await error.waitFor();
  assert.match(await error.textContent(), /^update server gives no SHA-256 digest for tamberly_v1\.2\.0_linux_/);
  assert.equal(await overlay().locator('.update-install').textContent(), '↑Install & Restart');
  assert.equal(await overlay().locator('.update-install').isEnabled(), true);
  await shot(page, 'update-install-refused');

  // The operator can try again once the manifest is right; the error line
  // hides while the new attempt runs.
  updates.setManifest(manifest({ digestOf: Buffer.from('other bytes') }));
  await overlay().locator('.update-install').click();
  await waitFor(async () => (await overlay().locator('.update-install').textContent()) === '↻Restarting…', {
    what: 'the restarting label',
  });
  assert.equal(await error.isVisible(), false);
  assert.equal(await overlay().locator('.update-install').isDisabled(), true);
  await shot(page, 'update-install-restarting');

  // The download does not match the manifest's digest: the server reports it
  // on its error output, keeps its executable and removes the staging file.
  await waitFor(() => /update failed: /.test(stack.corvane.output()), {
    timeout: 15000,
    what: 'the failed install to be reported',
  });
  assert.ok(updates.requests.some((r) => r.startsWith('GET /releases/v1.2.0/tamberly_v1.2.0_linux_')));
  assert.deepEqual(readFileSync(exe), exeBytes);
  assert.deepEqual(readdirSync(exeDir), ['corvane']);

  // The page reloads itself 4 s after the install was accepted.
  await page.waitForFunction(() => !document.querySelector('.update-overlay'), null, { timeout: 10000 });
  await page.locator('#update-dot').waitFor({ state: 'attached' });
  assert.deepEqual(stack.pageErrors, []);
});
