// The session as the shell and the pages share it: the routes of the connect,
// sign-in and first pages, moving between pages, who is signed in, whether
// the server has a router, and what to do when the server says the session is
// over. It imports nothing from the pages or the router, so any of them may
// import it.
import { api } from './api.js';
import {
  HOME,
  LOGIN,
  SETUP,
  SIGN_IN,
  SITES,
  isOpenRoute,
  returnTarget,
  worthReturningTo,
} from './access.js';

export { HOME, LOGIN, SETUP, SIGN_IN, SITES };

export function navigate(hash) {
  location.hash = hash;
}

// Shows `hash` in place of the address shown now, which the Back button then
// skips: for an address that only leads on to another.
export function replaceHash(hash) {
  if (typeof location.replace === 'function') location.replace(hash);
  else location.hash = hash;
}

// The route shown now; an empty hash is the connect page.
export function currentHash() {
  return location.hash || LOGIN;
}

// The caller's router as GET /api/auth/status tells it ({ connected, host,
// site_id, site_name }), or null when the check failed.
export async function connectionStatus() {
  try {
    const status = await api.auth.status();
    return status && typeof status === 'object' ? status : null;
  } catch {
    return null;
  }
}

// The operator signed in ({ name, role, local? }), or null while nobody is.
// Learnt once from the server and then kept: signing in and out set it, and a
// 401 from any call clears it.
let operator = null;
let asking = null;

export function currentOperator() {
  return operator;
}

function setOperator(next) {
  operator = next && typeof next === 'object' && typeof next.role === 'string' ? next : null;
}

// Asks the server who is signed in; resolves to the operator or null. Callers
// that ask while an answer is on its way share it.
export function loadOperator() {
  asking ??= api.session.get().then(
    (answer) => {
      setOperator(answer);
      return operator;
    },
    () => {
      setOperator(null);
      return null;
    },
  );
  const mine = asking;
  mine.finally(() => {
    if (asking === mine) asking = null;
  });
  return mine;
}

// The page to come back to after signing in. Kept for the tab (so reloading
// the sign-in page does not lose it) where the browser allows storage.
const RETURN_KEY = 'corvane.return';
let returnHash = null;

function tabStorage() {
  try {
    return window.sessionStorage ?? null;
  } catch {
    return null;
  }
}

export function rememberReturn(hash) {
  if (!worthReturningTo(hash)) return;
  returnHash = hash;
  try {
    tabStorage()?.setItem(RETURN_KEY, hash);
  } catch {
    // Storage full or refused: the module's copy still serves this tab.
  }
}

// The page to go to now that someone is signed in; the remembered one is used
// up.
export function takeReturn() {
  let saved = returnHash;
  try {
    saved ??= tabStorage()?.getItem(RETURN_KEY) ?? null;
    tabStorage()?.removeItem(RETURN_KEY);
  } catch {
    // As above.
  }
  returnHash = null;
  return returnTarget(saved);
}

// After the server has accepted a sign-in (or the first admin): `who` is its
// answer. Goes to `to`, or to the page first asked for, or else to the start
// (see goToStart()); resolves once the browser is on its way.
export async function signedIn(who, to) {
  setOperator(who);
  const next = takeReturn();
  if (to !== undefined || next !== HOME) {
    navigate(to ?? next);
    return;
  }
  await goToStart();
}

// The first page of a visit: the sites at a glance for someone who may see
// two sites or more, else the dashboard (which goes on to the connect page by
// itself when there is no router). A move the user made meanwhile wins.
export async function goToStart() {
  const from = currentHash();
  let sites = null;
  try {
    sites = await api.sites.list();
  } catch {
    // Without the list the dashboard is the start, as with one site.
  }
  if (currentHash() !== from) return;
  navigate(Array.isArray(sites) && sites.length >= 2 ? SITES : HOME);
}

export async function signOut() {
  await api.session.signOut();
  setOperator(null);
  returnHash = null;
  try {
    tabStorage()?.removeItem(RETURN_KEY);
  } catch {
    // As above.
  }
  navigate(SIGN_IN);
}

// Sends the browser to the sign-in page, to come back to `hash` afterwards.
export function requireSignIn(hash) {
  setOperator(null);
  rememberReturn(hash);
  navigate(SIGN_IN);
}

// The reaction to an answer that ends the session (the shell installs it as
// the API's status handler). A 503 means the server has no router; a 401 that
// nobody is signed in (or the session has ended), which the pages that need
// no one signed in expect and handle themselves.
export function onSessionLost(status) {
  if (status === 503) {
    navigate(LOGIN);
  } else if (status === 401) {
    const hash = currentHash();
    if (isOpenRoute(hash)) return;
    requireSignIn(hash);
  }
}
