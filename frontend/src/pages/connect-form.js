// Pure helpers of the connect page: turning the form's raw field values into
// request bodies, so the page itself only moves values between DOM and API.

export const PLAIN_PORT = '8728';
export const TLS_PORT = '8729';

// The port field holds whatever the user typed. Anything that does not read as
// a number (an emptied field included) goes out as null, which the server
// takes as "use the default port for the chosen transport".
export function parsePort(raw) {
  const text = String(raw ?? '').trim();
  if (text === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? Math.trunc(n) : null;
}

// Ticking TLS always moves to the TLS port and clearing it to the plain one,
// whatever the field held before.
export function portForTls(tls) {
  return tls ? TLS_PORT : PLAIN_PORT;
}

// The five connection members, shared by the connect request and a saved
// profile. Host and user are trimmed; the password is sent exactly as typed.
export function connectBody(fields) {
  return {
    host: String(fields.host ?? '').trim(),
    port: parsePort(fields.port),
    username: String(fields.username ?? '').trim(),
    password: String(fields.password ?? ''),
    tls: Boolean(fields.tls),
  };
}

// A connect that names a saved profile carries nothing else: the server
// fills in the stored credentials.
export function profileConnectBody(profile) {
  return { profile_id: Number(profile.id) };
}

// The answer to the name prompt: null (cancelled) or empty means "save
// nothing"; otherwise the name is kept as typed, blanks included.
export function profileBody(name, fields) {
  if (name === null || name === undefined || name === '') return null;
  return { name: String(name), ...connectBody(fields) };
}

export function profileAddress(profile) {
  return `${profile.host ?? ''}:${profile.port ?? ''}`;
}

// A refused connect that asks about the router's TLS certificate (409 with
// the certificate's members): what the question shows, or null for any
// other failure.
export function certificateQuestion(err) {
  const data = err?.data;
  if (err?.status !== 409 || !data || typeof data.tls_fingerprint !== 'string') return null;
  const text = (value) => (typeof value === 'string' ? value : '');
  return {
    message: text(data.message),
    fingerprint: data.tls_fingerprint,
    subject: text(data.tls_subject),
    notAfter: text(data.tls_not_after),
  };
}

// The same connect again, confirming the certificate with this fingerprint.
export function confirmingBody(body, fingerprint) {
  return { ...body, tls_fingerprint: fingerprint };
}
