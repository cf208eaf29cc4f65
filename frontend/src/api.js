// The one way the pages reach the JSON API. Every request goes to this page's
// own origin. Answers that end the session (401: nobody signed in, and 503:
// the server has no router) are reported to the status handler the shell
// installs, before the caller sees the error; this module itself never changes
// the page. A failed call rejects with an Error holding the server's message,
// its status, and its Retry-After when it sent one (see apiError()).
//
// Calls that work on a router go to the site of the page shown (see
// site-address.js): `/api/vouchers` from `#/sites/3/vouchers` is sent as
// `/api/sites/3/vouchers`. Calls about the server itself (operators, sales,
// currency, printing, updates) are the same from every site.
import { pageSite, sitePath } from './site-address.js';

const BASE = '';

const SESSION_STATUSES = new Set([401, 503]);

let statusHandler = null;

// Installs `fn(status)` as the one status handler (null removes it) and
// returns the one it replaces.
export function setStatusHandler(fn) {
  const previous = statusHandler;
  statusHandler = typeof fn === 'function' ? fn : null;
  return previous;
}

// A handler that fails must not change what the caller is told.
function reportStatus(status) {
  if (!statusHandler || !SESSION_STATUSES.has(status)) return;
  try {
    statusHandler(status);
  } catch (err) {
    console.error(err);
  }
}

// A failed call's error: an Error with the server's message, carrying the
// status, the Retry-After header (or null) and the whole answer's JSON object
// (or null; some answers carry more than the message) for the few callers that
// tell answers apart. They are left out of the error's enumerable members, so
// it still compares equal to a plain Error with the same message.
export function apiError(message, status, retryAfter = null, data = null) {
  const err = new Error(message);
  Object.defineProperty(err, 'status', { value: status });
  Object.defineProperty(err, 'retryAfter', { value: retryAfter });
  Object.defineProperty(err, 'data', { value: data });
  return err;
}

// The words the server's errors end with when the router connection broke
// under a command (the session is then marked disconnected).
const DROPPED = /(EOF|connection reset by peer|broken pipe|i\/o timeout|reply too large)$/;

// A router that dropped in the middle of a request gives its bare transport
// word ("EOF") as the error; said in words instead, with the server's text
// kept in brackets.
export function routerLostMessage(serverText) {
  return `The connection to the router was lost (${serverText})`;
}

// Whether a failed request's text means the router went away: it ends with a
// transport word and the server no longer has a router (on a site: the
// site's session is no longer open).
async function routerWentAway(message) {
  if (typeof message !== 'string' || !DROPPED.test(message)) return false;
  const site = pageSite();
  try {
    const res = await fetch(BASE + (site === null ? '/api/auth/status' : '/api/sites/' + site), {
      method: 'GET',
      headers: { 'Content-Type': 'application/json' },
    });
    if (!res.ok) return false;
    const status = await res.json();
    return site === null ? status?.connected === false : status?.state === 'not connected';
  } catch {
    return false;
  }
}

export async function apiRequest(method, path, body) {
  const init = { method, headers: { 'Content-Type': 'application/json' } };
  if (body !== undefined) init.body = JSON.stringify(body);
  const res = await fetch(BASE + path, init);
  if (!res.ok) {
    let message;
    let data = null;
    try {
      const parsed = await res.json();
      if (parsed && typeof parsed === 'object') data = parsed;
      message = data ? data.message : undefined;
    } catch {
      message = res.statusText;
    }
    reportStatus(res.status);
    if (res.status >= 500 && res.status !== 503 && (await routerWentAway(message))) {
      message = routerLostMessage(message);
    }
    throw apiError(
      typeof message === 'string' && message !== '' ? message : 'Request failed',
      res.status,
      res.headers.get('Retry-After'),
      data,
    );
  }
  if (res.status === 204) return null;
  return res.json();
}

const seg = (name) => encodeURIComponent(name);

// A router call's path, on the site of the page shown when there is one.
const onSite = (path) => sitePath(path, pageSite());

// `a=1&b=2` from the members of `params` that hold something; '' for none.
function query(params) {
  const parts = [];
  for (const [key, value] of Object.entries(params ?? {})) {
    if (value === undefined || value === null || value === '') continue;
    parts.push(encodeURIComponent(key) + '=' + encodeURIComponent(String(value)));
  }
  return parts.length ? '?' + parts.join('&') : '';
}

export const api = {
  session: {
    get: () => apiRequest('GET', '/api/session'),
    signIn: (name, password) => apiRequest('POST', '/api/session', { name, password }),
    signOut: () => apiRequest('DELETE', '/api/session'),
  },
  setup: {
    status: () => apiRequest('GET', '/api/setup'),
    create: (body) => apiRequest('POST', '/api/setup', body),
  },
  operators: {
    list: () => apiRequest('GET', '/api/operators'),
    create: (body) => apiRequest('POST', '/api/operators', body),
    update: (id, body) => apiRequest('PUT', '/api/operators/' + seg(id), body),
    delete: (id) => apiRequest('DELETE', '/api/operators/' + seg(id)),
  },
  audit: {
    // `filters`: limit, before (an entry's id), operator, action.
    list: (filters) => apiRequest('GET', '/api/audit' + query(filters)),
  },
  interfaces: {
    list: () => apiRequest('GET', onSite('/api/interfaces')),
  },
  auth: {
    connect: (body) => apiRequest('POST', '/api/auth/connect', body),
    disconnect: () => apiRequest('POST', '/api/auth/disconnect'),
    status: () => apiRequest('GET', '/api/auth/status'),
  },
  // Pins the SSH host key the terminal reported for the router at `host`
  // (body: host, port, fingerprint).
  sshHostKeys: {
    confirm: (body) => apiRequest('POST', '/api/ssh-host-keys', body),
  },
  // The saved sites with their state and figures (GET /api/sites), or one of
  // them.
  sites: {
    list: () => apiRequest('GET', '/api/sites'),
    get: (id) => apiRequest('GET', '/api/sites/' + seg(id)),
  },
  routerProfiles: {
    list: () => apiRequest('GET', '/api/router-profiles'),
    create: (body) => apiRequest('POST', '/api/router-profiles', body),
    delete: (id) => apiRequest('DELETE', '/api/router-profiles/' + seg(id)),
  },
  vouchers: {
    list: () => apiRequest('GET', onSite('/api/vouchers')),
    generate: (body) => apiRequest('POST', onSite('/api/vouchers/generate'), body),
    delete: (name) => apiRequest('DELETE', onSite('/api/vouchers/' + seg(name))),
    bulkDelete: (names) => apiRequest('DELETE', onSite('/api/vouchers/bulk'), { names }),
  },
  profiles: {
    list: () => apiRequest('GET', onSite('/api/profiles')),
    create: (body) => apiRequest('POST', onSite('/api/profiles'), body),
    update: (name, body) => apiRequest('PUT', onSite('/api/profiles/' + seg(name)), body),
    delete: (name) => apiRequest('DELETE', onSite('/api/profiles/' + seg(name))),
  },
  scripts: {
    list: () => apiRequest('GET', onSite('/api/scripts')),
    upload: (body) => apiRequest('POST', onSite('/api/scripts'), body),
    delete: (name) => apiRequest('DELETE', onSite('/api/scripts/' + seg(name))),
    setupScheduler: () => apiRequest('POST', onSite('/api/scripts/scheduler/setup')),
    getScheduler: () => apiRequest('GET', onSite('/api/scripts/scheduler')),
  },
  router: {
    check: () => apiRequest('GET', onSite('/api/router/check')),
    fix: (body) => apiRequest('POST', onSite('/api/router/check/fix'), body),
  },
  settings: {
    changePassword: (body) => apiRequest('POST', onSite('/api/settings/password'), body),
    getCurrency: () => apiRequest('GET', '/api/settings/currency'),
    setCurrency: (body) => apiRequest('PUT', '/api/settings/currency', body),
    getPrint: () => apiRequest('GET', '/api/settings/print'),
    setPrint: (body) => apiRequest('PUT', '/api/settings/print', body),
  },
  sales: {
    // `params`: from, to (YYYY-MM-DD, both included), group (day, week,
    // month, profile, operator or site) and site (a site's id: its rows only).
    report: (params) => apiRequest('GET', '/api/sales' + query(params)),
    rows: (params) => apiRequest('GET', '/api/sales/rows' + query(params)),
  },
  update: {
    check: () => apiRequest('GET', '/api/update/check'),
    install: (body) => apiRequest('POST', '/api/update/install', body),
    getVersion: () => apiRequest('GET', '/api/version'),
  },
  hotspot: {
    getAdmin: (name) =>
      apiRequest('GET', onSite('/api/hotspot/admin' + query({ name }))),
    createAdmin: (body) => apiRequest('POST', onSite('/api/hotspot/admin'), body),
    setup: (body) => apiRequest('POST', onSite('/api/hotspot/setup'), body),
    getServer: () => apiRequest('GET', onSite('/api/hotspot/server')),
    loginLink: () => apiRequest('GET', onSite('/api/hotspot/login-link')),
    active: () => apiRequest('GET', onSite('/api/hotspot/active')),
    disconnect: (id) => apiRequest('DELETE', onSite('/api/hotspot/active/' + seg(id))),
    updateServer: (body) => apiRequest('PUT', onSite('/api/hotspot/server'), body),
    getSsid: () => apiRequest('GET', onSite('/api/hotspot/ssid')),
    setSsid: (ssid) => apiRequest('PUT', onSite('/api/hotspot/ssid'), { ssid }),
  },
};
