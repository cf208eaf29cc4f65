// The profiles page: create, edit and delete through the page, each checked
// on the simulated router through the API; router refusals reach the error
// toast; a name full of markup stays text everywhere it is shown.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { api, apiOk, errorToast, shot, toast, useStack } from './harness.mjs';

const MARKUP_NAME = '<img src=x onerror=alert(1)>';

// Deletions ask with the browser's confirmation; a test answers it through
// stack.confirms (until then any dialog counts as a page error).
let page;
const stack = useStack({}, (s) => {
  page = s.page;
});

const card = (name) => page.locator('.pf-card').filter({ has: page.locator('.pf-name', { hasText: name }) });
const dialog = () => page.locator('.modal-backdrop');

async function routerProfiles() {
  const list = await apiOk(stack.corvane, 'GET', '/api/profiles');
  return Object.fromEntries(list.map((p) => [p.name, p]));
}

test('the list shows the router profiles with their summary line', async () => {
  await stack.goto('#/profiles');
  await card('default').waitFor();
  assert.equal(await page.locator('.pf-title').textContent(), 'Profiles');
  assert.equal(
    await card('default').locator('.pf-summary').textContent(),
    'rate: — | timeout: — | shared: 1',
  );
  await shot(page, 'profiles-list');
});

test('a profile is created through the dialog', async () => {
  await page.locator('#new-profile-btn').click();
  assert.equal(await dialog().locator('.modal-title').textContent(), 'New Hotspot Profile');
  assert.equal(await dialog().locator('.modal-confirm').textContent(), 'Create');
  assert.equal(await dialog().locator('#pf-shared').inputValue(), '1');
  await dialog().locator('#pf-name').fill(' 1day ');
  await dialog().locator('#pf-rate').fill('5M/5M ');
  await dialog().locator('#pf-timeout').fill(' 1d');
  await dialog().locator('#pf-shared').fill('2');
  await shot(page, 'profiles-new-dialog');
  await dialog().locator('.modal-confirm').click();
  await toast(page, 'Profile created').waitFor();
  await dialog().waitFor({ state: 'detached' });
  await card('1day').waitFor();
  assert.equal(
    await card('1day').locator('.pf-summary').textContent(),
    'rate: 5M/5M | timeout: 1d | shared: 2',
  );
  const made = (await routerProfiles())['1day'];
  assert.equal(made.rate_limit, '5M/5M');
  assert.equal(made.session_timeout, '1d');
  assert.equal(made.shared_users, '2');
});

test('a refused creation keeps the dialog open and shows the router text', async () => {
  await page.locator('#new-profile-btn').click();
  await dialog().locator('#pf-name').fill('fast');
  await dialog().locator('#pf-rate').fill('lots');
  await dialog().locator('.modal-confirm').click();
  await errorToast(page, 'invalid value for argument rate-limit').waitFor();
  assert.match(
    await errorToast(page, 'rate-limit').last().textContent(),
    /^✕ (from RouterOS device: )?invalid value for argument rate-limit$/,
  );
  assert.equal(await dialog().count(), 1);
  assert.equal(await dialog().locator('#pf-name').inputValue(), 'fast');
  assert.equal(await dialog().locator('#pf-rate').inputValue(), 'lots');
  assert.equal((await routerProfiles()).fast, undefined);
  await shot(page, 'profiles-create-refused');
  await dialog().locator('.modal-cancel').click();
  await dialog().waitFor({ state: 'detached' });
});

test('editing changes the router profile; a cleared rate limit is written empty', async () => {
  await card('1day').locator('.pf-edit').click();
  assert.equal(await dialog().locator('.modal-title').textContent(), 'Edit Profile: 1day');
  assert.equal(await dialog().locator('.modal-confirm').textContent(), 'Save');
  assert.equal(await dialog().locator('#pf-name').count(), 0);
  assert.equal(await dialog().locator('#pf-rate').inputValue(), '5M/5M');
  assert.equal(await dialog().locator('#pf-timeout').inputValue(), '1d');
  assert.equal(await dialog().locator('#pf-shared').inputValue(), '2');
  await dialog().locator('#pf-rate').fill('');
  await dialog().locator('#pf-timeout').fill(' 12h ');
  await dialog().locator('#pf-shared').fill('');
  await dialog().locator('.modal-confirm').click();
  await toast(page, 'Profile updated').waitFor();
  await dialog().waitFor({ state: 'detached' });

  const changed = (await routerProfiles())['1day'];
  assert.equal(changed.rate_limit, '');
  assert.equal(changed.session_timeout, '12h');
  assert.equal(changed.shared_users, '2', 'an empty shared-users field leaves the value alone');
  await page
    .locator('.pf-card .pf-summary', { hasText: 'rate: — | timeout: 12h | shared: 2' })
    .waitFor();
});

test('a failed update shows the server message and keeps the dialog', async () => {
  await card('1day').locator('.pf-edit').click();
  // Removed behind the page's back: the update now names a missing profile.
  const gone = await api(stack.corvane, 'DELETE', '/api/profiles/1day');
  assert.equal(gone.status, 204, gone.text);
  await dialog().locator('.modal-confirm').click();
  await errorToast(page, 'profile 1day not found').waitFor();
  assert.equal(await dialog().count(), 1);
  await dialog().locator('.modal-close').click();
});

test('a profile name with markup stays text in the card, the dialog and the question', async () => {
  await apiOk(stack.corvane, 'POST', '/api/profiles', { name: MARKUP_NAME, rate_limit: '1M/2M' });
  await page.reload();
  await card(MARKUP_NAME).waitFor();
  assert.equal(await card(MARKUP_NAME).locator('.pf-name').textContent(), MARKUP_NAME);
  assert.equal(await page.locator('#content img').count(), 0);

  await card(MARKUP_NAME).locator('.pf-edit').click();
  assert.equal(await dialog().locator('.modal-title').textContent(), `Edit Profile: ${MARKUP_NAME}`);
  assert.equal(await dialog().locator('img').count(), 0);
  await shot(page, 'profiles-markup-edit');
  await dialog().locator('.modal-cancel').click();

  // Declining the question sends nothing.
  stack.confirms.answer = false;
  await card(MARKUP_NAME).locator('.pf-delete').click();
  assert.deepEqual(stack.confirms.questions, [`Delete profile "${MARKUP_NAME}"?`]);
  assert.ok((await routerProfiles())[MARKUP_NAME]);

  stack.confirms.answer = true;
  await card(MARKUP_NAME).locator('.pf-delete').click();
  await toast(page, 'Profile deleted').waitFor();
  await card(MARKUP_NAME).waitFor({ state: 'detached' });
  assert.equal((await routerProfiles())[MARKUP_NAME], undefined);
  assert.deepEqual(stack.confirms.questions.at(-1), `Delete profile "${MARKUP_NAME}"?`);
  await shot(page, 'profiles-after-delete');

  assert.deepEqual(stack.pageErrors, []);
});

test('a failed deletion shows the router text', async () => {
  // The router refuses to remove its default profile.
  stack.confirms.answer = true;
  await card('default').locator('.pf-delete').click();
  await errorToast(page, 'cannot remove default profile').waitFor();
  assert.ok((await routerProfiles()).default);
});

test('losing the router mid-dialog shows the error and moves to the connect page', async () => {
  await page.locator('#new-profile-btn').click();
  await dialog().locator('#pf-name').fill('late');
  const res = await api(stack.corvane, 'POST', '/api/auth/disconnect');
  assert.equal(res.status, 204, res.text);
  await dialog().locator('.modal-confirm').click();
  await errorToast(page, 'not connected to router').waitFor();
  await page.waitForURL(/#\/login$/);
  await shot(page, 'profiles-disconnected');
});
