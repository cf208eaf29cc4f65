// Pure helpers of the dashboard: what each element shows for an API answer.

// The badge for an /api/auth/status answer.
export function badgeView(status) {
  if (status && status.connected === true) {
    return { text: '● ' + (status.host ?? ''), connected: true };
  }
  return { text: '○ disconnected', connected: false };
}

// A tile's count, or null when the answer is not a list (the tile then keeps
// its placeholder rather than showing a made-up number).
export function countOf(list) {
  return Array.isArray(list) ? String(list.length) : null;
}

export function schedulerView(answer) {
  const active = Boolean(answer) && answer.exists === true;
  return { text: active ? 'active' : 'not set', active };
}

const SERVER_FIELDS = [
  ['name: ', 'name'],
  ['interface: ', 'interface'],
  ['pool: ', 'address-pool'],
  ['profile: ', 'profile'],
];

// The hotspot card's label/value pairs, or null when the router has no
// hotspot server (the answer is then an empty object).
export function serverRows(server) {
  if (!server || typeof server !== 'object' || !textOf(server.name)) return null;
  return SERVER_FIELDS.map(([label, key]) => [label, textOf(server[key]) || '—']);
}

function textOf(value) {
  return typeof value === 'string' ? value : value == null ? '' : String(value);
}
