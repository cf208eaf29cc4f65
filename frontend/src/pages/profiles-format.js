// Pure helpers of the profiles page: the summary line of a card, the texts
// built around a profile's name, the request bodies and the dialog forms.
import { escapeHtml } from '../ui.js';

export function profileSummary(profile) {
  const rate = textOf(profile?.rate_limit) || '—';
  const timeout = textOf(profile?.session_timeout) || '—';
  const shared = textOf(profile?.shared_users) || '1';
  return `rate: ${rate} | timeout: ${timeout} | shared: ${shared}`;
}

export function deleteQuestion(name) {
  return `Delete profile "${textOf(name)}"?`;
}

export function editTitle(name) {
  return `Edit Profile: ${textOf(name)}`;
}

// Typed texts are trimmed; the shared-users field goes as it stands, as text,
// because the router takes every profile attribute as text.
export function createBody(fields) {
  return {
    name: textOf(fields.name).trim(),
    rate_limit: textOf(fields.rateLimit).trim(),
    session_timeout: textOf(fields.sessionTimeout).trim(),
    shared_users: textOf(fields.sharedUsers),
  };
}

// An update never carries the name: the profile is chosen by the path.
export function updateBody(fields) {
  return {
    rate_limit: textOf(fields.rateLimit).trim(),
    session_timeout: textOf(fields.sessionTimeout).trim(),
    shared_users: textOf(fields.sharedUsers),
  };
}

function field(label, id, type, value, placeholder) {
  const extra = type === 'number' ? ' min="1"' : ' autocomplete="off" spellcheck="false"';
  const hint = placeholder ? ` placeholder="${escapeHtml(placeholder)}"` : '';
  return (
    `<div class="field"><label class="label" for="${id}">${escapeHtml(label)}</label>` +
    `<input class="input" id="${id}" type="${type}" value="${escapeHtml(value)}"${hint}${extra}></div>`
  );
}

export function newProfileForm() {
  return (
    '<div class="stack pf-form">' +
    field('Profile Name', 'pf-name', 'text', '', '1day') +
    field('Rate Limit (e.g. 5M/5M)', 'pf-rate', 'text', '', '5M/5M') +
    field('Session Timeout (e.g. 1d)', 'pf-timeout', 'text', '', '1d') +
    field('Shared Users', 'pf-shared', 'number', '1', '') +
    '</div>'
  );
}

// The edit form starts from the profile's values; every one of them came
// from the router and is escaped before it enters the markup.
export function editProfileForm(profile) {
  return (
    '<div class="stack pf-form">' +
    field('Rate Limit', 'pf-rate', 'text', textOf(profile?.rate_limit), '5M/5M') +
    field('Session Timeout', 'pf-timeout', 'text', textOf(profile?.session_timeout), '1d') +
    field('Shared Users', 'pf-shared', 'number', textOf(profile?.shared_users) || '1', '') +
    '</div>'
  );
}

function textOf(value) {
  return value === undefined || value === null ? '' : String(value);
}
