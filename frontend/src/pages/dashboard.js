// The dashboard: a one-shot overview of the connected router. It reads
// everything once per visit; nothing on it refreshes by itself. A seller's
// dashboard leaves out what only an admin may read (the scripts).
import './dashboard.css';
import { isAdmin } from '../access.js';
import { api } from '../api.js';
import { box, mountPage, pairRows } from '../dom.js';
import { LOGIN, currentOperator, navigate } from '../session.js';
import { badgeView, countOf, schedulerView, serverRows } from './dashboard-format.js';

// Fixed markup only; values are written in afterwards as text.
const LAYOUT = `
  <div class="dashboard-column">
    <div class="page-header dashboard-head">
      <h1 class="page-title">Dashboard</h1>
      <span class="dashboard-badge truncate" data-el="badge">checking...</span>
    </div>
    <div class="dashboard-tiles">
      <div class="card">
        <div class="label dashboard-label">Vouchers</div>
        <div class="dashboard-count" data-el="vouchers">—</div>
      </div>
      <div class="card">
        <div class="label dashboard-label">Profiles</div>
        <div class="dashboard-count" data-el="profiles">—</div>
      </div>
      <div class="card" data-admin-only>
        <div class="label dashboard-label">Scripts</div>
        <div class="dashboard-count" data-el="scripts">—</div>
      </div>
      <div class="card">
        <div class="label dashboard-label">Scheduler</div>
        <div class="dashboard-scheduler" data-el="scheduler">—</div>
      </div>
    </div>
    <div class="card">
      <div class="label dashboard-label">Hotspot Server</div>
      <div class="dashboard-server-info" data-el="server">Loading...</div>
    </div>
    <div class="dashboard-shortcuts">
      <a class="card dashboard-shortcut" href="#/vouchers">
        <span class="dashboard-shortcut-glyph">◈</span>
        <span class="card-title">Manage Vouchers</span>
        <span class="dashboard-shortcut-line" data-el="vouchers-line">Generate &amp; delete codes</span>
      </a>
      <a class="card dashboard-shortcut" href="#/scripts" data-admin-only>
        <span class="dashboard-shortcut-glyph">&gt;_</span>
        <span class="card-title">Scripts &amp; Terminal</span>
        <span class="dashboard-shortcut-line">Run RouterOS commands</span>
      </a>
    </div>
  </div>`;

export function render(container) {
  const page = mountPage(container, 'page dashboard-page', LAYOUT);
  const admin = isAdmin(currentOperator());
  const slot = (name) => page.querySelector(`[data-el="${name}"]`);
  if (!admin) {
    for (const node of page.querySelectorAll('[data-admin-only]')) node.remove();
    page.querySelector('.dashboard-tiles').classList.add('dashboard-tiles-few');
    slot('vouchers-line').textContent = 'Generate & print codes';
  }

  load(admin, {
    badge: slot('badge'),
    vouchers: slot('vouchers'),
    profiles: slot('profiles'),
    scripts: slot('scripts'),
    scheduler: slot('scheduler'),
    server: slot('server'),
  }).catch((err) => console.error('dashboard:', err));
}

async function load(admin, els) {
  const badge = badgeView(await api.auth.status());
  els.badge.textContent = badge.text;
  els.badge.classList.toggle('connected', badge.connected);
  if (!badge.connected) {
    navigate(LOGIN);
    return;
  }

  const [vouchers, profiles, scripts, scheduler, server] = await Promise.allSettled([
    api.vouchers.list(),
    api.profiles.list(),
    admin ? api.scripts.list() : Promise.reject(new Error('not for this role')),
    api.scripts.getScheduler(),
    api.hotspot.getServer(),
  ]);

  setCount(els.vouchers, vouchers);
  setCount(els.profiles, profiles);
  if (admin) setCount(els.scripts, scripts);
  if (scheduler.status === 'fulfilled') {
    const view = schedulerView(scheduler.value);
    els.scheduler.textContent = view.text;
    els.scheduler.classList.toggle('active', view.active);
    els.scheduler.classList.toggle('idle', !view.active);
  }
  if (server.status === 'fulfilled') drawServer(els.server, server.value);
}

function setCount(target, result) {
  if (result.status !== 'fulfilled') return;
  const count = countOf(result.value);
  if (count !== null) target.textContent = count;
}

function drawServer(target, answer) {
  const rows = serverRows(answer);
  if (rows === null) {
    target.textContent = 'No hotspot server configured';
    return;
  }
  const grid = box(
    'div',
    'dashboard-server-grid',
    ...pairRows(rows, {
      row: 'dashboard-server-pair',
      key: 'dashboard-server-key',
      value: 'dashboard-server-value',
    }),
  );
  target.replaceChildren(grid);
}
