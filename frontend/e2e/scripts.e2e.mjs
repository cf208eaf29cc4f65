// The scripts page against the real server and the simulator: script upload,
// edit and delete, the expiry scheduler install, and the terminal on the
// simulator's SSH console (port 22 of a private loopback address, so this
// needs root, as in CI; it fails rather than skips when it cannot bind).
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { test } from 'node:test';
import {
  api,
  apiOk,
  expectToast,
  shot,
  trustHostKey,
  useStack,
  waitFor,
  waitForScheduler,
  withRouterApi,
} from './harness.mjs';

// A name that would run script if it were ever put into the page as markup,
// and that the console still reads as one word.
const MARKUP_NAME = '<img/src=x/onerror=alert(1)>';

let page;
let confirms;
const stack = useStack({ router: { ssh: true, traffic: false } }, async (s) => {
  page = s.page;
  // Deletion asks through the browser's confirmation: accept those; any other
  // dialog (an alert from injected markup) stays a failure.
  s.confirms.answer = true;
  confirms = s.confirms.questions;
  await waitForScheduler(s.corvane);
  await s.goto('#/scripts');
  await page.locator('.scripts-page').waitFor();
  // The router's SSH host key is trusted once, for every terminal after.
  await trustHostKey(page);
});

// A fresh visit of the page (a new list load and a new terminal).
async function visitScripts() {
  await stack.goto('#/dashboard');
  // Let the other page finish drawing first, so its late render cannot land
  // over this one.
  await page.waitForFunction(
    () => document.querySelector('#content > *') && !document.querySelector('.scripts-page'),
  );
  await stack.goto('#/scripts');
  await page.locator('.scripts-page').waitFor();
}

async function routerScripts() {
  const list = await apiOk(stack.corvane, 'GET', '/api/scripts');
  return Object.fromEntries(list.map((s) => [s.name, s.source]));
}

function card(name) {
  return page.locator('.script-card').filter({ has: page.getByText(name, { exact: true }) });
}

test('scripts are uploaded, edited and deleted; names stay text', async () => {
  const uploadPanel = page.locator('.upload-panel');
  const nameField = page.getByLabel('Script Name');
  const sourceField = page.getByLabel('Source (.rsc)');
  const requests = [];
  page.on('request', (req) => {
    if (req.url().includes('/api/scripts') && req.method() !== 'GET') requests.push(req.method());
  });

  await card('voucher-expiry-cleanup').waitFor();
  assert.equal(await uploadPanel.isVisible(), false);
  await page.getByRole('button', { name: '+ Upload' }).click();
  await uploadPanel.waitFor();
  assert.equal(await nameField.getAttribute('placeholder'), 'my-script');
  assert.equal(await sourceField.getAttribute('placeholder'), ':log info message=hello');

  // A name of blanks is refused without a request.
  await nameField.fill('   ');
  await sourceField.fill(':log info message=x');
  await uploadPanel.getByRole('button', { name: 'Upload', exact: true }).click();
  await expectToast(page, '✕ Name and source required');
  assert.deepEqual(requests, []);

  // A file fills the source and, with no name typed, the name.
  await nameField.fill('');
  const fileText = ':log info message=from-file\n';
  let chooser = page.waitForEvent('filechooser');
  await uploadPanel.getByRole('button', { name: 'From file' }).click();
  await (await chooser).setFiles({
    name: 'cleanup.rsc',
    mimeType: 'text/plain',
    buffer: Buffer.from(fileText),
  });
  await waitFor(async () => (await nameField.inputValue()) === 'cleanup', {
    what: 'name from file',
  });
  assert.equal(await sourceField.inputValue(), fileText);
  // ...but a typed name is kept.
  await nameField.fill('hello');
  chooser = page.waitForEvent('filechooser');
  await uploadPanel.getByRole('button', { name: 'From file' }).click();
  await (await chooser).setFiles({
    name: 'other.txt',
    mimeType: 'text/plain',
    buffer: Buffer.from(':log info message=hello'),
  });
  await waitFor(async () => (await sourceField.inputValue()) === ':log info message=hello', {
    what: 'source from file',
  });
  assert.equal(await nameField.inputValue(), 'hello');

  // Cancel hides the panel and keeps what was typed.
  await uploadPanel.getByRole('button', { name: 'Cancel' }).click();
  assert.equal(await uploadPanel.isVisible(), false);
  await page.getByRole('button', { name: '+ Upload' }).click();
  assert.equal(await nameField.inputValue(), 'hello');

  await nameField.fill('  hello  ');
  await uploadPanel.getByRole('button', { name: 'Upload', exact: true }).click();
  await expectToast(page, 'Script uploaded');
  await card('hello').waitFor();
  assert.equal(await uploadPanel.isVisible(), false);
  assert.equal(await nameField.inputValue(), '');
  assert.equal(await sourceField.inputValue(), '');
  assert.equal((await routerScripts()).hello, ':log info message=hello');

  // Markup in a name and source is shown as text and never runs.
  await page.getByRole('button', { name: '+ Upload' }).click();
  await nameField.fill(MARKUP_NAME);
  await sourceField.fill('<script>alert(2)</script>');
  await uploadPanel.getByRole('button', { name: 'Upload', exact: true }).click();
  await card(MARKUP_NAME).waitFor();
  assert.equal(await page.locator('.scripts-list img, .scripts-list script').count(), 0);
  await card(MARKUP_NAME).getByRole('button', { name: 'Source' }).click();
  assert.equal(
    await card(MARKUP_NAME).locator('textarea').inputValue(),
    '<script>alert(2)</script>',
  );
  await shot(page, 'scripts-list');

  // Editing: the source panel toggles; Save replaces the source.
  const hello = card('hello');
  const editor = hello.locator('textarea');
  assert.equal(await editor.isVisible(), false);
  await hello.getByRole('button', { name: 'Source' }).click();
  assert.equal(await editor.inputValue(), ':log info message=hello');
  await editor.fill(':log info message=edited');
  await hello.getByRole('button', { name: 'Save' }).click();
  await expectToast(page, 'Script saved');
  await waitFor(async () => (await routerScripts()).hello === ':log info message=edited', {
    what: 'edited source on the router',
  });

  // When the add after the delete fails, the script is put back as it was and
  // the edit stays on screen.
  await hello.getByRole('button', { name: 'Source' }).click();
  let posts = 0;
  await page.route('**/api/scripts', async (route) => {
    if (route.request().method() === 'POST' && posts++ === 0) {
      await route.fulfill({
        status: 500,
        contentType: 'application/json',
        body: '{"message":"router refused"}',
      });
    } else {
      await route.continue();
    }
  });
  await editor.fill(':log info message=lost?');
  await hello.getByRole('button', { name: 'Save' }).click();
  await expectToast(page, '✕ router refused');
  await waitFor(async () => posts === 2, { what: 'the restoring upload' });
  await page.unroute('**/api/scripts');
  await waitFor(async () => (await routerScripts()).hello === ':log info message=edited', {
    what: 'the script restored on the router',
  });
  assert.equal(await editor.inputValue(), ':log info message=lost?');

  // Delete asks first: declined, nothing happens.
  stack.confirms.answer = false;
  await card('hello').getByRole('button', { name: 'Delete' }).click();
  await waitFor(async () => confirms.length > 0, { what: 'the confirmation' });
  stack.confirms.answer = true;
  assert.equal('hello' in (await routerScripts()), true);
  assert.equal(await card('hello').count(), 1);
  // Accepted, the script goes; a name with markup and slashes travels safely
  // in the path.
  for (const name of ['hello', MARKUP_NAME]) {
    await card(name).getByRole('button', { name: 'Delete' }).click();
    await expectToast(page, 'Script deleted');
    await card(name).waitFor({ state: 'detached' });
    assert.equal(confirms.at(-1), `Delete script "${name}"?`);
    assert.equal(name in (await routerScripts()), false);
  }
  assert.deepEqual(stack.pageErrors, []);
});

test('Setup Scheduler installs the cleanup script and its hourly entry', async () => {
  // Take the router back to a state without the expiry cleanup.
  await withRouterApi(stack.router, async (run) => {
    for (const row of await run(['/system/scheduler/print', '?name=voucher-expiry-scheduler'])) {
      await run(['/system/scheduler/remove', `=.id=${row['.id']}`]);
    }
  });
  const removed = await api(stack.corvane, 'DELETE', '/api/scripts/voucher-expiry-cleanup');
  assert.equal(removed.status, 204);
  const before = await api(stack.corvane, 'GET', '/api/scripts/scheduler');
  assert.deepEqual(before.body, { exists: false });
  await visitScripts();
  await page.getByText('No scripts on router. Upload one!').waitFor();

  await page.getByRole('button', { name: 'Setup Scheduler' }).click();
  await expectToast(page, 'Expiry scheduler set up on router');
  assert.deepEqual((await api(stack.corvane, 'GET', '/api/scripts/scheduler')).body, {
    exists: true,
    interval: '1h',
  });
  // The list is not reloaded by the install; the next visit shows the script.
  assert.equal(await card('voucher-expiry-cleanup').count(), 0);
  await visitScripts();
  await card('voucher-expiry-cleanup').waitFor();
  await shot(page, 'scripts-scheduler');
  assert.deepEqual(stack.pageErrors, []);
});

test('the terminal talks to the router console and runs scripts', async () => {
  const sockets = [];
  page.on('websocket', (ws) => {
    if (ws.url().endsWith('/ws/terminal')) sockets.push(ws);
  });
  await visitScripts();
  const output = page.locator('.term-output');
  const input = page.getByPlaceholder('type a RouterOS command...');
  const status = page.locator('.term-status');

  await waitFor(async () => (await status.textContent()) === 'connected', {
    what: 'terminal connected',
  });
  await waitFor(async () => (await output.textContent()).includes('[admin@MikroTik] > '), {
    what: 'the console prompt',
  });
  assert.ok((await output.textContent()).includes('MikroTik RouterOS'));
  // Connected: the input has the focus, so typing goes straight to the router.
  assert.equal(await input.evaluate((el) => el === document.activeElement), true);

  const outputHas = (text, what) =>
    waitFor(async () => (await output.textContent()).includes(text), { what });
  await input.pressSequentially('/system resource print');
  await input.press('Enter');
  assert.equal(await input.inputValue(), '');
  await outputHas('› /system resource print\n', 'the echoed command');
  await outputHas('board-name: ', 'resource output');

  await input.fill('/log print');
  await input.press('Enter');
  // 200 lines arrive over several frames; the last one is there in the end.
  await outputHas('simulated log entry number 200', 'the whole log');
  await shot(page, 'scripts-terminal');

  // History: newest first, stops at the oldest; down returns to empty.
  const recalled = [];
  for (const key of ['ArrowUp', 'ArrowUp', 'ArrowUp', 'ArrowDown', 'ArrowDown']) {
    await input.press(key);
    recalled.push(await input.inputValue());
  }
  assert.deepEqual(recalled, [
    '/log print',
    '/system resource print',
    '/system resource print',
    '/log print',
    '',
  ]);

  // "Run" types the console command; the router's cleanup then really runs
  // and removes a voucher that expired long ago.
  await withRouterApi(stack.router, (run) =>
    run([
      '/ip/hotspot/user/add',
      '=name=OLDVOUCH',
      '=password=OLDVOUCH',
      '=comment=exp:2020-01-01 00:00:00|validity:1d|profile:default',
    ]),
  );
  const voucherNames = async () =>
    (await api(stack.corvane, 'GET', '/api/vouchers')).body.map((v) => v.name);
  assert.ok((await voucherNames()).includes('OLDVOUCH'));
  await page.getByRole('button', { name: 'clear' }).click();
  assert.equal(await output.textContent(), '');
  await card('voucher-expiry-cleanup').getByRole('button', { name: 'Run' }).click();
  await outputHas('› /system script run name=voucher-expiry-cleanup\n', 'the run echo');
  await waitFor(async () => !(await voucherNames()).includes('OLDVOUCH'), {
    what: 'the expired voucher removed by the cleanup run',
  });
  const text = await output.textContent();
  assert.ok(text.startsWith('› /system script run name=voucher-expiry-cleanup\n'), text);
  await outputHas('[admin@MikroTik] > ', 'the prompt after the run');

  // Console output with markup stays text.
  await input.fill(`${MARKUP_NAME} now`);
  await input.press('Enter');
  await outputHas(`bad command name ${MARKUP_NAME}`, 'the console refusal');
  assert.equal(await output.locator('img').count(), 0);

  // Leaving the page closes the terminal socket.
  const terminal = sockets.at(-1);
  assert.ok(terminal);
  const closed = terminal.isClosed()
    ? Promise.resolve()
    : new Promise((resolve) => terminal.once('close', resolve));
  await stack.goto('#/dashboard');
  await closed;
  assert.deepEqual(stack.pageErrors, []);
});

test('a refused SSH login shows the error, and the dead terminal ignores input', async () => {
  // Pin another key for the router, as if its host key had changed.
  const other = 'SHA256:' + randomBytes(32).toString('base64').replace(/=+$/, '');
  await apiOk(stack.corvane, 'POST', '/api/ssh-host-keys', {
    host: stack.router.host,
    port: 22,
    fingerprint: other,
  });

  await visitScripts();
  const output = page.locator('.term-output');
  const status = page.locator('.term-status');
  await waitFor(async () => (await status.textContent()) === 'disconnected', {
    what: 'terminal closed',
  });
  const text = await output.textContent();
  assert.match(text, /^error: SSH connection failed: the router's SSH host key changed: .+\r\n$/);
  assert.ok(text.includes(`, but ${other} is pinned for ${stack.router.host}:22;`), text);
  const colour = await output.locator('span').first().evaluate((el) => getComputedStyle(el).color);
  assert.equal(colour, 'rgb(217, 119, 6)');

  // Neither a typed command nor "Run" does anything on a closed socket.
  const input = page.getByPlaceholder('type a RouterOS command...');
  await input.fill('/log print');
  await input.press('Enter');
  assert.equal(await input.inputValue(), '/log print');
  await card('voucher-expiry-cleanup').getByRole('button', { name: 'Run' }).click();
  assert.equal(await output.textContent(), text);
  await shot(page, 'scripts-terminal-refused');
  assert.deepEqual(stack.pageErrors, []);
});
