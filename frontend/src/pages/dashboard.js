// The dashboard: a one-shot overview of the connected router, or of the
// site of the page's address. It reads everything once per visit; nothing on
// it refreshes by itself. A seller's dashboard leaves out what only an admin
// may read (the scripts) and may not do (the router check's fixes).
import './dashboard.css';
import { isAdmin } from '../access.js';
import { api } from '../api.js';
import { createModal } from '../dialog.js';
import { box, button, el, mountPage, pairRows } from '../dom.js';
import { LOGIN, currentOperator, navigate } from '../session.js';
import { onPageSite, pageSite } from '../site-address.js';
import { showError, showToast } from '../ui.js';
import {
  badgeView,
  siteBadgeView,
  checkFacts,
  countOf,
  findingsView,
  schedulerView,
  serverRows,
} from './dashboard-format.js';

// Fixed markup only; values are written in afterwards as text.
const LAYOUT = `
  <div class="dashboard-column">
    <div class="page-header dashboard-head">
      <h1 class="page-title">Dashboard</h1>
      <span class="dashboard-badge truncate" data-el="badge">checking...</span>
    </div>
    <div class="card dashboard-check">
      <div class="label dashboard-label">Router Check</div>
      <div class="dashboard-check-body" data-el="check">Checking...</div>
      <div class="dashboard-check-facts" data-el="check-facts"></div>
    </div>
    <div class="dashboard-tiles">
      <div class="card">
        <div class="label dashboard-label">Vouchers</div>
        <div class="dashboard-count" data-el="vouchers">—</div>
      </div>
      <div class="card">
        <div class="label dashboard-label">Online</div>
        <div class="dashboard-count" data-el="online">—</div>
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
  // The shortcuts lead to the pages of the same site.
  for (const link of page.querySelectorAll('a.dashboard-shortcut')) {
    link.setAttribute('href', onPageSite(link.getAttribute('href')));
  }

  load(admin, {
    badge: slot('badge'),
    vouchers: slot('vouchers'),
    profiles: slot('profiles'),
    scripts: slot('scripts'),
    scheduler: slot('scheduler'),
    online: slot('online'),
    server: slot('server'),
    check: slot('check'),
    checkFacts: slot('check-facts'),
  }).catch((err) => console.error('dashboard:', err));
}

function setBadge(target, badge) {
  target.textContent = badge.text;
  target.classList.toggle('connected', badge.connected);
}

async function load(admin, els) {
  // A site's routes open its router when they need it, so a site's badge is
  // read after them; the caller's own router is checked first, as there is
  // nothing to read without one.
  const site = pageSite();
  if (site === null) {
    const badge = badgeView(await api.auth.status());
    setBadge(els.badge, badge);
    if (!badge.connected) {
      navigate(LOGIN);
      return;
    }
  }

  const check = api.router.check().then(
    (report) => drawCheck(els, report, admin),
    (err) => {
      els.check.textContent = 'Check failed: ' + err.message;
    },
  );
  const [vouchers, profiles, scripts, scheduler, server, online] = await Promise.allSettled([
    api.vouchers.list(),
    api.profiles.list(),
    admin ? api.scripts.list() : Promise.reject(new Error('not for this role')),
    api.scripts.getScheduler(),
    api.hotspot.getServer(),
    api.hotspot.active(),
  ]);

  setCount(els.vouchers, vouchers);
  setCount(els.profiles, profiles);
  setCount(els.online, online);
  if (admin) setCount(els.scripts, scripts);
  if (scheduler.status === 'fulfilled') {
    const view = schedulerView(scheduler.value);
    els.scheduler.textContent = view.text;
    els.scheduler.classList.toggle('active', view.active);
    els.scheduler.classList.toggle('idle', !view.active);
  }
  if (server.status === 'fulfilled') drawServer(els.server, server.value);
  if (site !== null) {
    await api.sites.get(site).then(
      (entry) => setBadge(els.badge, siteBadgeView(entry)),
      (err) => {
        els.badge.textContent = err.message;
      },
    );
  }
  await check;
}

// The findings, most severe first, each with its fix for an admin; the
// facts they were judged from below them.
function drawCheck(els, report, admin) {
  const findings = findingsView(report);
  els.checkFacts.textContent = checkFacts(report);
  if (findings === null) {
    els.check.textContent = 'No answer from the check';
    return;
  }
  if (findings.length === 0) {
    els.check.replaceChildren(el('span', 'dashboard-check-ok', '✓ No problems found'));
    return;
  }
  const list = box(
    'ul',
    'dashboard-findings',
    ...findings.map((finding) => {
      const item = box(
        'li',
        'dashboard-finding dashboard-finding-' + finding.level,
        el('span', 'dashboard-finding-level', finding.level),
        el('span', 'dashboard-finding-message', finding.message),
      );
      if (admin && finding.fix) item.append(fixButton(els, finding.fix));
      return item;
    }),
  );
  els.check.replaceChildren(list);
}

// A fix asks first; its answer is the check run again, drawn in place.
function fixButton(els, fix) {
  const action = button('btn btn-outline dashboard-finding-fix', fix.label);
  action.addEventListener('click', () => {
    createModal({
      title: fix.title,
      content: '<p class="note dashboard-fix-question"></p>',
      confirmText: fix.confirmText,
      onConfirm: async () => {
        let report;
        try {
          report = await api.router.fix(fix.body);
        } catch (err) {
          showError(err.message);
          return true;
        }
        drawCheck(els, report, true);
        showToast(fix.done);
        return true;
      },
    }).el.querySelector('.dashboard-fix-question').textContent = fix.question;
  });
  return action;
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
