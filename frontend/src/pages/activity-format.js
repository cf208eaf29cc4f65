// Pure helpers of the activity trail (Settings → Activity): what each audit
// entry shows, the words for each action, and the queries that filter and
// page the trail.

// Every action the server records, in the order the filter offers them, with
// the words the table shows.
export const ACTIONS = [
  ['sign-in', 'Signed in'],
  ['sign-in-failed', 'Sign-in failed'],
  ['sign-in-failed-suppressed', 'Failed sign-ins not each recorded'],
  ['sign-out', 'Signed out'],
  ['setup', 'Created the first admin'],
  ['connect', 'Connected to router'],
  ['disconnect', 'Disconnected from router'],
  ['router-profile-create', 'Saved router profile'],
  ['router-profile-delete', 'Deleted router profile'],
  ['hotspot-setup', 'Set up hotspot'],
  ['hotspot-server-update', 'Changed hotspot server'],
  ['hotspot-admin-create', 'Set hotspot admin'],
  ['ssid-set', 'Changed SSID'],
  ['profile-create', 'Created profile'],
  ['profile-update', 'Changed profile'],
  ['profile-delete', 'Deleted profile'],
  ['vouchers-generate', 'Generated vouchers'],
  ['vouchers-delete', 'Deleted vouchers'],
  ['script-create', 'Added script'],
  ['script-delete', 'Deleted script'],
  ['script-run', 'Ran script'],
  ['scheduler-setup', 'Set up expiry scheduler'],
  ['terminal-open', 'Opened terminal'],
  ['terminal-close', 'Closed terminal'],
  ['ssh-host-key-pin', 'Trusted router SSH host key'],
  ['ssh-host-key-repin', 'Replaced router SSH host key'],
  ['router-password-change', 'Changed router password'],
  ['update-install', 'Installed update'],
  ['operator-create', 'Added operator'],
  ['operator-update', 'Changed operator'],
  ['operator-delete', 'Deleted operator'],
];

const LABELS = new Map(ACTIONS);

// The words for `action`; an action this page does not know yet shows as the
// server names it.
export function actionLabel(action) {
  const key = String(action ?? '');
  return LABELS.get(key) ?? key;
}

const pad = (text) => String(text).padStart(2, '0');

// An RFC 3339 instant as `YYYY-MM-DD HH:MM:SS` in `timeZone` (the browser's
// own when not given). The zero instant, which the server writes for "never",
// is a dash; what does not read as an instant is shown as it came.
export function formatInstant(value, timeZone) {
  if (typeof value !== 'string' || value === '') return '—';
  if (value.startsWith('0001-01-01')) return '—';
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return value;
  const parts = {};
  const format = new Intl.DateTimeFormat('en-US', {
    timeZone,
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hourCycle: 'h23',
  });
  for (const part of format.formatToParts(date)) parts[part.type] = part.value;
  return (
    `${parts.year}-${pad(parts.month)}-${pad(parts.day)} ` +
    `${pad(parts.hour)}:${pad(parts.minute)}:${pad(parts.second)}`
  );
}

const text = (value) => (value == null ? '' : String(value));

// One table row's texts for an audit entry.
export function auditRowView(entry, timeZone) {
  const action = text(entry?.action);
  return {
    id: Number(entry?.id),
    time: formatInstant(entry?.time, timeZone),
    operator: text(entry?.operator) || '—',
    address: text(entry?.address) || '—',
    action,
    label: actionLabel(action),
    detail: text(entry?.detail),
  };
}

// The query of one page of the trail: `limit` entries older than the entry
// `before` (none: the newest), narrowed by the filters that are set.
export function auditQuery(filters, before, limit) {
  const query = { limit };
  if (before !== null && before !== undefined) query.before = before;
  if (filters?.operator) query.operator = filters.operator;
  if (filters?.action) query.action = filters.action;
  return query;
}

// What follows a page of `rows` asked for with `limit`: the id to ask
// before next, and whether there may be more. A short page is the last.
export function nextPage(rows, limit) {
  const list = Array.isArray(rows) ? rows : [];
  const last = list.length ? Number(list[list.length - 1]?.id) : NaN;
  return {
    before: Number.isFinite(last) ? last : null,
    more: list.length >= limit && Number.isFinite(last),
  };
}

// The names the operator filter offers: the operators that exist and anyone
// the trail has shown (a removed operator, the local admin), and the one
// chosen now; sorted, each once.
export function operatorChoices(operators, rows, chosen) {
  const names = new Set();
  for (const op of Array.isArray(operators) ? operators : []) {
    if (op?.name) names.add(String(op.name));
  }
  for (const row of Array.isArray(rows) ? rows : []) {
    if (row?.operator) names.add(String(row.operator));
  }
  if (chosen) names.add(String(chosen));
  return [...names].sort((a, b) => a.localeCompare(b));
}
