// What the browser scripts under bench/ share: starting corvane or the
// simulator and waiting for the line that says it listens, calling corvane's
// API, and stopping what they started.
import { spawn } from 'node:child_process';

// Starts `file` and resolves with { child, match } once its output matches
// `pattern`; rejects when it exits first or `timeoutMs` passes.
export function start(file, args, env, pattern, timeoutMs = 20000) {
  return new Promise((resolve, reject) => {
    const child = spawn(file, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let text = '';
    const timer = setTimeout(() => reject(new Error(`${file} did not start:\n${text}`)), timeoutMs);
    const onData = (chunk) => {
      text += chunk;
      const match = text.match(pattern);
      if (match) {
        clearTimeout(timer);
        resolve({ child, match });
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.once('exit', (code) => reject(new Error(`${file} exited (${code}):\n${text}`)));
  });
}

// One JSON request to corvane at `base`; its parsed answer, or an error
// naming the request and the answer.
export async function call(base, method, apiPath, body) {
  const res = await fetch(base + apiPath, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  if (!res.ok) throw new Error(`${method} ${apiPath}: ${res.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

// Stops every child still running and waits until they have exited.
export function stopAll(children) {
  return Promise.all(
    children.map((child) => {
      if (child.exitCode !== null) return null;
      const exited = new Promise((done) => child.once('exit', done));
      child.kill('SIGTERM');
      return exited;
    }),
  );
}

// The simulator (seeded with `seed` vouchers) and corvane (`env` holds its
// HOME), both pushed onto `children`, and corvane connected to the
// simulator; corvane's address.
export async function startConnected({ routersimBin, corvaneBin, env, children, seed = 0 }) {
  const router = await start(
    routersimBin,
    ['--address', '127.0.0.1', '--port', '0', '--password', 'demo', '--seed', String(seed)],
    process.env,
    /routersim listening on [^\s]+:(\d+)/,
  );
  children.push(router.child);
  const server = await start(
    corvaneBin,
    ['-open-browser=false'],
    env,
    /Server starting on (https?:\/\/localhost:\d+)/,
  );
  children.push(server.child);
  const base = server.match[1];
  await call(base, 'POST', '/api/auth/connect', {
    host: '127.0.0.1',
    port: Number(router.match[1]),
    username: 'admin',
    password: 'demo',
  });
  return base;
}
