// Many sites at once, against a corvane and the routers that bench/run's
// figure_sites started (one routersim process per router, each on its own
// loopback address, --rtt 50ms, its own serial; some serving TLS).
//
//   node bench/sites.mjs prepare BASE ROUTERS
//   node bench/sites.mjs measure BASE ROUTERS CORVANE_PID
//   node bench/sites.mjs split BASE ROUTERS CORVANE_PID
//
// ROUTERS holds one line per router: "host port tls fingerprint pid"
// (fingerprint "-" for plain ones). BASE is corvane's address
// (http://127.0.0.1:PORT; loopback callers act as the local admin).
//
// prepare saves every router as a profile and connects each once through
// POST /api/auth/connect, the TLS ones with their certificate's fingerprint,
// which pins it; bench/run then restarts corvane on the same database, so
// that measure starts from 50 known sites with no session open:
//
// - connecting every site at once, each through its own site route
//   (GET /api/sites/{id}/vouchers, which dials a site whose session is not
//   open): the wall time until all have answered, and each request's time;
// - GET /api/sites with every router answering (the first, then five more);
// - corvane's resident memory (VmRSS) before the connects, after them and
//   after the overviews, and the growth per connected site;
// - POST /api/sites/{id}/vouchers/generate of 100 on one site alone, and
//   while a GET /api/sites is loading;
// - the same overview and generate with 5 routers stopped (SIGSTOP: they
//   accept nothing and answer nothing), then once more after they resume.
//
// split, after one more restart, connects the plain sites at once and then
// the TLS ones, and reads the resident memory after each: the growth per
// site of either kind.
//
// Prints "  <what>: <figure> <unit>" lines, "  note: ..." lines where an
// answer is not what the API promises, and "note|what|value|goal" lines that
// bench/run collects for its side-by-side table. Figures only: nothing here
// passes or fails on a number.
import { readFileSync } from 'node:fs';

const [mode, base, routersFile, corvanePidText] = process.argv.slice(2);
const REQUEST_TIMEOUT_MS = 120000;
const GENERATE = { profile: 'default', count: 100, expiry_value: 1 };
// Which routers (1-based positions in ROUTERS) stop answering: three plain
// and, with a TLS router every fifth, two TLS ones.
const SILENT = [3, 10, 17, 30, 46];
// The router the generates go to: a plain one that keeps answering.
const GENERATE_AT = 1;
// Members of an overview entry, in the order the API writes them.
const ENTRY_MEMBERS = [
  'id',
  'name',
  'host',
  'port',
  'tls',
  'state',
  'error',
  'vouchers',
  'online',
  'sales_today',
  'check',
  'updated_at',
];

const routers = readFileSync(routersFile, 'utf8')
  .split('\n')
  .filter((line) => line.trim() !== '')
  .map((line, i) => {
    const [host, port, tls, fingerprint, pid] = line.trim().split(/\s+/);
    return {
      position: i + 1,
      host,
      port: Number(port),
      tls: tls === 'true',
      fingerprint: fingerprint === '-' ? '' : fingerprint,
      pid: Number(pid),
    };
  });

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const round = (ms) => (ms >= 100 ? Math.round(ms) : Math.round(ms * 10) / 10);
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const say = (text) => console.log(`  ${text}`);
const summary = (what, value, goal) => console.log(`note|${what}|${value}|${goal}`);

// One request; its time from sending to the end of the body, status, text
// and parsed JSON (null when it is none).
async function timed(method, path, body) {
  const t0 = performance.now();
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
  });
  const text = await res.text();
  const ms = performance.now() - t0;
  let json = null;
  try {
    json = text ? JSON.parse(text) : null;
  } catch {
    json = null;
  }
  return { ms, status: res.status, text, json };
}

const shown = new Set();
// Reports an answer that is not what the API promises, once per kind.
function mismatch(kind, detail) {
  if (shown.has(kind)) return;
  shown.add(kind);
  say(`note: ${kind}: ${detail}`);
}

function describe(answer) {
  return `${answer.status} ${answer.text.slice(0, 300).trim()}`;
}

async function prepare() {
  for (const router of routers) {
    const name = `Site ${String(router.position).padStart(2, '0')}${router.tls ? ' (TLS)' : ''}`;
    const saved = await timed('POST', '/api/router-profiles', {
      name,
      host: router.host,
      port: router.port,
      username: 'admin',
      password: 'demo',
      tls: router.tls,
    });
    if (saved.status !== 201 || !saved.json?.id) {
      throw new Error(`POST /api/router-profiles (${name}): ${describe(saved)}`);
    }
    const connect = { profile_id: saved.json.id };
    if (router.tls) connect.tls_fingerprint = router.fingerprint;
    const answer = await timed('POST', '/api/auth/connect', connect);
    if (answer.status !== 200) {
      throw new Error(`POST /api/auth/connect ${JSON.stringify(connect)}: ${describe(answer)}`);
    }
  }
  // The work a connect leaves running (the expiry cleanup's setup, the
  // router's zone and identity) ends before corvane is restarted.
  await sleep(3000);
}

function rssKiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'))?.[1]);
  return { rss: field('VmRSS'), peak: field('VmHWM') };
}

const mib = (kib) => (kib / 1024).toFixed(1);

// GET /api/sites: its time, status and entries counted by state. Unless
// `check` is false, each entry's state is held against what the routers do:
// "not answering" for the ids in `expectSilentIds`, "connected" for the rest.
async function overview(expectSilentIds = new Set(), check = true) {
  const answer = await timed('GET', '/api/sites');
  const result = { ms: answer.ms, status: answer.status, states: {}, silentSeen: [] };
  if (answer.status !== 200 || !Array.isArray(answer.json)) {
    mismatch(`GET /api/sites answered ${answer.status}`, describe(answer));
    return result;
  }
  if (answer.json.length !== routers.length) {
    mismatch(
      'GET /api/sites entry count',
      `${answer.json.length} entries for ${routers.length} saved sites`,
    );
  }
  for (const entry of answer.json) {
    const members = Object.keys(entry);
    if (members.join() !== ENTRY_MEMBERS.join()) {
      mismatch(
        'GET /api/sites entry members',
        `${members.join(', ')} (expected ${ENTRY_MEMBERS.join(', ')})`,
      );
    }
    result.states[entry.state] = (result.states[entry.state] ?? 0) + 1;
    if (entry.state === 'not answering') result.silentSeen.push(entry.id);
    const silent = expectSilentIds.has(entry.id);
    if (!check) continue;
    if (!silent && entry.state !== 'connected') {
      mismatch(`GET /api/sites state of an answering site`, JSON.stringify(entry));
    }
    if (silent && entry.state !== 'not answering') {
      mismatch(`GET /api/sites state of a silent site`, JSON.stringify(entry));
    }
    if (!silent && entry.state === 'connected' && typeof entry.vouchers !== 'number') {
      mismatch('GET /api/sites vouchers of a connected site', JSON.stringify(entry));
    }
  }
  return result;
}

const statesText = (states) =>
  Object.entries(states)
    .map(([state, count]) => `${count} ${state}`)
    .join(', ') || 'no entries';

async function generate(siteId) {
  const answer = await timed('POST', `/api/sites/${siteId}/vouchers/generate`, GENERATE);
  if (answer.status !== 201) {
    mismatch(`POST /api/sites/{id}/vouchers/generate answered ${answer.status}`, describe(answer));
  } else if (Array.isArray(answer.json) && answer.json.length !== GENERATE.count) {
    mismatch(
      'POST /api/sites/{id}/vouchers/generate',
      `${answer.json.length} vouchers for a count of ${GENERATE.count}`,
    );
  }
  return answer;
}

// A generate sent 20 ms after a GET /api/sites, while that overview loads:
// the generate's time and the overview's.
async function generateDuringOverview(siteId, silentIds) {
  const loading = overview(silentIds);
  await sleep(20);
  const made = await generate(siteId);
  const seen = await loading;
  return { generate: made.ms, overview: seen.ms };
}

// Each router's site id, from the saved profiles (matched by address).
async function findProfiles() {
  const profiles = await timed('GET', '/api/router-profiles');
  if (profiles.status !== 200 || !Array.isArray(profiles.json)) {
    throw new Error(`GET /api/router-profiles: ${describe(profiles)}`);
  }
  for (const router of routers) {
    const profile = profiles.json.find((p) => p.host === router.host && p.port === router.port);
    if (!profile) throw new Error(`no saved profile for ${router.host}:${router.port}`);
    router.id = profile.id;
    if (router.tls && profile.tls_pinned !== true) {
      mismatch('GET /api/router-profiles tls_pinned', JSON.stringify(profile));
    }
  }
}

async function measure() {
  const corvanePid = Number(corvanePidText);
  await findProfiles();
  const plain = routers.filter((r) => !r.tls).length;
  const tls = routers.length - plain;
  const n = routers.length;

  const before = rssKiB(corvanePid);
  say(
    `corvane resident, ${n} sites saved, none connected: ${before.rss} KiB (${mib(before.rss)} MiB)`,
  );

  // All sites at once, each through its own site route.
  const t0 = performance.now();
  const connects = await Promise.all(
    routers.map(async (router) => ({
      router,
      answer: await timed('GET', `/api/sites/${router.id}/vouchers`),
    })),
  );
  const all = performance.now() - t0;
  const failed = connects.filter((c) => c.answer.status !== 200);
  for (const c of failed.slice(0, 5)) {
    say(`note: GET /api/sites/${c.router.id}/vouchers answered ${describe(c.answer)}`);
  }
  const times = (list) => list.map((c) => c.answer.ms);
  const plainTimes = times(connects.filter((c) => !c.router.tls));
  const tlsTimes = times(connects.filter((c) => c.router.tls));
  say(
    `connect ${n} sites at once (GET /api/sites/{id}/vouchers each, ${plain} plain + ${tls} TLS): ` +
      `${round(all)} ms until all answered (${n - failed.length} answered 200)`,
  );
  say(
    `  per site: plain median ${round(median(plainTimes))} ms, longest ${round(Math.max(...plainTimes))} ms; ` +
      `TLS median ${round(median(tlsTimes))} ms, longest ${round(Math.max(...tlsTimes))} ms`,
  );
  summary(
    `sites: connect ${n} at once (rtt 50 ms)`,
    `${round(all)} ms (${n - failed.length} of ${n} answered)`,
    '-',
  );

  // The work each connect leaves running settles before memory is read.
  await sleep(3000);
  const connected = rssKiB(corvanePid);
  say(
    `corvane resident, ${n} sites connected: ${connected.rss} KiB (${mib(connected.rss)} MiB), ` +
      `peak ${connected.peak} KiB`,
  );

  const first = await overview();
  const again = [];
  for (let i = 0; i < 5; i++) again.push(await overview());
  say(
    `GET /api/sites, all ${n} answering: first ${round(first.ms)} ms (${statesText(first.states)})`,
  );
  say(
    `GET /api/sites, all ${n} answering, 5 more: median ${round(median(again.map((o) => o.ms)))} ms, ` +
      `longest ${round(Math.max(...again.map((o) => o.ms)))} ms`,
  );
  summary(
    `sites: GET /api/sites, ${n} answering`,
    `first ${round(first.ms)} ms, then median ${round(median(again.map((o) => o.ms)))} ms`,
    '< 1 s',
  );

  const after = rssKiB(corvanePid);
  const perSite = (after.rss - before.rss) / n;
  say(
    `corvane resident after the overviews: ${after.rss} KiB (${mib(after.rss)} MiB), peak ${after.peak} KiB ` +
      `(${mib(after.peak)} MiB)`,
  );
  say(
    `resident per connected site: ${Math.round(perSite)} KiB ((${after.rss} - ${before.rss}) KiB / ${n}; ` +
      `before the overviews ${Math.round((connected.rss - before.rss) / n)} KiB)`,
  );
  summary(
    'sites: resident per connected site',
    `${Math.round(perSite)} KiB (${mib(before.rss)} MiB idle -> ${mib(after.rss)} MiB with ${n})`,
    '< 300 kB',
  );

  const target = routers[GENERATE_AT - 1];
  const alone = [];
  for (let i = 0; i < 3; i++) alone.push((await generate(target.id)).ms);
  say(
    `POST /api/sites/${target.id}/vouchers/generate of 100, nothing else running: median ${round(median(alone))} ms (3 runs: ${alone.map(round).join(', ')})`,
  );
  const during = [];
  for (let i = 0; i < 3; i++) during.push(await generateDuringOverview(target.id, new Set()));
  say(
    `the same generate sent while GET /api/sites loads (all answering): median ${round(median(during.map((d) => d.generate)))} ms ` +
      `(3 runs: ${during.map((d) => round(d.generate)).join(', ')}; the overviews: ${during.map((d) => round(d.overview)).join(', ')} ms)`,
  );
  summary(
    'sites: generate 100 on one site during GET /api/sites',
    `${round(median(during.map((d) => d.generate)))} ms (alone ${round(median(alone))} ms)`,
    '-',
  );

  // Five routers stop: their sessions stay open but nothing comes back.
  const silent = SILENT.filter((p) => p <= n).map((p) => routers[p - 1]);
  const silentIds = new Set(silent.map((r) => r.id));
  try {
    for (const router of silent) process.kill(router.pid, 'SIGSTOP');
    const stoppedFirst = await overview(silentIds);
    const stoppedAgain = await overview(silentIds);
    const described = (o) =>
      `${round(o.ms)} ms (${statesText(o.states)}; not answering: ${o.silentSeen.join(', ') || 'none'})`;
    say(
      `GET /api/sites, ${silent.length} of ${n} stopped (sites ${silent.map((r) => r.id).join(', ')}, ` +
        `${silent.filter((r) => r.tls).length} of them TLS): first ${described(stoppedFirst)}`,
    );
    say(
      `GET /api/sites, the same ${silent.length} still stopped, again: ${described(stoppedAgain)}`,
    );
    summary(
      `sites: GET /api/sites, ${silent.length} of ${n} silent`,
      `${round(stoppedFirst.ms)} ms, again ${round(stoppedAgain.ms)} ms ` +
        `(${stoppedFirst.states['not answering'] ?? 0} not answering)`,
      '< 6 s',
    );
    const slow = [];
    for (let i = 0; i < 3; i++) slow.push(await generateDuringOverview(target.id, silentIds));
    say(
      `POST /api/sites/${target.id}/vouchers/generate of 100 while GET /api/sites loads with ${silent.length} stopped: ` +
        `median ${round(median(slow.map((d) => d.generate)))} ms (3 runs: ${slow.map((d) => round(d.generate)).join(', ')}; ` +
        `the overviews: ${slow.map((d) => round(d.overview)).join(', ')} ms)`,
    );
    summary(
      `sites: generate 100 during GET /api/sites, ${silent.length} silent`,
      `${round(median(slow.map((d) => d.generate)))} ms`,
      '-',
    );
  } finally {
    for (const router of silent) process.kill(router.pid, 'SIGCONT');
  }

  // They answer again; what the overview makes of them a moment later.
  await sleep(1000);
  const resumed = await overview(new Set(), false);
  say(
    `GET /api/sites 1 s after the ${silent.length} resumed: ${round(resumed.ms)} ms (${statesText(resumed.states)})`,
  );
  const end = rssKiB(corvanePid);
  say(
    `corvane resident at the end: ${end.rss} KiB (${mib(end.rss)} MiB), peak ${end.peak} KiB (${mib(end.peak)} MiB)`,
  );
}

// After another restart: the plain sites connected at once, then the TLS
// ones, with corvane's resident memory after each, so that the growth per
// site splits by kind.
async function split() {
  const corvanePid = Number(corvanePidText);
  await findProfiles();
  let last = rssKiB(corvanePid).rss;
  const kinds = [];
  for (const tls of [false, true]) {
    const group = routers.filter((r) => r.tls === tls);
    const answers = await Promise.all(
      group.map((router) => timed('GET', `/api/sites/${router.id}/vouchers`)),
    );
    const failed = answers.filter((a) => a.status !== 200);
    if (failed.length) say(`note: ${failed.length} connects answered ${describe(failed[0])}`);
    await sleep(3000);
    const now = rssKiB(corvanePid).rss;
    say(
      `resident per ${tls ? 'TLS' : 'plain'} site (${group.length} connected at once${tls ? ' after the plain ones' : ''}): ` +
        `${Math.round((now - last) / group.length)} KiB ((${now} - ${last}) KiB / ${group.length})`,
    );
    kinds.push(`${Math.round((now - last) / group.length)} KiB ${tls ? 'TLS' : 'plain'}`);
    last = now;
  }
  summary('sites: resident per plain / TLS site', kinds.join(', '), '-');
}

try {
  if (mode === 'prepare') await prepare();
  else if (mode === 'measure') await measure();
  else if (mode === 'split') await split();
  else throw new Error(`unknown mode ${mode}: prepare, measure or split`);
} catch (err) {
  console.log(`  sites: ${err.message}`);
  process.exitCode = 1;
}
