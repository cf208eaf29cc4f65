// Pure helpers of the operator accounts (Settings → Operators): what a row
// shows and offers, and the request bodies of its dialogs.
import { ADMIN, SELLER } from '../access.js';
import { escapeHtml } from '../ui.js';
import { formatInstant } from './activity-format.js';
import { siteList, siteName, tickedSites } from './sites-format.js';

export const ROLE_NOTES = {
  [ADMIN]: 'Admins run everything, operator accounts included.',
  [SELLER]: 'Sellers connect to saved routers, generate and print vouchers.',
};

export const SITES_NOTE = 'A seller bound to sites sees only those; none ticked is every site.';

// One table row's texts and the actions it offers. `me` is the operator
// signed in, to mark their own row.
export function operatorRowView(operator, me, timeZone) {
  const name = String(operator?.name ?? '');
  const role = operator?.role === ADMIN ? ADMIN : SELLER;
  const disabled = operator?.disabled === true;
  return {
    id: operator?.id,
    name,
    role,
    created: formatInstant(operator?.created, timeZone),
    disabled,
    status: disabled ? 'disabled' : 'active',
    you: Boolean(me) && me.local !== true && me.name === name,
    otherRole: role === ADMIN ? SELLER : ADMIN,
    roleLabel: role === ADMIN ? 'Make seller' : 'Make admin',
    toggleLabel: disabled ? 'Enable' : 'Disable',
  };
}

// A new operator's request: the name without surrounding blanks, the password
// as typed, one of the two roles, and for a seller the sites ticked (`sites`,
// the boxes' values; none is every site).
export function newOperatorBody({ name, password, role, sites }) {
  const body = {
    name: String(name ?? '').trim(),
    password: String(password ?? ''),
    role: role === ADMIN ? ADMIN : SELLER,
  };
  if (body.role === SELLER) body.sites = tickedSites(sites ?? []);
  return body;
}

// The ids an operator is bound to, as numbers.
export function boundSites(operator) {
  return tickedSites(Array.isArray(operator?.sites) ? operator.sites : []);
}

// The site picker of the operator dialogs: a box per site of `entries`, those
// in `ticked` (ids) ticked. A site that is bound but no longer listed keeps
// its box, so saving does not drop it unseen.
export function sitePickerMarkup(entries, ticked) {
  const listed = siteList(entries).map((entry) => ({
    id: Number(entry.id),
    name: siteName(entry),
  }));
  for (const id of ticked) {
    if (!listed.some((site) => site.id === id)) listed.push({ id, name: 'Site ' + id });
  }
  const boxes = listed.map(
    (site) =>
      '<label class="operators-site"><input type="checkbox" value="' +
      site.id +
      '"' +
      (ticked.includes(site.id) ? ' checked' : '') +
      '><span>' +
      escapeHtml(site.name) +
      '</span></label>',
  );
  return (
    '<fieldset class="operators-sites" id="op-sites">' +
    '<legend class="label">Sites</legend>' +
    (boxes.length ? boxes.join('') : '<p class="note">No saved sites yet.</p>') +
    '<p class="label">' +
    escapeHtml(SITES_NOTE) +
    '</p>' +
    '</fieldset>'
  );
}

export const roleQuestion = (name, role) => `Change the role of ${name} to ${role}?`;
export const disableQuestion = (name) =>
  `Disable ${name}? They can no longer sign in until enabled again.`;
export const deleteQuestion = (name) =>
  `Delete the operator ${name}? Their account is removed; the activity trail keeps their entries.`;
