// Vouchers: generate, list with usage and live rates, select for print / PDF /
// CSV, delete (admins only). The list, the selection and the sort order live
// at module level, so they survive leaving the page and coming back.
import './vouchers.css';
import { isAdmin } from '../access.js';
import { api } from '../api.js';
import { box, button, el, saveFile } from '../dom.js';
import { createOnlineCard } from './online.js';
import { openLayer } from '../dialog.js';
import { currentOperator } from '../session.js';
import { showError, showToast } from '../ui.js';
import { openVoucherStats } from '../sockets.js';
import { downloadVoucherPdf, loadRateMap, openPrintPreview } from '../print/voucher-print.js';
import {
  DASH,
  csvText,
  expiryTime,
  formatBytes,
  formatRate,
  nextSort,
  pruneSelection,
  selectedVouchers,
  sortVouchers,
} from './vouchers-format.js';
import { openGenerate } from './vouchers-generate.js';

const state = {
  list: [],
  selection: new Set(),
  sort: { key: 'name', direction: 'asc' },
  stats: null,
};

const COLUMNS = [
  { label: 'Code', key: 'name' },
  { label: 'Profile', key: 'profile' },
  { label: 'Validity', key: 'validity' },
  { label: 'Expires', key: 'expires' },
  { label: 'Status', key: 'status' },
  { label: 'Uploaded', key: 'bytes_up' },
  { label: 'Downloaded', key: 'bytes_down' },
  { label: '↑ Speed', key: 'up_rate' },
  { label: '↓ Speed', key: 'down_rate' },
];

// One drawing of the page. Answers that arrive after the page was left land
// in a view that is no longer shown, which is harmless.
function createView(container) {
  const title = el('h1', 'page-title vouchers-title', 'Vouchers');
  const print = button('btn btn-outline vouchers-print', 'Print');
  const pdf = button('btn btn-outline vouchers-pdf', 'Download PDF');
  const csv = button('btn btn-outline vouchers-csv', 'Export CSV');
  const bulk = button('btn btn-outline btn-danger vouchers-bulk-delete', '');
  const generate = button('btn btn-primary vouchers-generate', 'Generate');
  const header = box('div', 'vouchers-header', title, print, pdf, csv, bulk, generate);
  const card = box('div', 'card vouchers-card', el('div', 'vouchers-message', 'Loading...'));
  // Who is online, under the vouchers; disconnecting is for admins.
  const online = createOnlineCard({ canDisconnect: isAdmin(currentOperator()) });
  const page = box(
    'div',
    'page vouchers-page',
    box('div', 'vouchers-column', header, card, online),
  );
  container.replaceChildren(page);
  return {
    card,
    // Sellers generate and print; deleting is for admins.
    canDelete: isAdmin(currentOperator()),
    buttons: { print, pdf, csv, bulk, generate },
    rows: [],
    lastRates: null,
  };
}

function updateBulkButton(view) {
  const size = state.selection.size;
  view.buttons.bulk.hidden = !view.canDelete || size === 0;
  view.buttons.bulk.textContent = 'Delete Selected (' + size + ')';
}

function showCardMessage(view, text, className) {
  view.rows = [];
  view.card.replaceChildren(el('div', className, text));
}

async function loadList(view) {
  let list;
  try {
    list = await api.vouchers.list();
  } catch (err) {
    showCardMessage(view, err.message, 'vouchers-message vouchers-error');
    return;
  }
  state.list = Array.isArray(list) ? list : [];
  pruneSelection(state.selection, state.list);
  // A fresh list carries its own rates; the stream's take over again with
  // its next frame. Until then the cells show what the list says.
  view.lastRates = null;
  drawTable(view);
  updateBulkButton(view);
}

function sortHeader(view, column) {
  const th = el('th', 'vouchers-sortable');
  th.dataset.key = column.key;
  const active = state.sort.key === column.key;
  th.classList.toggle('vouchers-sorted', active);
  const indicator = el('span', 'vouchers-sort-indicator');
  if (!active) {
    indicator.textContent = '↕';
    indicator.classList.add('idle');
  } else {
    indicator.textContent = state.sort.direction === 'asc' ? '↑' : '↓';
  }
  th.append(document.createTextNode(column.label + ' '), indicator);
  th.addEventListener('click', () => {
    state.sort = nextSort(state.sort, column.key);
    drawTable(view);
  });
  return th;
}

function drawTable(view) {
  if (state.list.length === 0) {
    showCardMessage(view, 'No vouchers yet. Generate some!', 'vouchers-message vouchers-empty');
    return;
  }
  const sorted = sortVouchers(state.list, state.sort.key, state.sort.direction);

  const table = el('table', 'vouchers-table');
  const thead = el('thead');
  const headRow = el('tr');
  const all = el('input', 'vouchers-select-all');
  all.type = 'checkbox';
  all.setAttribute('aria-label', 'Select all');
  headRow.append(box('th', 'vouchers-check', all));
  for (const column of COLUMNS) headRow.append(sortHeader(view, column));
  if (view.canDelete) headRow.append(el('th', 'vouchers-actions-head', 'Actions'));
  thead.append(headRow);

  const tbody = el('tbody');
  const rows = [];
  for (const voucher of sorted) {
    const row = drawRow(view, voucher);
    rows.push(row);
    tbody.append(row.tr);
  }

  all.addEventListener('change', () => {
    for (const row of rows) {
      row.box.checked = all.checked;
      if (all.checked) state.selection.add(row.code);
      else state.selection.delete(row.code);
    }
    updateBulkButton(view);
  });

  table.append(thead, tbody);
  view.card.replaceChildren(box('div', 'vouchers-scroll', table));
  view.rows = rows;
  if (view.lastRates) applyRates(view, view.lastRates);
}

function drawRow(view, voucher) {
  const code = String(voucher.name ?? '');
  const tr = el('tr', voucher.expired ? 'vouchers-row expired' : 'vouchers-row');
  tr.dataset.code = code;

  const tick = el('input', 'vouchers-select');
  tick.type = 'checkbox';
  tick.checked = state.selection.has(code);
  tick.setAttribute('aria-label', 'Select ' + code);
  tick.addEventListener('change', () => {
    if (tick.checked) state.selection.add(code);
    else state.selection.delete(code);
    updateBulkButton(view);
  });

  const ms = expiryTime(voucher);
  const badge = el(
    'span',
    voucher.expired ? 'badge badge-muted' : 'badge',
    voucher.expired ? 'expired' : 'active',
  );

  const up = el('td', 'vouchers-rate vouchers-up', formatRate(voucher.up_rate));
  const down = el('td', 'vouchers-rate vouchers-down', formatRate(voucher.down_rate));

  tr.append(
    box('td', 'vouchers-check', tick),
    el('td', 'vouchers-code', code),
    el('td', 'vouchers-profile', String(voucher.profile ?? '')),
    el('td', 'vouchers-small', voucher.validity ? String(voucher.validity) : DASH),
    el('td', 'vouchers-small', ms === null ? DASH : new Date(ms).toLocaleDateString()),
    box('td', 'vouchers-status', badge),
    el('td', 'vouchers-bytes', formatBytes(voucher.bytes_up)),
    el('td', 'vouchers-bytes', formatBytes(voucher.bytes_down)),
    up,
    down,
  );
  if (view.canDelete) {
    const del = button('btn btn-small btn-outline btn-danger vouchers-delete', 'Delete');
    del.addEventListener('click', () => deleteOne(view, code));
    tr.append(box('td', 'vouchers-actions', del));
  }
  return { code, tr, box: tick, up, down };
}

function applyRates(view, data) {
  const rates = data && typeof data === 'object' ? data : {};
  for (const row of view.rows) {
    const entry = Object.hasOwn(rates, row.code) ? rates[row.code] : null;
    for (const [cell, value] of [
      [row.up, entry?.up_rate],
      [row.down, entry?.down_rate],
    ]) {
      cell.textContent = entry ? formatRate(value) : DASH;
      cell.classList.toggle('live', Boolean(entry));
    }
  }
}

function noItemsSelected() {
  const ok = button('btn btn-primary vouchers-notice-ok', 'OK');
  const dialog = box(
    'div',
    'card vouchers-notice-box',
    el('div', 'vouchers-notice-icon', '⚠'),
    el('div', 'vouchers-notice-title', 'No Items Selected'),
    el(
      'p',
      'vouchers-notice-text',
      'Please select at least one voucher using the checkboxes before proceeding.',
    ),
    ok,
  );
  dialog.setAttribute('role', 'alertdialog');
  const { close } = openLayer(dialog, 'vouchers-notice');
  ok.addEventListener('click', close);
  ok.focus();
}

// Runs `action` with the chosen vouchers, or explains that none are chosen.
async function withSelection(action) {
  if (state.selection.size === 0) {
    noItemsSelected();
    return;
  }
  const chosen = selectedVouchers(state.list, state.selection);
  try {
    await action(chosen);
  } catch (err) {
    showError(err?.message || String(err));
  }
}

async function exportCsv(vouchers) {
  const rateMap = await loadRateMap();
  const text = csvText(vouchers, rateMap, (ms) => new Date(ms).toLocaleString());
  saveFile(text, 'text/csv', 'vouchers-' + Date.now() + '.csv');
}

async function deleteOne(view, code) {
  if (!window.confirm('Delete voucher ' + code + '?')) return;
  try {
    await api.vouchers.delete(code);
  } catch (err) {
    showError(err.message);
    return;
  }
  state.selection.delete(code);
  updateBulkButton(view);
  showToast('Voucher deleted');
  await loadList(view);
}

async function bulkDelete(view) {
  const size = state.selection.size;
  if (size === 0) return;
  if (!window.confirm('Delete ' + size + ' voucher(s)?')) return;
  try {
    await api.vouchers.bulkDelete([...state.selection]);
  } catch (err) {
    showError(err.message);
    // Deletion stops at the first failure but keeps what it already did;
    // reloading shows that and drops the codes that are gone from the
    // selection, so a second attempt does not trip over them.
    await loadList(view);
    return;
  }
  state.selection.clear();
  updateBulkButton(view);
  showToast('Deleted ' + size + ' voucher(s)');
  await loadList(view);
}

export function render(container) {
  const view = createView(container);
  loadList(view);

  state.stats?.close();
  const stats = openVoucherStats((data) => {
    view.lastRates = data;
    applyRates(view, data);
  });
  state.stats = stats;

  const { print, pdf, csv, bulk, generate } = view.buttons;
  print.addEventListener('click', () => withSelection(openPrintPreview));
  pdf.addEventListener('click', () => withSelection(downloadVoucherPdf));
  csv.addEventListener('click', () => withSelection(exportCsv));
  bulk.addEventListener('click', () => bulkDelete(view));
  generate.addEventListener('click', () => openGenerate(() => loadList(view)));
  updateBulkButton(view);

  return () => {
    stats.close();
    if (state.stats === stats) state.stats = null;
  };
}
