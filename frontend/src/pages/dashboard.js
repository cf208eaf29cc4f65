// The dashboard: a one-shot overview of the connected router. It reads
// everything once per visit; nothing on it refreshes by itself.
import './dashboard.css';
import { api } from '../api.js';
import { navigate } from '../router.js';
import { badgeView, countOf, schedulerView, serverRows } from './dashboard-format.js';

// Fixed markup only; values are written in afterwards as text.
const LAYOUT = `
  <div class="dashboard-column">
    <div class="dashboard-head">
      <h1 class="dashboard-title">Dashboard</h1>
      <span class="dashboard-badge" data-el="badge">checking...</span>
    </div>
    <div class="dashboard-tiles">
      <div class="dashboard-card dashboard-tile">
        <div class="dashboard-label">Vouchers</div>
        <div class="dashboard-count" data-el="vouchers">—</div>
      </div>
      <div class="dashboard-card dashboard-tile">
        <div class="dashboard-label">Profiles</div>
        <div class="dashboard-count" data-el="profiles">—</div>
      </div>
      <div class="dashboard-card dashboard-tile">
        <div class="dashboard-label">Scripts</div>
        <div class="dashboard-count" data-el="scripts">—</div>
      </div>
      <div class="dashboard-card dashboard-tile">
        <div class="dashboard-label">Scheduler</div>
        <div class="dashboard-scheduler" data-el="scheduler">—</div>
      </div>
    </div>
    <div class="dashboard-card dashboard-server">
      <div class="dashboard-label">Hotspot Server</div>
      <div class="dashboard-server-info" data-el="server">Loading...</div>
    </div>
    <div class="dashboard-shortcuts">
      <a class="dashboard-card dashboard-shortcut" href="#/vouchers">
        <span class="dashboard-shortcut-glyph">◈</span>
        <span class="dashboard-shortcut-title">Manage Vouchers</span>
        <span class="dashboard-shortcut-line">Generate &amp; delete codes</span>
      </a>
      <a class="dashboard-card dashboard-shortcut" href="#/scripts">
        <span class="dashboard-shortcut-glyph">&gt;_</span>
        <span class="dashboard-shortcut-title">Scripts &amp; Terminal</span>
        <span class="dashboard-shortcut-line">Run RouterOS commands</span>
      </a>
    </div>
  </div>`;

export function render(container) {
  const page = document.createElement('div');
  page.className = 'page dashboard-page';
  page.innerHTML = LAYOUT;
  container.replaceChildren(page);

  const el = (name) => page.querySelector(`[data-el="${name}"]`);
  load({
    badge: el('badge'),
    vouchers: el('vouchers'),
    profiles: el('profiles'),
    scripts: el('scripts'),
    scheduler: el('scheduler'),
    server: el('server'),
  }).catch((err) => console.error('dashboard:', err));
}

async function load(els) {
  const badge = badgeView(await api.auth.status());
  els.badge.textContent = badge.text;
  els.badge.classList.toggle('connected', badge.connected);
  if (!badge.connected) {
    navigate('#/login');
    return;
  }

  const [vouchers, profiles, scripts, scheduler, server] = await Promise.allSettled([
    api.vouchers.list(),
    api.profiles.list(),
    api.scripts.list(),
    api.scripts.getScheduler(),
    api.hotspot.getServer(),
  ]);

  setCount(els.vouchers, vouchers);
  setCount(els.profiles, profiles);
  setCount(els.scripts, scripts);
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
  const grid = document.createElement('div');
  grid.className = 'dashboard-server-grid';
  for (const [label, value] of rows) {
    const pair = document.createElement('div');
    pair.className = 'dashboard-server-pair';
    const k = document.createElement('span');
    k.className = 'dashboard-server-key';
    k.textContent = label;
    const v = document.createElement('span');
    v.className = 'dashboard-server-value';
    v.textContent = value;
    pair.append(k, v);
    grid.append(pair);
  }
  target.replaceChildren(grid);
}
