// The password form's checks, kept apart from the page so they can be tested
// without a document.

// The message for a form that must not be sent, or null when it may go.
export function passwordProblem(username, newPassword, confirmPassword) {
  if (username.trim() === '' || newPassword === '') return 'Username and password required';
  if (newPassword !== confirmPassword) return 'Passwords do not match';
  return null;
}

// The request body: the user name without surrounding blanks, the password as
// typed.
export function passwordBody(username, newPassword) {
  return { username: username.trim(), new_password: newPassword };
}

// The currency form's request body: the code in capitals, the symbol without
// surrounding blanks, the decimals as a number.
export function currencyBody(code, symbol, decimals) {
  return {
    code: String(code ?? '')
      .trim()
      .toUpperCase(),
    symbol: String(symbol ?? '').trim(),
    decimals: Number(decimals),
  };
}

// The server's rules for a currency, checked before sending so that a typing
// slip is named at once; null when the body may go. The server checks again.
export function currencyProblem(body) {
  if (body.code !== '' && !/^[A-Z]{3}$/.test(body.code)) {
    return 'The code is three letters (USD, EUR, KES), or empty for none';
  }
  if (new TextEncoder().encode(body.symbol).length > 8) return 'The symbol is at most 8 bytes';
  if (!Number.isInteger(body.decimals) || body.decimals < 0 || body.decimals > 4) {
    return 'Decimals are 0 to 4';
  }
  return null;
}

// The server's bound on the print header, in characters.
export const HEADER_MAX_CHARS = 64;

// The print settings' request body: the header without surrounding blanks.
export function printBody(header) {
  return { header: String(header ?? '').trim() };
}

// The server's rules for the header, checked before sending; null when the
// body may go. Characters are counted as the server counts them (code points).
export function printProblem(body) {
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f-\u009f\u2028\u2029]/.test(body.header)) {
    return 'The header is one line of plain text';
  }
  if ([...body.header].length > HEADER_MAX_CHARS) {
    return `The header is at most ${HEADER_MAX_CHARS} characters`;
  }
  return null;
}
