// Which site (saved router) a page works on. The site lives in the page's own
// address, `#/sites/{id}/<page>`, rather than in the server's idea of the
// caller's current router: two tabs on two sites then never act on each
// other's router, and a bookmark or a reload comes back to the same one.
// Router calls of such a page go to `/api/sites/{id}/...` and its sockets
// carry `?site={id}`. An address without a site (`#/vouchers`) uses the plain
// routes, which act on the caller's current router, as before sites existed.
//
// Pure functions over addresses, and pageSite(), which reads the one that is
// shown.

const SITE_PREFIX = '#/sites/';
const ID = /^[1-9][0-9]{0,15}$/;
// What a site's address without a page shows.
const SITE_HOME = '#/dashboard';

// A site id as the addresses write it: a whole number from 1; null for
// anything else.
export function siteId(value) {
  const text = String(value ?? '');
  if (!ID.test(text)) return null;
  const id = Number(text);
  return Number.isSafeInteger(id) ? id : null;
}

// The site and page of a site address: `#/sites/3/vouchers` is
// { site: 3, page: '#/vouchers' }, and `#/sites/3` the site's dashboard. Null
// for an address without a site, or with a malformed one. Whether the page
// exists is the router's business.
export function parseSiteHash(hash) {
  const text = String(hash ?? '');
  if (!text.startsWith(SITE_PREFIX)) return null;
  const rest = text.slice(SITE_PREFIX.length);
  const slash = rest.indexOf('/');
  const site = siteId(slash < 0 ? rest : rest.slice(0, slash));
  if (site === null) return null;
  const page = slash < 0 ? '' : rest.slice(slash + 1);
  return { site, page: page === '' ? SITE_HOME : '#/' + page };
}

// The site of `hash`, or null.
export function siteOfHash(hash) {
  return parseSiteHash(hash)?.site ?? null;
}

// The address of `page` (a plain address such as '#/vouchers') on `site`;
// the plain address itself when `site` is null.
export function siteHash(site, page) {
  const id = siteId(site);
  const plain = String(page ?? '');
  if (id === null) return plain;
  return SITE_PREFIX + id + '/' + plain.replace(/^#\//, '');
}

// The path of a router call on `site`: '/api/vouchers?x=1' on site 3 is
// '/api/sites/3/vouchers?x=1'; unchanged without a site.
export function sitePath(path, site) {
  const id = siteId(site);
  const text = String(path);
  if (id === null || !text.startsWith('/api/')) return text;
  return '/api/sites/' + id + text.slice('/api'.length);
}

// A socket's path on `site`: the site goes in the query.
export function siteSocketPath(path, site) {
  const id = siteId(site);
  const text = String(path);
  if (id === null) return text;
  return text + (text.includes('?') ? '&' : '?') + 'site=' + id;
}

// The site of the page shown now, or null. Read at the moment of each call,
// so a call always goes to the site of the address it was made on.
export function pageSite() {
  return siteOfHash(globalThis.location?.hash);
}

// `page` on the site of the page shown now: for links and moves within one
// site.
export function onPageSite(page) {
  return siteHash(pageSite(), page);
}
