// Hash router with its guards: someone signed in, a role that may see the
// page, a router to work on. Pages are modules fetched on their first visit; a
// loaded module is kept, so its module-level state survives leaving and
// re-entering the page for the life of the tab.
import { isOpenRoute, isSitePage, pageAllowed, routeOf } from './access.js';
import { api } from './api.js';
import { closeDialogs } from './dialog.js';
import { drawBottomNav, drawSidebar } from './nav.js';
import {
  HOME,
  LOGIN,
  SETUP,
  SIGN_IN,
  SITES,
  connectionStatus,
  currentHash,
  currentOperator,
  loadOperator,
  navigate,
  replaceHash,
  requireSignIn,
} from './session.js';
import { siteHash, siteId, siteOfHash } from './site-address.js';
import { showError } from './ui.js';

const routes = {
  [SIGN_IN]: () => import('./pages/sign-in.js'),
  [SETUP]: () => import('./pages/setup.js'),
  [LOGIN]: () => import('./pages/connect.js'),
  [SITES]: () => import('./pages/sites.js'),
  [HOME]: () => import('./pages/dashboard.js'),
  '#/hotspot': () => import('./pages/hotspot.js'),
  '#/profiles': () => import('./pages/profiles.js'),
  '#/vouchers': () => import('./pages/vouchers.js'),
  '#/sales': () => import('./pages/sales.js'),
  '#/scripts': () => import('./pages/scripts.js'),
  '#/settings': () => import('./pages/settings.js'),
};

// What a page the operator's role may not open shows instead of it.
const unavailable = () => import('./pages/unavailable.js');

// Pages drawn without the bars.
const isBare = (route) => route === LOGIN || isOpenRoute(route);

let cleanup = null;
// Hash changes are handled as they come, without waiting for each other; only
// the latest one may draw, so a slow guard check of an earlier change cannot
// paint its page over the page the user asked for last.
let latest = 0;

// What a page that works on a router meets before it is drawn: null to draw
// it, or where to go instead ({ hash, replace }, or { hash: null } to stay
// put while the status handler moves on). On a site the page is drawn unless
// the site is unknown or not the operator's: the site's own routes open its
// router when they need it. Without a site the page needs the caller's
// router, and a router that is a saved site shows the same page on that site,
// so that the tab keeps to it whatever the caller connects to next.
async function detour(hash, route) {
  const site = siteOfHash(hash);
  if (site !== null) {
    try {
      await api.sites.get(site);
      return null;
    } catch (err) {
      if (err?.status === 404 || err?.status === 403) {
        showError(err.status === 404 ? 'No saved site ' + site : 'Site ' + site + ' is not yours');
        return { hash: SITES, replace: true };
      }
      // A session that ended is the status handler's; any other failure
      // (a glitch on the way) leaves the page to say what it cannot read.
      return err?.status === 401 ? { hash: null } : null;
    }
  }
  const status = await connectionStatus();
  if (!status?.connected) return { hash: LOGIN };
  const current = siteId(status.site_id);
  if (current !== null) return { hash: siteHash(current, route), replace: true };
  return null;
}

export function drawBars(hash) {
  drawSidebar(hash);
  drawBottomNav(hash);
}

async function handleRoute(hash) {
  const ticket = ++latest;
  const route = routeOf(hash);
  let load = Object.hasOwn(routes, route) ? routes[route] : null;
  if (!load) {
    navigate(LOGIN);
    return;
  }
  if (!isOpenRoute(route)) {
    const operator = currentOperator() ?? (await loadOperator());
    if (ticket !== latest) return;
    if (!operator) {
      requireSignIn(hash);
      return;
    }
    if (!pageAllowed(route, operator.role)) {
      // Shown where the page would be, bars and all; no router needed.
      load = unavailable;
    } else if (isSitePage(route)) {
      const elsewhere = await detour(hash, route);
      if (ticket !== latest) return;
      if (elsewhere) {
        if (elsewhere.hash === null) return;
        if (elsewhere.replace) replaceHash(elsewhere.hash);
        else navigate(elsewhere.hash);
        return;
      }
    }
  }

  if (cleanup) {
    const previous = cleanup;
    cleanup = null;
    try {
      previous();
    } catch (err) {
      console.error(err);
    }
  }

  // A dialog belongs to the page that opened it; one left open when a failed
  // call sent the browser elsewhere would act on a page that is gone. Only
  // dialogs opened to outlive their page stay (see dialog.js).
  closeDialogs();

  const content = document.getElementById('content');
  content.replaceChildren();
  document.getElementById('app').classList.toggle('bare', isBare(route));

  let page;
  try {
    page = await load();
  } catch (err) {
    console.error(err);
    return;
  }
  // A later hash change has taken over while the module was fetched; it
  // draws its own page into the emptied area.
  if (ticket !== latest) return;

  try {
    const result = page.render(content);
    if (typeof result === 'function') cleanup = result;
  } catch (err) {
    console.error(err);
  }

  drawBars(hash);
}

export function startRouter() {
  window.addEventListener('hashchange', () => handleRoute(currentHash()));
  handleRoute(currentHash());
}
