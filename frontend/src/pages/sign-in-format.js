// Pure helpers of the sign-in and set-up pages: the form checks, and the
// words for how long a throttled sign-in has to wait.

const plural = (n, word) => n + ' ' + word + (n === 1 ? '' : 's');

// Seconds to wait from a Retry-After header: a count of seconds or an HTTP
// date (then counted from `now`, in ms). null when there is none to read.
export function retryAfterSeconds(header, now = Date.now()) {
  const text = String(header ?? '').trim();
  if (text === '') return null;
  if (/^\d+$/.test(text)) return Number(text);
  // An HTTP date names its day or month; a bare number that is not a count
  // of seconds ("-5", "1.5") is no date either.
  if (!/[a-z]/i.test(text)) return null;
  const at = Date.parse(text);
  if (Number.isNaN(at)) return null;
  return Math.max(0, Math.ceil((at - now) / 1000));
}

// A wait in words, rounded up so that trying at the time said never comes
// too early: "45 seconds", "2 minutes", "1 hour 5 minutes".
export function waitWords(seconds) {
  const s = Math.max(0, Math.ceil(Number(seconds) || 0));
  if (s < 60) return plural(s, 'second');
  const minutes = Math.ceil(s / 60);
  if (minutes < 60) return plural(minutes, 'minute');
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return plural(hours, 'hour') + (rest ? ' ' + plural(rest, 'minute') : '');
}

// The line under a throttled sign-in's message, or '' without a usable
// Retry-After.
export function retryAfterText(header, now = Date.now()) {
  const seconds = retryAfterSeconds(header, now);
  if (seconds === null) return '';
  if (seconds === 0) return 'You can try again now.';
  return 'You can try again in ' + waitWords(seconds) + '.';
}

// What the sign-in page says for a refused sign-in: the server's message and,
// when it throttles, how long to wait.
export function signInErrorLines(err, now = Date.now()) {
  const lines = [String(err?.message || 'Sign-in failed')];
  if (err?.status === 429) {
    const wait = retryAfterText(err.retryAfter, now);
    if (wait) lines.push(wait);
  }
  return lines;
}

// The message for a sign-in form that must not be sent, or null.
export function signInProblem(name, password) {
  if (String(name ?? '').trim() === '' || String(password ?? '') === '') {
    return 'Enter your name and password';
  }
  return null;
}

// The message for an operator form (the first admin, a new operator, a new
// password) that must not be sent, or null. The server has the last word on
// names and password rules.
export function newPasswordProblem(password, confirm) {
  if (String(password ?? '') === '') return 'Password required';
  if (password !== confirm) return 'Passwords do not match';
  return null;
}

export function accountProblem(name, password, confirm) {
  if (String(name ?? '').trim() === '') return 'Name required';
  return newPasswordProblem(password, confirm);
}
