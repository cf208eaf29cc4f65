// The vouchers page with a big list, in Debian's Chromium (playwright-core
// from frontend/node_modules): the simulator seeded with SEED vouchers (10,000
// by default; one in fifteen has a session with live traffic, so the rate
// frames name several hundred of them), the real corvane, and the page's
// costs as the browser's main thread sees them:
//
// - from the list's arrival (the end of the GET /api/vouchers response) to
//   the first paint that shows rows;
// - DOM size once the list is drawn (elements in the document, and the
//   renderer's node count);
// - script time of each live-rate frame (the socket's message handlers);
// - a click on a column header, a keystroke in the search box and a click on
//   "select all", each from the event to the paint that follows it.
//
//   node bench/vouchers_table.mjs [SEED]
//
// CORVANE_BIN and ROUTERSIM_BIN pick the binaries (default: the release
// build). CORVANE_URL instead measures a UI already served there (corvane,
// or the Vite dev or preview server in front of it) whose corvane is
// connected to a router; SEED then only labels the run. Prints "  <what>: <number> <unit>" lines; an action that has not
// painted after ACTION_TIMEOUT_MS is reported as such and ends the run.
// Figures only: nothing here passes or fails on a number.
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { start, stopAll } from './processes.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(root, 'frontend', 'package.json'));
const { chromium } = require('playwright-core');

const corvaneBin = process.env.CORVANE_BIN ?? path.join(root, 'build/release/corvane');
const routersimBin =
  process.env.ROUTERSIM_BIN ?? path.join(root, 'build/release/tools/routersim/routersim');
const seed = Number(process.argv[2] ?? 10000);
const FRAMES = 30;
// Seeding 10,000 vouchers takes the simulator a while.
const STARTUP_MS = 60000;
const ACTION_TIMEOUT_MS = Number(process.env.ACTION_TIMEOUT_MS ?? 60000);

// Runs in the page before its own scripts: times every message handler of
// the voucher statistics socket, and notes when the table's first row is
// inserted and when the paint after that happened.
function instrument() {
  const afterPaint = () =>
    new Promise((resolve) =>
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve(performance.now());
        channel.port2.postMessage(0);
      }),
    );
  const probe = { frames: [], firstRows: null, firstPaint: null, afterPaint };
  window.__tableBench = probe;

  const add = WebSocket.prototype.addEventListener;
  WebSocket.prototype.addEventListener = function (type, listener, options) {
    if (type !== 'message' || !String(this.url).includes('/ws/voucher-stats')) {
      return add.call(this, type, listener, options);
    }
    const timed = function (event) {
      const t0 = performance.now();
      try {
        return listener.call(this, event);
      } finally {
        probe.frames.push({ ms: performance.now() - t0, bytes: String(event.data).length });
      }
    };
    return add.call(this, type, timed, options);
  };

  const observer = new MutationObserver(() => {
    if (probe.firstRows !== null || !document.querySelector('.vouchers-table tbody tr')) return;
    probe.firstRows = performance.now();
    observer.disconnect();
    afterPaint().then((t) => (probe.firstPaint = t));
  });
  document.addEventListener('DOMContentLoaded', () =>
    observer.observe(document.body, { childList: true, subtree: true }),
  );
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const ms = (x) => `${x.toFixed(1)} ms`;

// Runs `act` in the page (a function source that does one thing) and answers
// the milliseconds from just before it to the paint after it, or null when
// it has not painted within the time limit.
async function timed(page, act) {
  const run = page.evaluate(async (source) => {
    const t0 = performance.now();
    new Function(source)();
    const t1 = await window.__tableBench.afterPaint();
    return t1 - t0;
  }, act);
  const limit = new Promise((resolve) => setTimeout(() => resolve(null), ACTION_TIMEOUT_MS));
  return Promise.race([run, limit]);
}

function report(what, values) {
  if (values.some((v) => v === null)) {
    console.log(`  ${what}: not painted within ${ACTION_TIMEOUT_MS / 1000} s`);
    return false;
  }
  if (values.length === 1) console.log(`  ${what}: ${ms(values[0])}`);
  else console.log(`  ${what}: median ${ms(median(values))}, worst ${ms(Math.max(...values))} (${values.length} runs)`);
  return true;
}

// The simulator seeded with `seed` vouchers and corvane connected to it;
// corvane's address.
async function startServers(home, children) {
  const router = await start(
    routersimBin,
    ['--address', '127.0.0.1', '--port', '0', '--password', 'demo', '--seed', String(seed)],
    process.env,
    /routersim listening on [^\s]+:(\d+)/,
    STARTUP_MS,
  );
  children.push(router.child);
  const server = await start(
    corvaneBin,
    ['-open-browser=false'],
    { HOME: home, PATH: home, TZ: process.env.TZ ?? 'UTC' },
    /Server starting on (https?:\/\/localhost:\d+)/,
    STARTUP_MS,
  );
  children.push(server.child);
  const base = server.match[1];
  const connect = await fetch(base + '/api/auth/connect', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ host: '127.0.0.1', port: Number(router.match[1]), username: 'admin',
      password: 'demo', tls: false }),
  });
  if (connect.status !== 200) throw new Error(`connect answered ${connect.status}`);
  return base;
}

const home = mkdtempSync(path.join(tmpdir(), 'corvane-table-bench-'));
const children = [];
let browser;
try {
  const opener = path.join(home, 'xdg-open');
  writeFileSync(opener, '#!/bin/sh\nexit 0\n');
  chmodSync(opener, 0o755);

  const base = process.env.CORVANE_URL ?? (await startServers(home, children));

  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_BIN ?? '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--no-first-run', '--disable-sync'],
  });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(instrument);
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');

  const listed = await (await fetch(base + '/api/vouchers')).json();
  console.log(`  vouchers listed: ${listed.length} (simulator seeded with ${seed})`);
  await page.goto(base + '/#/vouchers');
  await page.waitForFunction(() => window.__tableBench.firstPaint !== null, null, {
    timeout: ACTION_TIMEOUT_MS,
  });
  const arrival = await page.evaluate(() => {
    const entry = performance
      .getEntriesByType('resource')
      .find((e) => new URL(e.name).pathname === '/api/vouchers');
    const probe = window.__tableBench;
    return {
      responseEnd: entry?.responseEnd ?? null,
      bytes: entry?.encodedBodySize ?? null,
      rowsAt: probe.firstRows,
      paintAt: probe.firstPaint,
    };
  });
  if (arrival.responseEnd !== null) {
    console.log(`  list answer: ${arrival.bytes} bytes`);
    console.log(`  list arrival to first paint with rows: ${ms(arrival.paintAt - arrival.responseEnd)}`);
    console.log(`  list arrival to rows in the document: ${ms(arrival.rowsAt - arrival.responseEnd)}`);
  }

  await cdp.send('HeapProfiler.collectGarbage');
  const metrics = Object.fromEntries(
    (await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]),
  );
  const dom = await page.evaluate(() => ({
    elements: document.getElementsByTagName('*').length,
    rows: document.querySelectorAll('.vouchers-table tbody tr').length,
  }));
  console.log(`  DOM elements in the document: ${dom.elements} elements`);
  console.log(`  DOM nodes (renderer count): ${metrics.Nodes} nodes`);
  console.log(`  table rows drawn: ${dom.rows} rows`);

  // Frames are counted from now: the first ones may have met the list's drawing.
  const already = await page.evaluate(() => window.__tableBench.frames.length);
  await page.waitForFunction(
    ([from, n]) => window.__tableBench.frames.length >= from + n,
    [already, FRAMES],
    { timeout: (FRAMES + 30) * 1000 + ACTION_TIMEOUT_MS, polling: 500 },
  );
  const frames = (await page.evaluate(() => window.__tableBench.frames)).slice(already, already + FRAMES);
  const frameMs = frames.map((f) => f.ms);
  const entries = await page.evaluate(() => document.querySelectorAll('.vouchers-rate.live').length);
  console.log(
    `  live-rate frame script time: median ${ms(median(frameMs))}, worst ${ms(Math.max(...frameMs))} ` +
      `(${frames.length} frames of ${Math.round(median(frames.map((f) => f.bytes)))} bytes)`,
  );
  console.log(`  live rate cells on screen: ${entries} cells`);

  const sorts = [];
  for (const label of ['Profile', 'Code', 'Code', 'Uploaded']) {
    const t = await timed(
      page,
      `[...document.querySelectorAll('.vouchers-table th')].find((th) => th.textContent.startsWith(${JSON.stringify(label)})).click();`,
    );
    sorts.push(t);
    if (t === null) break;
  }
  if (report('sort click (Profile, Code, Code again, Uploaded)', sorts)) await afterSort(page);
} finally {
  await browser?.close();
  await stopAll(children);
  rmSync(home, { recursive: true, force: true });
}

async function afterSort(page) {
  const hasSearch = await page.evaluate(() => Boolean(document.querySelector('.vouchers-search')));
  if (hasSearch) {
    const keys = [];
    for (const text of ['a', 'ab', 'a', '', 'k', 'kp', '']) {
      keys.push(
        await timed(
          page,
          `const s = document.querySelector('.vouchers-search'); s.value = ${JSON.stringify(text)}; s.dispatchEvent(new Event('input', { bubbles: true }));`,
        ),
      );
    }
    if (!report('search keystroke (a, ab, a, empty, k, kp, empty)', keys)) return;
  } else {
    console.log('  search keystroke: no search box');
  }

  const tickAll = () => timed(page, `document.querySelector('.vouchers-select-all').click();`);
  const all = await tickAll();
  if (!report('select all', [all])) return;
  const bulk = await page.evaluate(() => document.querySelector('.vouchers-bulk-delete').textContent);
  console.log(`  then the bulk button reads: ${JSON.stringify(bulk)}`);
  report('select none again', [await tickAll()]);
}
