// What a voucher's QR code holds: the code alone (the default), or a link to
// the hotspot's login page that fills in the code and the password, so that a
// guest who scans it is logged in at once. Pure, so it can be tested alone.
import { textOf } from './voucher-print-format.js';

export const QR_MODES = {
  code: 'QR: code',
  login: 'QR: login link',
};

export function qrModeOf(value) {
  return Object.hasOwn(QR_MODES, value) ? value : 'code';
}

// The password a guest types: the voucher's own when the router holds one
// that differs from the code, else the code itself.
export function loginPasswordOf(voucher) {
  const password = textOf(voucher?.password);
  return password !== '' ? password : textOf(voucher?.name);
}

// "http://hotspot.lan/login?username=AB%26C&password=..." from the login page
// the server read off the router. Both values are percent-encoded, so a code
// or password holding "&", "#", "+", "=" or blanks reaches the router as is.
export function loginQrText(loginUrl, voucher) {
  return (
    loginUrl +
    '?username=' +
    encodeURIComponent(textOf(voucher?.name)) +
    '&password=' +
    encodeURIComponent(loginPasswordOf(voucher))
  );
}

// Why the login link cannot go into the QR codes, in words for the print
// dialog; null when it can. `link` is the answer of GET
// /api/hotspot/login-link, or null when it could not be read.
export function loginLinkProblem(link) {
  if (!link || typeof link !== 'object') {
    return 'The hotspot’s login address could not be read from the router, so the QR codes hold the code only.';
  }
  if (typeof link.login_url !== 'string' || !/^http:\/\/[^/?#@\s]+\/login$/.test(link.login_url)) {
    return 'The router has no hotspot server with a DNS name or an address, so the QR codes hold the code only.';
  }
  if (link.http_pap !== true) {
    const methods = typeof link.login_by === 'string' && link.login_by !== '' ? link.login_by : 'none';
    return (
      `A login link needs the hotspot to accept HTTP PAP, but its server profile allows only ` +
      `"${methods}" (login-by). Add http-pap there on the router, or print the code-only QR.`
    );
  }
  return null;
}

// The text of one voucher's QR code in `mode`, given the login link answer.
export function qrTextOf(voucher, mode, link) {
  if (qrModeOf(mode) === 'login' && loginLinkProblem(link) === null) {
    return loginQrText(link.login_url, voucher);
  }
  return textOf(voucher?.name);
}
