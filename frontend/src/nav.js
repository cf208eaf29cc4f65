// The sidebar (wide windows) and the bottom bar (narrow windows). Both are
// drawn anew on every route change, so the connection box and the version are
// always fresh and the update dot starts hidden again.
import { api } from './api.js';
import { updater } from './updater.js';

const LOGIN = '#/login';

export const NAV_ITEMS = [
  { hash: '#/dashboard', icon: '⊞', label: 'Dashboard', short: 'Dash' },
  { hash: '#/hotspot', icon: '◉', label: 'Hotspot', short: 'Hotspot' },
  { hash: '#/profiles', icon: '≡', label: 'Profiles', short: 'Profiles' },
  { hash: '#/vouchers', icon: '◈', label: 'Vouchers', short: 'Vouchers' },
  { hash: '#/scripts', icon: '>_', label: 'Scripts', short: 'Scripts' },
  { hash: '#/settings', icon: '⚙', label: 'Settings', short: 'Settings' },
];

const CHECK_LABEL = 'Check for Updates';

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function navLink(item, label, active, className) {
  const a = el('a', className + (active ? ' active' : ''));
  a.href = item.hash;
  a.dataset.hash = item.hash;
  a.append(el('span', 'nav-icon', item.icon), el('span', 'nav-label', label));
  return a;
}

function fillConnection(box) {
  api.auth.status().then(
    (status) => {
      if (status && status.connected) {
        const row = el('div', 'conn-row');
        row.append(el('span', 'conn-dot on'), el('span', 'conn-state on', 'Connected'));
        const host = el('div', 'conn-host', String(status.host ?? ''));
        const button = el('button', 'conn-action', 'Disconnect');
        button.type = 'button';
        button.addEventListener('click', () => {
          api.auth.disconnect().then(
            () => {
              location.hash = LOGIN;
            },
            () => {},
          );
        });
        box.replaceChildren(row, host, button);
      } else {
        const row = el('div', 'conn-row');
        row.append(el('span', 'conn-dot'), el('span', 'conn-state', 'Disconnected'));
        const link = el('a', 'conn-action', 'Connect');
        link.href = LOGIN;
        box.replaceChildren(row, link);
      }
    },
    () => {
      box.textContent = 'unavailable';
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

export function drawSidebar(hash) {
  const sidebar = document.getElementById('sidebar');
  if (hash === LOGIN) {
    sidebar.replaceChildren();
    sidebar.hidden = true;
    return;
  }
  sidebar.hidden = false;

  const header = el('div', 'sb-header');
  const titles = el('div', 'sb-titles');
  const version = el('div', 'sb-version', 'v—');
  titles.append(el('div', 'sb-title', 'Tamberly Manager'), version);
  header.append(el('span', 'sb-glyph', '◈'), titles);

  const update = el('button', 'sb-update');
  update.type = 'button';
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

  const items = el('div', 'sb-items');
  items.append(...NAV_ITEMS.map((item) => navLink(item, item.label, item.hash === hash, 'sb-item')));

  const connection = el('div', 'sb-connection', 'checking...');

  sidebar.replaceChildren(header, update, items, connection);
  fillConnection(connection);
  fillVersion(version);
}

export function drawBottomNav(hash) {
  const bar = document.getElementById('bottom-nav');
  if (hash === LOGIN) {
    bar.replaceChildren();
    bar.hidden = true;
    return;
  }
  bar.hidden = false;
  bar.replaceChildren(
    ...NAV_ITEMS.map((item) => {
      const a = navLink(item, item.short, item.hash === hash, 'bn-item');
      a.append(el('span', 'bn-dot'));
      return a;
    }),
  );
}
