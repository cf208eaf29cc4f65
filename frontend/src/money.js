// Money as the server keeps it: whole numbers of the currency's smallest unit
// ("minor units": 150 is 1.50 with 2 decimals). Typed amounts are read digit by
// digit and amounts are written by placing the decimal point in the digits, so
// no amount ever passes through floating point, where 1.10 is not 1.10.
//
// A currency is { code, symbol, decimals } as GET /api/settings/currency
// answers it; an empty code and symbol mean none is set, and amounts are then
// plain numbers.

export const NO_CURRENCY = Object.freeze({ code: '', symbol: '', decimals: 0 });

// The most decimals a currency may have (the server's bound too).
export const MAX_DECIMALS = 4;

// A currency as the pages use it: anything missing or out of range falls back
// to no currency, so a malformed answer cannot break every amount on a page.
export function currencyOf(value) {
  if (!value || typeof value !== 'object') return NO_CURRENCY;
  const decimals = Number.isInteger(value.decimals) ? value.decimals : 0;
  return {
    code: typeof value.code === 'string' ? value.code : '',
    symbol: typeof value.symbol === 'string' ? value.symbol : '',
    decimals: decimals >= 0 && decimals <= MAX_DECIMALS ? decimals : 0,
  };
}

const AMOUNT = /^(\d*)(?:\.(\d*))?$/;

// Reads a typed amount in major units ("1.5") as minor units (150 at 2
// decimals). Answers { minor } with null for an empty field (no price), or
// { error } with the reason it cannot be an amount: a sign, letters, more
// decimals than the currency has, or more than a browser can count exactly.
export function parseMoney(text, decimals) {
  const typed = String(text ?? '').trim();
  if (typed === '') return { minor: null };
  if (typed.startsWith('-')) return { error: 'The amount must not be negative' };
  const match = AMOUNT.exec(typed);
  if (!match || (match[1] === '' && !match[2])) {
    return { error: 'Enter the amount as digits, e.g. ' + exampleAmount(decimals) };
  }
  const whole = match[1];
  const fraction = match[2] ?? '';
  if (fraction.length > decimals) {
    return {
      error:
        decimals === 0
          ? 'This currency has no decimals'
          : `At most ${decimals} decimal${decimals === 1 ? '' : 's'}`,
    };
  }
  const digits = (whole + fraction.padEnd(decimals, '0')).replace(/^0+(?=\d)/, '');
  // Every whole number up to 2^53 - 1 is exact in a JavaScript number; one
  // more digit than that might not be, so such an amount is refused.
  if (digits.length > 15) return { error: 'The amount is too large' };
  return { minor: Number(digits) };
}

// A typical amount as a placeholder would show it: "1.50", or "10" for a
// currency without decimals.
export function exampleAmount(decimals) {
  return decimals === 0 ? '10' : '1.' + '5'.padEnd(decimals, '0');
}

// Minor units as the digits of the major amount, without symbol or
// grouping: 150 at 2 decimals is "1.50". This is what a form field shows and
// what a CSV cell holds.
export function minorToText(minor, decimals) {
  if (!Number.isSafeInteger(minor)) return '';
  const sign = minor < 0 ? '-' : '';
  const digits = String(Math.abs(minor)).padStart(decimals + 1, '0');
  if (decimals === 0) return sign + digits;
  const point = digits.length - decimals;
  return sign + digits.slice(0, point) + '.' + digits.slice(point);
}

// Groups the digits before the point of "1234567.50" in thousands: "1,234,567.50".
function grouped(text) {
  const point = text.indexOf('.');
  const whole = point < 0 ? text : text.slice(0, point);
  const rest = point < 0 ? '' : text.slice(point);
  return whole.replace(/\B(?=(\d{3})+$)/g, ',') + rest;
}

// An amount for reading: "$1,234.50" with a symbol, "KSh 150" when the
// symbol ends in a letter, "1,234.50 EUR" with only a code, and the plain
// number without a currency.
export function formatMoney(minor, currency) {
  const { code, symbol, decimals } = currencyOf(currency);
  if (!Number.isSafeInteger(minor)) return '—';
  const sign = minor < 0 ? '-' : '';
  const amount = grouped(minorToText(Math.abs(minor), decimals));
  if (symbol !== '') {
    const gap = /\p{L}$/u.test(symbol) ? ' ' : '';
    return sign + symbol + gap + amount;
  }
  if (code !== '') return sign + amount + ' ' + code;
  return sign + amount;
}
