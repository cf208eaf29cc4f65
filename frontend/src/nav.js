// The sidebar (wide windows) and the bottom bar (narrow windows). Both are
// drawn anew on every route change, so the connection box, the operator and
// the version are always fresh and the update dot starts hidden again. Each
// shows only the pages the operator's role may open.
import { isOpenRoute, navItemsFor, operatorBadge } from './access.js';
import { api } from './api.js';
import { openLayer } from './dialog.js';
import { box, button, el } from './dom.js';
import { LOGIN, currentOperator, navigate, signOut } from './session.js';
import { showError } from './ui.js';
import { updater } from './updater.js';

export const NAV_ITEMS = [
  { hash: '#/dashboard', icon: '⊞', label: 'Dashboard', short: 'Dash' },
  { hash: '#/hotspot', icon: '◉', label: 'Hotspot', short: 'Hotspot' },
  { hash: '#/profiles', icon: '≡', label: 'Profiles', short: 'Profiles' },
  { hash: '#/vouchers', icon: '◈', label: 'Vouchers', short: 'Vouchers' },
  { hash: '#/sales', icon: '▥', label: 'Sales', short: 'Sales' },
  { hash: '#/scripts', icon: '>_', label: 'Scripts', short: 'Scripts' },
  { hash: '#/settings', icon: '⚙', label: 'Settings', short: 'Settings' },
];

const CHECK_LABEL = 'Check for Updates';

function navLink(item, label, active, className) {
  const a = box(
    'a',
    className + (active ? ' active' : ''),
    el('span', 'nav-icon', item.icon),
    el('span', 'nav-label', label),
  );
  a.href = item.hash;
  a.dataset.hash = item.hash;
  return a;
}

function fillConnection(area) {
  api.auth.status().then(
    (status) => {
      if (status && status.connected) {
        const row = box(
          'div',
          'conn-row',
          el('span', 'conn-dot on'),
          el('span', 'conn-state on', 'Connected'),
        );
        const host = el('div', 'conn-host truncate', String(status.host ?? ''));
        const disconnect = button('conn-action', 'Disconnect');
        disconnect.addEventListener('click', () => {
          api.auth.disconnect().then(
            () => navigate(LOGIN),
            () => {},
          );
        });
        area.replaceChildren(row, host, disconnect);
      } else {
        const row = box(
          'div',
          'conn-row',
          el('span', 'conn-dot'),
          el('span', 'conn-state', 'Disconnected'),
        );
        const link = el('a', 'conn-action', 'Connect');
        link.href = LOGIN;
        area.replaceChildren(row, link);
      }
    },
    () => {
      area.textContent = 'unavailable';
    },
  );
}

function fillVersion(label) {
  api.update.getVersion().then(
    (info) => {
      label.textContent = 'v' + String(info?.version ?? '');
    },
    () => {
      label.textContent = '';
    },
  );
}

function signOutButton(className) {
  const node = button(className, 'Sign out');
  node.addEventListener('click', async () => {
    node.disabled = true;
    try {
      await signOut();
    } catch (err) {
      showError(err?.message ?? String(err));
      node.disabled = false;
    }
  });
  return node;
}

// The signed-in operator: name and role, and Sign out when there is a session
// to end (the local admin on the server's own machine has none).
function operatorRow(badge) {
  return box(
    'div',
    'op-row',
    el('span', 'op-glyph', '◍'),
    el('span', 'op-name truncate', badge.name),
    el('span', 'badge op-role', badge.role),
  );
}

function operatorBox(badge) {
  const area = box('div', 'sb-operator', operatorRow(badge));
  if (badge.canSignOut) area.append(signOutButton('conn-action op-sign-out'));
  return area;
}

// The bottom bar's operator entry: the name, and a small sheet with the role
// and Sign out.
function operatorEntry(badge) {
  const entry = button('bn-operator');
  entry.append(el('span', 'bn-operator-glyph', '◍'), el('span', 'bn-operator-name', badge.name));
  entry.setAttribute('aria-label', badge.name + ' (' + badge.role + ')');
  entry.addEventListener('click', () => {
    const sheet = box('div', 'card op-sheet', operatorRow(badge));
    sheet.setAttribute('role', 'dialog');
    if (badge.canSignOut) sheet.append(signOutButton('btn btn-outline op-sign-out'));
    else sheet.append(el('div', 'label', 'Signed in on this machine; no sign-out needed.'));
    openLayer(sheet, 'op-sheet-layer');
  });
  return entry;
}

// The bar with `id`, emptied and hidden on the pages drawn without bars (the
// connect page, sign-in and set-up); null there.
function barFor(id, hash) {
  const bar = document.getElementById(id);
  bar.hidden = hash === LOGIN || isOpenRoute(hash);
  if (bar.hidden) {
    bar.replaceChildren();
    return null;
  }
  return bar;
}

export function drawSidebar(hash) {
  const sidebar = barFor('sidebar', hash);
  if (!sidebar) return;

  const version = el('div', 'sb-version', 'v—');
  const titles = box('div', 'sb-titles', el('div', 'sb-title', 'Tamberly Manager'), version);
  const header = box('div', 'sb-header', el('span', 'sb-glyph', '◈'), titles);

  const update = button('sb-update');
  const updateLabel = el('span', 'sb-update-label', CHECK_LABEL);
  const dot = el('span', 'sb-update-dot');
  dot.id = 'update-dot';
  dot.hidden = true;
  update.append(el('span', 'sb-update-arrow', '↑'), updateLabel, dot);
  update.addEventListener('click', async () => {
    update.disabled = true;
    updateLabel.textContent = 'Checking…';
    try {
      await updater.checkNow();
    } finally {
      updateLabel.textContent = CHECK_LABEL;
      update.disabled = false;
    }
  });

  const badge = operatorBadge(currentOperator());
  const items = box(
    'div',
    'sb-items',
    ...navItemsFor(NAV_ITEMS, badge?.role).map((item) =>
      navLink(item, item.label, item.hash === hash, 'sb-item'),
    ),
  );

  const connection = el('div', 'sb-connection', 'checking...');

  sidebar.replaceChildren(header, update, items);
  if (badge) sidebar.append(operatorBox(badge));
  sidebar.append(connection);
  fillConnection(connection);
  fillVersion(version);
}

export function drawBottomNav(hash) {
  const bar = barFor('bottom-nav', hash);
  if (!bar) return;
  const badge = operatorBadge(currentOperator());
  bar.replaceChildren(
    ...navItemsFor(NAV_ITEMS, badge?.role).map((item) => {
      const a = navLink(item, item.short, item.hash === hash, 'bn-item');
      a.append(el('span', 'bn-dot'));
      return a;
    }),
  );
  if (badge) bar.append(operatorEntry(badge));
}
