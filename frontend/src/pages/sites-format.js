// Pure helpers of the sites: what a site's card on the sites page, the site
// box of the bars and the site pickers show for the server's entries
// (GET /api/sites). No DOM here.
import { formatMoney } from '../money.js';
import { siteHash, siteId } from '../site-address.js';
import { formatInstant } from './activity-format.js';

const MISSING = '—';

// The three states the server names, with the class that colours each. An
// unknown word counts as not connected: nothing suggests the router answers.
const STATES = {
  connected: { text: 'connected', className: 'connected', on: true },
  'not answering': { text: 'not answering', className: 'not-answering', on: false },
  'not connected': { text: 'not connected', className: 'not-connected', on: false },
};

// A site's connection: its word, the class that colours it, whether the
// router answers, and the last connection error ('' when none).
export function siteStateView(entry) {
  const state = Object.hasOwn(STATES, entry?.state) ? STATES[entry.state] : STATES['not connected'];
  const error = typeof entry?.error === 'string' ? entry.error : '';
  return { ...state, error };
}

// A site's name; a nameless one is called by its id.
export function siteName(entry) {
  const name = typeof entry?.name === 'string' ? entry.name.trim() : '';
  return name !== '' ? entry.name : 'Site ' + String(entry?.id ?? '?');
}

export function siteAddress(entry) {
  const host = String(entry?.host ?? '');
  const port = entry?.port == null ? '' : ':' + entry.port;
  return host + port + (entry?.tls === true ? ' (TLS)' : '');
}

const figure = (value) => (Number.isSafeInteger(value) && value >= 0 ? String(value) : MISSING);

// The router check's worst finding; '—' while it is unknown.
const CHECKS = new Set(['ok', 'warning', 'error']);
function checkView(check) {
  return CHECKS.has(check) ? { text: check, level: check } : { text: MISSING, level: 'unknown' };
}

// One card of the sites page. `currency` is the server's (the sales page's
// amounts use the same); `timeZone` is for the time of figures that are no
// longer live.
export function siteCardView(entry, currency, timeZone) {
  const id = siteId(entry?.id);
  const state = siteStateView(entry);
  const sales = entry?.sales_today;
  const count = Number.isSafeInteger(sales?.count) && sales.count >= 0 ? sales.count : 0;
  const value = Number.isSafeInteger(sales?.value) ? sales.value : 0;
  const updated = typeof entry?.updated_at === 'string' ? entry.updated_at : '';
  return {
    id,
    name: siteName(entry),
    address: siteAddress(entry),
    state,
    vouchers: figure(entry?.vouchers),
    online: figure(entry?.online),
    sales: `${count} sold · ${formatMoney(value, currency)}`,
    check: checkView(entry?.check),
    // Figures of a router that does not answer now are the last it gave.
    asOf: !state.on && updated !== '' ? 'Figures from ' + formatInstant(updated, timeZone) : '',
    href: id === null ? null : siteHash(id, '#/dashboard'),
  };
}

// The entries of a sites answer that name a site, in the server's order.
export function siteList(answer) {
  return (Array.isArray(answer) ? answer : []).filter((entry) => siteId(entry?.id) !== null);
}

// A site picker's choices ({ value, label }) for `entries`; the site `current`
// is among them even when the list does not hold it (yet), so the picker can
// show it.
export function siteChoices(entries, current) {
  const choices = siteList(entries).map((entry) => ({
    value: String(siteId(entry.id)),
    label: siteName(entry),
  }));
  const id = siteId(current);
  if (id !== null && !choices.some((choice) => choice.value === String(id))) {
    choices.unshift({ value: String(id), label: 'Site ' + id });
  }
  return choices;
}

// What an operator's binding reads as: "all sites" for none (or an admin),
// else the names of the sites, by id for one the list does not hold.
export function bindingText(operator, entries) {
  const ids = Array.isArray(operator?.sites) ? operator.sites.map(siteId).filter(Boolean) : [];
  if (operator?.role === 'admin' || ids.length === 0) return 'all sites';
  const names = new Map(siteList(entries).map((entry) => [siteId(entry.id), siteName(entry)]));
  return ids.map((id) => names.get(id) ?? 'Site ' + id).join(', ');
}

// The ids of the ticked boxes of a site picker, as numbers in the list's
// order.
export function tickedSites(values) {
  return [...values].map(siteId).filter((id) => id !== null);
}
