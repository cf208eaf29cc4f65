// The browser hardening headers as Chromium obeys them. Every answer the pages
// load carries them; the policy refuses what the pages never do (inline script
// and style, eval, being framed), and the harness sees each refusal, which is
// what lets every other browser test fail on a page that needs more than the
// policy allows.
import assert from 'node:assert/strict';
import http from 'node:http';
import { test } from 'node:test';
import { takeCspViolations, useStack, waitFor } from './harness.mjs';

const stack = useStack({ connect: false });

const HARDENING_HEADERS = {
  'content-security-policy':
    "default-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; " +
    "frame-ancestors 'none'",
  'x-frame-options': 'DENY',
  'x-content-type-options': 'nosniff',
  'referrer-policy': 'no-referrer',
};

// Waits until the harness has recorded a refusal that names each of `wanted`
// and returns every refusal recorded meanwhile (no longer held against the test).
async function refusalsNaming(wanted) {
  const seen = [];
  await waitFor(
    () => {
      seen.push(...takeCspViolations());
      return wanted.every((what) => seen.some((v) => v.includes(what)));
    },
    { what: `refusals naming ${wanted.join(', ')}` },
  );
  return seen;
}

test('every answer the connect page loads carries the hardening headers', async () => {
  const { page, corvane } = stack;
  const answers = [];
  const onResponse = (res) => {
    if (res.url().startsWith(corvane.url)) answers.push(res);
  };
  const paths = () => answers.map((res) => new URL(res.url()).pathname);
  page.on('response', onResponse);
  try {
    await stack.open('');
    await page.locator('.connect-page').waitFor();
    // The document, a script, the style sheet and an API call at least.
    await waitFor(
      () =>
        paths().includes('/') &&
        ['.js', '.css'].every((ext) => paths().some((p) => p.endsWith(ext))) &&
        paths().some((p) => p.startsWith('/api/')),
      { what: "the page's files and an API answer" },
    );
  } finally {
    page.off('response', onResponse);
  }
  for (const res of answers) {
    const headers = await res.allHeaders();
    for (const [name, value] of Object.entries(HARDENING_HEADERS)) {
      assert.equal(headers[name], value, `${name} of ${res.url()}`);
    }
  }
});

test('the policy refuses inline script, inline style and eval, and the harness hears of it', async () => {
  const { page } = stack;
  await stack.open('');
  await page.locator('.connect-page').waitFor();
  const outcome = await page.evaluate(async () => {
    const style = document.createElement('style');
    style.textContent = '#app { display: none; }';
    document.head.append(style);
    const script = document.createElement('script');
    script.textContent = 'window.inlineScriptRan = true;';
    document.head.append(script);
    // A string for the page to compile itself, when the timer fires: code
    // evaluated from here would run with the debugger's rights instead.
    setTimeout('window.stringTimerRan = true;', 0);
    await new Promise((resolve) => setTimeout(resolve, 0));
    return {
      styleApplied: style.sheet !== null,
      inlineScriptRan: window.inlineScriptRan === true,
      stringTimerRan: window.stringTimerRan === true,
    };
  });
  assert.deepEqual(outcome, { styleApplied: false, inlineScriptRan: false, stringTimerRan: false });
  assert.equal(await page.locator('.connect-page').isVisible(), true);
  await refusalsNaming([' style-src-elem refused', ' script-src-elem refused', ' script-src refused']);
});

// A page of another site (another loopback origin) that frames the app, as a
// clickjacking page would: Chromium refuses the frame and shows its error page
// in its place.
test('no page shows inside a frame of another site', async () => {
  const { page, corvane } = stack;
  const framing = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html; charset=utf-8');
    res.end(`<!doctype html><iframe src="${corvane.url}/#/login"></iframe>`);
  });
  await new Promise((resolve) => framing.listen(0, '127.0.0.1', resolve));
  try {
    await page.goto(`http://127.0.0.1:${framing.address().port}/`);
    const frame = page.frames().find((f) => f !== page.mainFrame());
    assert.ok(frame);
    await refusalsNaming(["frame-ancestors 'none'"]);
    await waitFor(() => frame.url().startsWith('chrome-error:'), { what: 'the error page' });
    assert.equal(await frame.locator('#app').count(), 0);
  } finally {
    await page.goto('about:blank');
    await new Promise((resolve) => framing.close(resolve));
  }
});
