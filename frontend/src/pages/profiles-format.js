// Pure helpers of the profiles page: the summary line of a card, the texts
// built around a profile's name, the request bodies and the dialog forms.
import { currencyOf, exampleAmount, formatMoney, minorToText } from '../money.js';
import { escapeHtml } from '../ui.js';

export function profileSummary(profile) {
  const rate = textOf(profile?.rate_limit) || '—';
  const timeout = textOf(profile?.session_timeout) || '—';
  const shared = textOf(profile?.shared_users) || '1';
  return `rate: ${rate} | timeout: ${timeout} | shared: ${shared}`;
}

// The price of a card, with the currency's symbol or code; '' for a profile
// without one.
export function priceText(profile, currency) {
  return Number.isSafeInteger(profile?.price) ? formatMoney(profile.price, currency) : '';
}

export function deleteQuestion(name) {
  return `Delete profile "${textOf(name)}"?`;
}

export function editTitle(name) {
  return `Edit Profile: ${textOf(name)}`;
}

// Typed texts are trimmed; the shared-users field goes as it stands, as text,
// because the router takes every profile attribute as text. `price` is in
// minor units (see parseMoney); a new profile without one is sent without.
export function createBody(fields) {
  const body = {
    name: textOf(fields.name).trim(),
    rate_limit: textOf(fields.rateLimit).trim(),
    session_timeout: textOf(fields.sessionTimeout).trim(),
    shared_users: textOf(fields.sharedUsers),
  };
  if (Number.isSafeInteger(fields.price)) body.price = fields.price;
  return body;
}

// An update never carries the name: the profile is chosen by the path. A
// price of null clears the profile's price; leaving `price` out of `fields`
// leaves the price as it is.
export function updateBody(fields) {
  const body = {
    rate_limit: textOf(fields.rateLimit).trim(),
    session_timeout: textOf(fields.sessionTimeout).trim(),
    shared_users: textOf(fields.sharedUsers),
  };
  if (fields.price !== undefined) {
    body.price = Number.isSafeInteger(fields.price) ? fields.price : null;
  }
  return body;
}

function field(label, id, type, value, placeholder, extra = '') {
  extra += type === 'number' ? ' min="1"' : ' autocomplete="off" spellcheck="false"';
  const hint = placeholder ? ` placeholder="${escapeHtml(placeholder)}"` : '';
  return (
    `<div class="field"><label class="label" for="${id}">${escapeHtml(label)}</label>` +
    `<input class="input" id="${id}" type="${type}" value="${escapeHtml(value)}"${hint}${extra}></div>`
  );
}

// The price is typed in major units of the currency ("1.50"); its label
// names the currency when one is set, and an empty field means no price.
function priceField(currency, minor) {
  const { code, symbol, decimals } = currencyOf(currency);
  const unit = code || symbol;
  const label = 'Price' + (unit ? ` (${unit})` : '') + ', empty for none';
  const value = Number.isSafeInteger(minor) ? minorToText(minor, decimals) : '';
  return field(label, 'pf-price', 'text', value, exampleAmount(decimals), ' inputmode="decimal"');
}

export function newProfileForm(currency) {
  return (
    '<div class="stack pf-form">' +
    field('Profile Name', 'pf-name', 'text', '', '1day') +
    field('Rate Limit (e.g. 5M/5M)', 'pf-rate', 'text', '', '5M/5M') +
    field('Session Timeout (e.g. 1d)', 'pf-timeout', 'text', '', '1d') +
    field('Shared Users', 'pf-shared', 'number', '1', '') +
    priceField(currency, null) +
    '</div>'
  );
}

// The edit form starts from the profile's values; every one of them came
// from the router and is escaped before it enters the markup.
export function editProfileForm(profile, currency) {
  return (
    '<div class="stack pf-form">' +
    field('Rate Limit', 'pf-rate', 'text', textOf(profile?.rate_limit), '5M/5M') +
    field('Session Timeout', 'pf-timeout', 'text', textOf(profile?.session_timeout), '1d') +
    field('Shared Users', 'pf-shared', 'number', textOf(profile?.shared_users) || '1', '') +
    priceField(currency, profile?.price) +
    '</div>'
  );
}

function textOf(value) {
  return value === undefined || value === null ? '' : String(value);
}
