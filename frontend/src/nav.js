// The sidebar (wide windows) and the bottom bar (narrow windows). Both are
// drawn anew on every route change, so the connection box, the operator and
// the version are always fresh and the update dot starts hidden again. Each
// shows only the pages the operator's role may open.
//
// On a page of a site (`#/sites/3/vouchers`) every link keeps to that site,
// and the connection box becomes the site box: the site's name in a picker
// that shows the same page on another site, and the site's connection, read
// again every 15 seconds. The bottom bar has no room for it; its operator
// sheet carries it instead.
import { SITES, isOpenRoute, isSitePage, navItemsFor, operatorBadge, routeOf } from './access.js';
import { api } from './api.js';
import { openLayer } from './dialog.js';
import { box, button, el } from './dom.js';
import { newestOnly } from './newest.js';
import { siteAddress, siteChoices, siteName, siteStateView } from './pages/sites-format.js';
import { LOGIN, currentOperator, navigate, signOut } from './session.js';
import { siteHash, siteId, siteOfHash } from './site-address.js';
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

// The sites at a glance: first in the sidebar, and in the bottom bar's
// operator sheet.
export const SITES_ITEM = { hash: SITES, icon: '▦', label: 'Sites', short: 'Sites' };

const SITE_POLL_MS = 15000;
const SITE_FIRST_LOOK_MS = 2000;

const CHECK_LABEL = 'Check for Updates';

// A link to `item`'s page, on the site of `hash` when it shows one. Active
// when `hash` shows that page.
function navLink(item, label, hash, className) {
  const active = routeOf(hash) === item.hash;
  const a = box(
    'a',
    className + (active ? ' active' : ''),
    el('span', 'nav-icon', item.icon),
    el('span', 'nav-label', label),
  );
  a.href = item.hash === SITES ? SITES : siteHash(siteOfHash(hash), item.hash);
  a.dataset.hash = item.hash;
  return a;
}

// The site of `hash` when it shows a page of a site, else null.
function siteShown(hash) {
  return isSitePage(routeOf(hash)) ? siteOfHash(hash) : null;
}

function option(value, label) {
  const node = el('option', null, label);
  node.value = value;
  return node;
}

// The site box of `site`, shown on `hash`: its picker, its connection and,
// for one that failed, the error. refresh() reads the connection again.
function siteBox(site, hash, className) {
  const select = el('select', 'input sb-site-select');
  select.setAttribute('aria-label', 'Site');
  select.append(option(String(site), 'Site ' + site));
  select.addEventListener('change', () => {
    const next = siteId(select.value);
    if (next !== null && next !== site) navigate(siteHash(next, routeOf(hash)));
  });
  const dot = el('span', 'conn-dot');
  const word = el('span', 'conn-state', 'checking...');
  const address = el('div', 'conn-host truncate');
  const error = el('div', 'sb-site-error');
  error.hidden = true;
  const all = el('a', 'conn-action sb-site-all', 'All sites');
  all.href = SITES;
  const area = box(
    'div',
    className,
    el('div', 'label sb-site-label', 'Site'),
    select,
    box('div', 'conn-row', dot, word),
    address,
    error,
    all,
  );

  const current = () => [...select.children].find((node) => node.value === String(site));
  api.sites.list().then(
    (entries) => {
      select.replaceChildren(
        ...siteChoices(entries, site).map((choice) => option(choice.value, choice.label)),
      );
      select.value = String(site);
    },
    () => {},
  );
  const refresh = newestOnly(
    () => api.sites.get(site),
    (entry) => {
      const view = siteStateView(entry);
      const name = current();
      if (name) name.textContent = siteName(entry);
      dot.classList.toggle('on', view.on);
      word.classList.toggle('on', view.on);
      word.textContent = view.text;
      address.textContent = siteAddress(entry);
      error.textContent = view.error;
      error.hidden = view.error === '';
    },
    (err) => {
      dot.classList.remove('on');
      word.classList.remove('on');
      word.textContent = 'unavailable';
      error.textContent = err.message;
      error.hidden = false;
    },
  );
  refresh();
  return { area, refresh };
}

// The poll of the sidebar's site box; one at a time, stopped on every drawing
// of the bar.
let sitePoll = null;

function stopSitePoll() {
  if (sitePoll) {
    clearTimeout(sitePoll.early);
    clearInterval(sitePoll.every);
  }
  sitePoll = null;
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

// The bottom bar's operator entry: the name, and a small sheet with the role,
// the site box on a page of a site, the way to all sites, and Sign out.
function operatorEntry(badge, hash) {
  const entry = button('bn-operator');
  entry.append(el('span', 'bn-operator-glyph', '◍'), el('span', 'bn-operator-name', badge.name));
  entry.setAttribute('aria-label', badge.name + ' (' + badge.role + ')');
  entry.addEventListener('click', () => {
    const sheet = box('div', 'card op-sheet', operatorRow(badge));
    sheet.setAttribute('role', 'dialog');
    const site = siteShown(hash);
    if (site !== null) sheet.append(siteBox(site, hash, 'op-sheet-site').area);
    else sheet.append(navLink(SITES_ITEM, SITES_ITEM.label, hash, 'op-sheet-sites'));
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
  stopSitePoll();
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
    ...navItemsFor([SITES_ITEM, ...NAV_ITEMS], badge?.role).map((item) =>
      navLink(item, item.label, hash, 'sb-item'),
    ),
  );

  sidebar.replaceChildren(header, update, items);
  if (badge) sidebar.append(operatorBox(badge));
  const site = siteShown(hash);
  if (site !== null) {
    const { area, refresh } = siteBox(site, hash, 'sb-connection sb-site');
    sidebar.append(area);
    // The page's own first call opens a site nobody had open; one early look
    // shows it connected without waiting for the regular poll.
    const early = setTimeout(refresh, SITE_FIRST_LOOK_MS);
    const every = setInterval(refresh, SITE_POLL_MS);
    sitePoll = { early, every };
  } else {
    const connection = el('div', 'sb-connection', 'checking...');
    sidebar.append(connection);
    fillConnection(connection);
  }
  fillVersion(version);
}

export function drawBottomNav(hash) {
  const bar = barFor('bottom-nav', hash);
  if (!bar) return;
  const badge = operatorBadge(currentOperator());
  bar.replaceChildren(
    ...navItemsFor(NAV_ITEMS, badge?.role).map((item) => {
      const a = navLink(item, item.short, hash, 'bn-item');
      a.append(el('span', 'bn-dot'));
      return a;
    }),
  );
  if (badge) bar.append(operatorEntry(badge, hash));
}
