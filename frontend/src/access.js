// Who may see which page, and where the browser goes around signing in. Pure
// functions over hashes and operators; nothing here reads the page or the
// server, so the shell, the pages and the tests share one answer.
//
// A page may be shown on a site (`#/sites/3/vouchers`, see site-address.js)
// or without one (`#/vouchers`); both are drawn by the same route and follow
// the same rules.
//
// The server decides every permission: a seller who reaches an admin call
// anyway is refused there. These rules only keep the UI from offering what
// the role cannot use.
import { parseSiteHash } from './site-address.js';

export const LOGIN = '#/login';
export const HOME = '#/dashboard';
export const SIGN_IN = '#/sign-in';
// Every saved site at a glance.
export const SITES = '#/sites';
// Setup addresses are `#/setup/<token>`; SETUP is the route that draws them.
const SETUP_PREFIX = '#/setup/';
export const SETUP = SETUP_PREFIX + ':token';

export const ADMIN = 'admin';
export const SELLER = 'seller';

// The roles that may open each page.
const PAGE_ROLES = {
  [LOGIN]: [ADMIN, SELLER],
  [SITES]: [ADMIN, SELLER],
  [HOME]: [ADMIN, SELLER],
  '#/hotspot': [ADMIN],
  '#/profiles': [ADMIN, SELLER],
  '#/vouchers': [ADMIN, SELLER],
  '#/sales': [ADMIN, SELLER],
  '#/scripts': [ADMIN],
  '#/settings': [ADMIN, SELLER],
};

// Whether `route` is a page that works on a router, and so may be shown on a
// site: every page but the connect page and the sites overview.
export function isSitePage(route) {
  return Object.hasOwn(PAGE_ROLES, route) && route !== LOGIN && route !== SITES;
}

// The route a hash is drawn by: `#/setup/<token>` is the setup page whatever
// the token, `#/sites/3/vouchers` the vouchers page; every other hash is its
// own route.
export function routeOf(hash) {
  const text = String(hash ?? '');
  if (text.startsWith(SETUP_PREFIX) && text.length > SETUP_PREFIX.length) return SETUP;
  const onSite = parseSiteHash(text);
  if (onSite && isSitePage(onSite.page)) return onSite.page;
  return text;
}

// The token of a setup address, or '' when `hash` is not one.
export function setupToken(hash) {
  if (routeOf(hash) !== SETUP) return '';
  const raw = String(hash).slice(SETUP_PREFIX.length);
  try {
    return decodeURIComponent(raw);
  } catch {
    return raw;
  }
}

// Pages that are drawn without anyone signed in.
export function isOpenRoute(hash) {
  const route = routeOf(hash);
  return route === SIGN_IN || route === SETUP;
}

export function isAdmin(operator) {
  return Boolean(operator) && operator.role === ADMIN;
}

// Whether `role` may open the page at `hash`. A hash that names no page is
// not refused here: the router sends it on as an unknown route.
export function pageAllowed(hash, role) {
  const roles = Object.hasOwn(PAGE_ROLES, hash) ? PAGE_ROLES[hash] : null;
  if (!roles) return true;
  return roles.includes(role);
}

// The navigation entries `role` may follow, in their order.
export function navItemsFor(items, role) {
  return items.filter((item) => pageAllowed(item.hash, role));
}

// The settings tabs of each role, in the order they are shown. A seller may
// read the version and check for updates; the rest is for admins.
const SETTINGS_TABS = {
  [ADMIN]: ['password', 'updates', 'currency', 'print', 'operators', 'activity'],
  [SELLER]: ['updates'],
};

export function settingsTabsFor(role) {
  return Object.hasOwn(SETTINGS_TABS, role) ? SETTINGS_TABS[role] : [];
}

// Whether a page left for the sign-in page is worth coming back to: any page
// that needs someone signed in, on a site or not. The connect page is not:
// after signing in the start (the dashboard, or the sites) sends on to the
// connect page by itself when there is no router.
export function worthReturningTo(hash) {
  if (typeof hash !== 'string') return false;
  const route = routeOf(hash);
  return Object.hasOwn(PAGE_ROLES, route) && route !== LOGIN;
}

// Where to go once signed in: the page first asked for when it is still worth
// it, else the dashboard.
export function returnTarget(saved) {
  return worthReturningTo(saved) ? saved : HOME;
}

// What the sidebar and the bottom bar say about the operator: the name, the
// role, and whether signing out makes sense. The trusted local admin (a
// browser on the server's own machine) has no session to end.
export function operatorBadge(operator) {
  if (!operator) return null;
  if (operator.local === true) return { name: 'local', role: ADMIN, canSignOut: false };
  return {
    name: String(operator.name ?? ''),
    role: operator.role === ADMIN ? ADMIN : SELLER,
    canSignOut: true,
  };
}
