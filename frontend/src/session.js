// The session as the shell and the pages share it: the routes of the connect
// page and of the first page after it, moving between pages, and whether the
// server has a router. It imports nothing from the pages or the router, so
// any of them may import it.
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
