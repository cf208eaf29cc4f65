// End-to-end harness: the real corvane binary (production serving, embedded
// UI, temporary HOME) and the RouterOS simulator binary on loopback, driven by
// Debian's Chromium through playwright-core. Binaries come from CORVANE_BIN
// and ROUTERSIM_BIN; screenshots go to CORVANE_E2E_ARTIFACTS.
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, afterEach, before } from 'node:test';
import { chromium } from 'playwright-core';

const START_TIMEOUT_MS = 20000;
const children = new Set();

// A child still running when the test process ends would hold its port.
process.on('exit', () => {
  for (const child of children) child.kill('SIGKILL');
});

function requireEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: point it at the built binary`);
  return value;
}

// Starts a process and resolves once `pattern` matches its output; the match
// is returned with the process and a stop() that waits for the exit.
function startProcess(file, args, { env, pattern, name }) {
  return new Promise((resolve, reject) => {
    const child = spawn(file, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    children.add(child);
    let output = '';
    let settled = false;
    const timer = setTimeout(() => {
      fail(new Error(`${name} did not start within ${START_TIMEOUT_MS} ms:\n${output}`));
    }, START_TIMEOUT_MS);
    const fail = (err) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      child.kill('SIGKILL');
      reject(err);
    };
    const onData = (chunk) => {
      output += chunk.toString();
      if (process.env.CORVANE_E2E_VERBOSE) process.stderr.write(`[${name}] ${chunk}`);
      const match = settled ? null : output.match(pattern);
      if (!match) return;
      settled = true;
      clearTimeout(timer);
      const exited = new Promise((done) => child.once('exit', done));
      resolve({
        match,
        child,
        output: () => output,
        stop: async () => {
          if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
          const killer = setTimeout(() => child.kill('SIGKILL'), 5000);
          await exited;
          clearTimeout(killer);
          children.delete(child);
        },
      });
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.once('error', fail);
    child.once('exit', (code, signal) => {
      children.delete(child);
      fail(new Error(`${name} exited (${code ?? signal}) before it was ready:\n${output}`));
    });
  });
}

// A minimal RouterOS API client, for router state the server offers no call
// for (removing the scheduler entry, adding an already-expired voucher,
// traffic on a voucher).
function encodeSentence(words) {
  const parts = [];
  for (const word of words) {
    const bytes = Buffer.from(word, 'utf8');
    const n = bytes.length;
    if (n < 0x80) parts.push(Buffer.from([n]));
    else if (n < 0x4000) parts.push(Buffer.from([(n >> 8) | 0x80, n & 0xff]));
    else throw new Error('word too long for this client');
    parts.push(bytes);
  }
  parts.push(Buffer.from([0]));
  return Buffer.concat(parts);
}

function decodeSentence(buf) {
  const words = [];
  let i = 0;
  for (;;) {
    if (i >= buf.length) return null;
    let n = buf[i];
    let size = 1;
    if (n & 0x80) {
      if ((n & 0xc0) !== 0x80) throw new Error('word too long for this client');
      size = 2;
      n &= 0x3f;
    }
    if (i + size > buf.length) return null;
    if (size === 2) n = (n << 8) | buf[i + 1];
    i += size;
    if (n === 0) return { words, rest: buf.subarray(i) };
    if (i + n > buf.length) return null;
    words.push(buf.subarray(i, i + n).toString('utf8'));
    i += n;
  }
}

// Logs in to `router`'s API and runs `work(run)`, where run(words) sends one
// command and resolves to its reply rows (a trap rejects).
export async function withRouterApi(router, work) {
  const socket = net.connect(router.port, router.host);
  let buf = Buffer.alloc(0);
  let failure = null;
  let wake = () => {};
  const sentences = [];
  socket.on('data', (chunk) => {
    buf = Buffer.concat([buf, chunk]);
    for (let s = decodeSentence(buf); s; s = decodeSentence(buf)) {
      sentences.push(s.words);
      buf = s.rest;
    }
    wake();
  });
  socket.on('error', (err) => {
    failure = err;
    wake();
  });
  const next = async () => {
    while (sentences.length === 0) {
      if (failure) throw failure;
      await new Promise((resolve) => (wake = resolve));
    }
    return sentences.shift();
  };
  const run = async (words) => {
    socket.write(encodeSentence(words));
    const rows = [];
    let trap = null;
    for (;;) {
      const [kind, ...rest] = await next();
      const attrs = Object.fromEntries(
        rest.filter((w) => w.startsWith('=')).map((w) => {
          const eq = w.indexOf('=', 1);
          return [w.slice(1, eq), w.slice(eq + 1)];
        }),
      );
      if (kind === '!re') rows.push(attrs);
      else if (kind === '!trap' || kind === '!fatal') trap = attrs.message ?? kind;
      else if (kind === '!done') {
        if (trap) throw new Error(`${words[0]}: ${trap}`);
        return rows;
      }
    }
  };
  try {
    await run(['/login', `=name=${router.username}`, `=password=${router.password}`]);
    return await work(run);
  } finally {
    socket.destroy();
  }
}

function randomByte(min = 1, max = 254) {
  return min + Math.floor(Math.random() * (max - min + 1));
}

// The simulator on a free port. With `ssh: true` it also serves its SSH console
// on port 22 of a private loopback address, because the terminal always dials
// the router's host on port 22 (binding it needs root, as in CI).
export async function startRouter(opts = {}) {
  const bin = requireEnv('ROUTERSIM_BIN');
  const address = opts.address ?? (opts.ssh ? `127.23.${randomByte()}.${randomByte()}` : '127.0.0.1');
  const username = opts.username ?? 'admin';
  const password = opts.password ?? 'secret';
  const args = ['--address', address, '--port', '0', '--user', username, '--password', password];
  args.push('--seed', String(opts.seed ?? 0));
  if (opts.ssh) args.push('--ssh-port', '22');
  if (opts.traffic === false) args.push('--no-traffic');
  if (opts.uplink) args.push('--uplink', opts.uplink);
  for (const extra of opts.args ?? []) args.push(extra);
  const proc = await startProcess(bin, args, {
    env: process.env,
    pattern: opts.ssh
      ? /routersim listening on [^\s]+:(\d+)[^\n]*\n[\s\S]*routersim SSH console on [^\s]+:(\d+)\n/
      : /routersim listening on [^\s]+:(\d+)/,
    name: 'routersim',
  });
  return {
    host: address,
    port: Number(proc.match[1]),
    sshPort: opts.ssh ? Number(proc.match[2]) : undefined,
    username,
    password,
    output: proc.output,
    stop: proc.stop,
  };
}

// The sanitizers' settings of this test run, passed on to the programs it
// starts.
function sanitizerEnv() {
  const env = {};
  for (const name of ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS', 'SSL_CERT_FILE']) {
    if (process.env[name]) env[name] = process.env[name];
  }
  return env;
}

// Adds an operator account to the database under `home` (the data directory
// a server started with that HOME uses), as an administrator does on the
// box: `corvane -action add-operator`, the password on standard input.
export function addOperator(home, { name, password, role }) {
  const bin = requireEnv('CORVANE_BIN');
  const result = spawnSync(bin, ['-action', 'add-operator', '-name', name, '-role', role], {
    env: { HOME: home, PATH: '/usr/bin:/bin', TZ: 'UTC', ...sanitizerEnv() },
    input: password + '\n',
    encoding: 'utf8',
    timeout: START_TIMEOUT_MS,
  });
  if (result.status !== 0) {
    throw new Error(
      `add-operator ${name} failed (${result.status ?? result.signal}):\n${result.stdout}${result.stderr}`,
    );
  }
}

// corvane in production serving on the first free port from 8000, with a fresh
// HOME and a stand-in `xdg-open` so that no real browser is opened.
// opts.bin picks another executable (e.g. the update test build), opts.env adds
// environment, opts.home reuses a HOME.
export async function startCorvane(opts = {}) {
  const bin = opts.bin ?? requireEnv('CORVANE_BIN');
  const home = opts.home ?? mkdtempSync(path.join(tmpdir(), 'corvane-e2e-home-'));
  const tools = mkdtempSync(path.join(tmpdir(), 'corvane-e2e-tools-'));
  const opener = path.join(tools, 'xdg-open');
  writeFileSync(opener, '#!/bin/sh\nexit 0\n');
  chmodSync(opener, 0o755);
  const env = { HOME: home, PATH: tools, TZ: process.env.TZ ?? 'UTC', ...(opts.env ?? {}) };
  for (const [name, value] of Object.entries(sanitizerEnv())) {
    if (env[name] === undefined) env[name] = value;
  }
  const proc = await startProcess(bin, opts.args ?? [], {
    env,
    pattern: /Server starting on (https?:\/\/localhost:(\d+))/,
    name: 'corvane',
  });
  return {
    url: proc.match[1],
    port: Number(proc.match[2]),
    home,
    output: proc.output,
    stop: async () => {
      await proc.stop();
      rmSync(tools, { recursive: true, force: true });
      if (!opts.home) rmSync(home, { recursive: true, force: true });
    },
  };
}

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
  '--disable-sync',
];

// Content-Security-Policy breaches in any browser that launchBrowser() started,
// as the pages reported them (securitypolicyviolation events) and as Chromium
// logged them ("Refused to ..."), since the last test ended. The server sends
// the policy with every page; whatever the pages need beyond it (an inline
// style, an image from a data: URL, a socket to somewhere else) fails the test
// that drove them there, whether or not the test looks for it. Importing this
// file registers the check for every test of the importing file.
const cspViolations = [];

function failOnCspViolations() {
  const seen = cspViolations.splice(0);
  if (seen.length > 0) {
    throw new Error(`the page broke its Content-Security-Policy:\n  ${seen.join('\n  ')}`);
  }
}
afterEach(failOnCspViolations);
after(failOnCspViolations);

// The breaches recorded so far, which no longer count against the test: for a
// test that provokes them on purpose.
export function takeCspViolations() {
  return cspViolations.splice(0);
}

async function watchCspViolations(context) {
  await context.exposeBinding('corvaneReportCspViolation', (_source, text) => {
    cspViolations.push(text);
  });
  await context.addInitScript(() => {
    window.addEventListener(
      'securitypolicyviolation',
      (e) => {
        const where = e.sourceFile ? ` (${e.sourceFile}:${e.lineNumber})` : '';
        window.corvaneReportCspViolation(
          `${e.documentURI}: ${e.effectiveDirective} refused ${e.blockedURI || '(no URL)'}${where}`,
        );
      },
      true,
    );
  });
  context.on('console', (message) => {
    if (message.text().includes('Content Security Policy')) {
      cspViolations.push(`console: ${message.text()}`);
    }
  });
}

// Debian's Chromium with a fresh context. Uncaught page errors are collected
// in `pageErrors` so a test can assert that nothing threw (or ran); breaches
// of the pages' Content-Security-Policy fail the running test by themselves. Browser
// dialogs count as errors too, except confirm() questions once a test sets
// `confirms.answer` (true accepts, false declines); those are recorded in
// `confirms.questions`.
export async function launchBrowser(opts = {}) {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_BIN ?? '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
  const context = await browser.newContext({
    viewport: opts.viewport ?? { width: 1280, height: 800 },
    // The zone the pages see, for pages that name local days as the server
    // does (startCorvane gives the server TZ, UTC unless set).
    ...(opts.timezoneId ? { timezoneId: opts.timezoneId } : {}),
    acceptDownloads: true,
    // For a server with its own self-signed certificate (-tls).
    ignoreHTTPSErrors: opts.ignoreHTTPSErrors === true,
  });
  await watchCspViolations(context);
  const page = await context.newPage();
  const pageErrors = [];
  const confirms = { answer: null, questions: [] };
  page.on('pageerror', (err) => pageErrors.push(err));
  page.on('dialog', (dialog) => {
    if (dialog.type() === 'confirm' && confirms.answer !== null) {
      confirms.questions.push(dialog.message());
      (confirms.answer ? dialog.accept() : dialog.dismiss()).catch(() => {});
      return;
    }
    pageErrors.push(new Error(`unexpected ${dialog.type()} dialog: ${dialog.message()}`));
    dialog.dismiss().catch(() => {});
  });
  return { browser, context, page, pageErrors, confirms };
}

// A direct JSON call to the server, for set-up and checks. `opts.cookie`
// sends a session cookie (see signInViaApi) to a server that wants sign-in.
export async function api(corvane, method, apiPath, body, opts = {}) {
  const init = { method, headers: { 'Content-Type': 'application/json' } };
  if (opts.cookie) init.headers.Cookie = opts.cookie;
  if (body !== undefined) init.body = JSON.stringify(body);
  const res = await fetch(corvane.url + apiPath, init);
  const text = await res.text();
  let json = null;
  try {
    json = text ? JSON.parse(text) : null;
  } catch {
    json = null;
  }
  return { status: res.status, body: json, text, headers: res.headers };
}

// A call that must succeed, for set-up and checks: its answer's body, or an
// error with the server's answer.
export async function apiOk(corvane, method, apiPath, body, opts = {}) {
  const res = await api(corvane, method, apiPath, body, opts);
  if (res.status < 200 || res.status > 299) {
    throw new Error(`${method} ${apiPath} failed: ${res.status} ${res.text}`);
  }
  return res.body;
}

// Signs in through the API as `name`; the `Cookie` header value that carries
// the session, for api(..., { cookie }).
export async function signInViaApi(corvane, { name, password }) {
  const res = await api(corvane, 'POST', '/api/session', { name, password });
  if (res.status !== 200) throw new Error(`sign-in as ${name} failed: ${res.status} ${res.text}`);
  const cookie = (res.headers.get('set-cookie') ?? '').split(';')[0];
  if (!cookie) throw new Error(`sign-in as ${name} set no cookie`);
  return cookie;
}

// Connects the server to the router through the API, so a test can start on
// any page. `opts.cookie` as for api().
export function connectViaApi(corvane, router, opts = {}) {
  return apiOk(
    corvane,
    'POST',
    '/api/auth/connect',
    {
      host: router.host,
      port: router.port,
      username: router.username,
      password: router.password,
      tls: false,
    },
    opts,
  );
}

// Types `router`'s address and login into the connect page's form.
export async function fillConnectForm(page, { host, port, username, password }) {
  await page.fill('#connect-host', host);
  await page.fill('#connect-port', String(port));
  await page.fill('#connect-username', username);
  await page.fill('#connect-password', password);
}

// Connects from the connect page's form and waits for the dashboard.
export async function connectViaForm(page, router) {
  await fillConnectForm(page, router);
  await page.click('#connect-submit');
  await page.waitForURL(/#\/dashboard$/);
}

// `count` new vouchers of `profile`, valid for one day; their list.
export function generateVouchers(corvane, profile, count) {
  return apiOk(corvane, 'POST', '/api/vouchers/generate', {
    profile,
    count,
    expiry_value: 1,
    expiry_unit: 'days',
  });
}

// Connecting installs the expiry cleanup in the background; this waits until
// it is in place, so that it cannot race what a test checks.
export function waitForScheduler(corvane) {
  return waitFor(async () => (await api(corvane, 'GET', '/api/scripts/scheduler')).body?.exists, {
    what: 'the expiry scheduler install',
  });
}

export function artifactsDir() {
  const dir = process.env.CORVANE_E2E_ARTIFACTS ?? path.join(tmpdir(), 'corvane-e2e-artifacts');
  mkdirSync(dir, { recursive: true });
  return dir;
}

export async function shot(page, name) {
  const file = path.join(artifactsDir(), `${name}.png`);
  await page.screenshot({ path: file, fullPage: true });
  return file;
}

// Polls `probe` until it returns a truthy value, which is returned.
export async function waitFor(probe, { timeout = 10000, interval = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

// Toasts that say `text`: the plain ones, the error ones, and a wait for
// either kind (the first that matches).
// The first terminal to a router meets the router's SSH host key: an admin
// trusts it in the dialog, which pins it and opens a new terminal. The
// fingerprint trusted.
export async function trustHostKey(page) {
  const dialog = page.locator('.term-hostkey-dialog');
  await dialog.waitFor();
  const fingerprint = await dialog.locator('.term-hostkey-fingerprint').textContent();
  await dialog.getByRole('button', { name: 'Trust and Open Terminal' }).click();
  await dialog.waitFor({ state: 'detached' });
  return fingerprint;
}

export const toast = (page, text) => page.locator('.toast:not(.toast-error)', { hasText: text });
export const errorToast = (page, text) => page.locator('.toast-error', { hasText: text });
export const expectToast = (page, text) =>
  page.locator('.toast', { hasText: text }).first().waitFor();

// Everything a typical page test needs: a router, a server connected to it and
// a browser. goto() changes the hash of the running application; open() loads
// it afresh at a hash. stop() tears all of it down.
export async function startStack(opts = {}) {
  const router = await startRouter(opts.router);
  let corvane;
  let browser;
  try {
    corvane = await startCorvane(opts.corvane);
    if (opts.connect !== false) await connectViaApi(corvane, router);
    browser = await launchBrowser(opts.browser);
  } catch (err) {
    await corvane?.stop();
    await router.stop();
    throw err;
  }
  return {
    router,
    corvane,
    ...browser,
    goto: (hash) => browser.page.goto(corvane.url + '/' + hash),
    open: async (hash) => {
      await browser.page.goto('about:blank');
      await browser.page.goto(corvane.url + '/' + hash);
    },
    stop: async () => {
      await browser.browser.close();
      await corvane.stop();
      await router.stop();
    },
  };
}

// One stack for the whole test file: started before its first test, stopped
// after its last. The returned object is filled in when the stack is up;
// `setUp(stack)` then prepares what the file's tests share. (Top-level
// before() hooks do not wait for each other, so a file's own set-up goes
// here rather than into a hook of its own.) `opts` may be a function, called
// then, for options known only at that time.
export function useStack(opts, setUp) {
  const stack = {};
  before(async () => {
    Object.assign(stack, await startStack(typeof opts === 'function' ? opts() : opts));
    await setUp?.(stack);
  });
  after(async () => {
    await stack.stop?.();
  });
  return stack;
}
