// Pure helpers of the generate dialog: the request built from the form's
// values, and whether the Options section is open. No DOM here, so they can be
// tested on their own. The server checks every option; nothing here refuses.

import { readWholeNumber } from './vouchers-format.js';

export const UNITS = ['minutes', 'days', 'months', 'years'];

export const CHARSETS = [
  { value: 'default', label: 'Default' },
  { value: 'digits', label: 'Digits' },
  { value: 'upper', label: 'Upper case and digits' },
  { value: 'readable', label: 'Readable lower case' },
];

export const PASSWORDS = [
  { value: 'same', label: 'Same as code' },
  { value: 'separate', label: 'Separate' },
];

// Bytes and seconds per unit of the limit fields; MB and GB count as the
// table's byte columns do (1024-based).
export const DATA_UNITS = { MB: 1024 * 1024, GB: 1024 * 1024 * 1024 };
export const TIME_UNITS = { minutes: 60, hours: 3600, days: 86400 };

// An amount of units as a whole count of their base: "1.5" GB in bytes. An
// empty field is no limit (undefined); text that is no number is sent as it
// was typed, for the server to refuse.
function scaled(text, factor) {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '') return undefined;
  const n = Number(trimmed);
  return Number.isFinite(n) ? Math.round(n * factor) : trimmed;
}

// The body of POST /api/vouchers/generate from the form's texts. Options that
// are left as they come (empty, Default, Same as code) are not sent, so a
// plain batch asks exactly what it did before there were options.
export function generateRequest(values) {
  const request = {
    profile: values.profile,
    count: readWholeNumber(values.count),
    expiry_value: readWholeNumber(values.validity),
    expiry_unit: values.unit,
  };
  const length = String(values.length ?? '').trim();
  if (length !== '') request.length = readWholeNumber(length) ?? length;
  if (values.charset && values.charset !== 'default') request.charset = values.charset;
  const prefix = String(values.prefix ?? '').trim();
  if (prefix !== '') request.prefix = prefix;
  if (values.password && values.password !== 'same') request.password = values.password;
  const bytes = scaled(values.dataLimit, DATA_UNITS[values.dataUnit] ?? DATA_UNITS.MB);
  if (bytes !== undefined) request.limit_bytes_total = bytes;
  const seconds = scaled(values.timeLimit, TIME_UNITS[values.timeUnit] ?? TIME_UNITS.hours);
  if (seconds !== undefined) request.limit_uptime = seconds;
  return request;
}

// The browser remembers whether the Options section was left open.
export const OPTIONS_KEY = 'corvane.vouchers.generate-options';

export function optionsOpen(storage) {
  try {
    return storage?.getItem(OPTIONS_KEY) === 'open';
  } catch {
    return false;
  }
}

export function rememberOptions(storage, open) {
  try {
    storage?.setItem(OPTIONS_KEY, open ? 'open' : 'closed');
  } catch {
    // Storage may be full or forbidden; the section simply starts closed.
  }
}
