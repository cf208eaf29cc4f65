// The session as the shell and the pages share it: the routes of the connect
// page and of the first page after it, moving between pages, whether the
// server has a router, and what to do when the server says the session is
// over. It imports nothing from the pages or the router, so any of them may
// import it.
import { api } from './api.js';

export const LOGIN = '#/login';
export const HOME = '#/dashboard';

export function navigate(hash) {
  location.hash = hash;
}

// The route shown now; an empty hash is the connect page.
export function currentHash() {
  return location.hash || LOGIN;
}

// Whether the server is connected to a router; a failed check counts as no.
export async function isConnected() {
  try {
    const status = await api.auth.status();
    return Boolean(status && status.connected);
  } catch {
    return false;
  }
}

// The reaction to an answer that ends the session (the shell installs it as
// the API's status handler). A 503 means the server has no router; a 401 is
// taken the same way until there is a sign-in page of its own.
export function onSessionLost(status) {
  if (status === 401 || status === 503) navigate(LOGIN);
}
