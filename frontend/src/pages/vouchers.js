// Vouchers: generate, list with usage and live rates, search and filter,
// select for print / PDF / CSV, delete (admins only). The list, the
// selection, the sort order, the search text and the status filter live at
// module level, so they survive leaving the page and coming back.
//
// The list may hold ten thousand vouchers: it is indexed once when it arrives
// (vouchers-list.js), and the table draws only the rows in view
// (vouchers-table.js). Selecting works on codes, across the whole list.
import './vouchers.css';
import { isAdmin } from '../access.js';
import { api } from '../api.js';
import { box, button, el, saveFile } from '../dom.js';
import { createOnlineCard } from './online.js';
import { openLayer } from '../dialog.js';
import { currentOperator } from '../session.js';
import { showError, showToast } from '../ui.js';
import { pageSite } from '../site-address.js';
import { openVoucherStats } from '../sockets.js';
import { downloadVoucherPdf, loadRateMap, openPrintPreview } from '../print/voucher-print.js';
import {
  csvText,
  nextSort,
  pruneSelection,
  selectedVouchers,
} from './vouchers-format.js';
import {
  STATUS_FILTERS,
  countText,
  filterVouchers,
  indexList,
  rateMap,
  sameCodes,
  selectAllState,
  sortedOrder,
  statusFilter,
  toggleAllMatching,
} from './vouchers-list.js';
import { createVoucherTable } from './vouchers-table.js';
import { openGenerate } from './vouchers-generate.js';

const state = {
  list: [],
  index: indexList([]),
  selection: new Set(),
  sort: { key: 'name', direction: 'asc' },
  query: '',
  status: 'all',
  stats: null,
  // The site the list and the selection belong to (null: the caller's
  // router); another site's page starts them afresh.
  site: null,
};

// The search box, the status filter and the count line, above the table.
function createToolbar() {
  const search = el('input', 'input vouchers-search');
  search.type = 'search';
  search.placeholder = 'Search code or profile';
  search.setAttribute('aria-label', 'Search vouchers by code or profile');
  search.value = state.query;
  const status = el('select', 'input vouchers-status-filter');
  status.setAttribute('aria-label', 'Show vouchers');
  for (const filter of STATUS_FILTERS) {
    const option = el('option', '', filter.label);
    option.value = filter.value;
    status.append(option);
  }
  status.value = state.status;
  const count = el('div', 'vouchers-count');
  count.setAttribute('aria-live', 'polite');
  return { element: box('div', 'vouchers-toolbar', search, status, count), search, status, count };
}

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
  // Sellers generate and print; deleting and disconnecting are for admins.
  const canDelete = isAdmin(currentOperator());
  // Who is online, under the vouchers.
  const online = createOnlineCard({ canDisconnect: canDelete });
  const page = box(
    'div',
    'page vouchers-page',
    box('div', 'vouchers-column', header, card, online),
  );
  container.replaceChildren(page);
  const view = {
    card,
    canDelete,
    buttons: { print, pdf, csv, bulk, generate },
    toolbar: createToolbar(),
    table: null,
    // What the table shows: the list sorted, searched and filtered.
    matching: [],
    // The latest live-rate frame as a Map by code; null until the first
    // frame after a list, whose own rates show meanwhile.
    rates: null,
  };
  view.table = createVoucherTable({
    selection: state.selection,
    canDelete,
    onSort: (key) => {
      state.sort = nextSort(state.sort, key);
      view.table.setSort(state.sort);
      refresh(view);
    },
    onTick: (code, checked) => {
      if (checked) state.selection.add(code);
      else state.selection.delete(code);
      updateCounts(view);
    },
    onTickAll: () => {
      toggleAllMatching(view.matching, state.selection);
      view.table.syncSelection();
      updateCounts(view);
    },
    onPrint: (voucher) => printOne(voucher),
    onDelete: (code) => deleteOne(view, code),
  });
  view.table.setSort(state.sort);
  const { search, status } = view.toolbar;
  search.addEventListener('input', () => {
    state.query = search.value;
    refresh(view, { top: true });
  });
  status.addEventListener('change', () => {
    state.status = statusFilter(status.value);
    refresh(view, { top: true });
  });
  return view;
}

function updateBulkButton(view) {
  const size = state.selection.size;
  view.buttons.bulk.hidden = !view.canDelete || size === 0;
  view.buttons.bulk.textContent = 'Delete Selected (' + size + ')';
}

// The count line, the header's box and the bulk button, after the list, the
// filter or the selection changed.
function updateCounts(view) {
  view.toolbar.count.textContent = countText(
    view.matching.length,
    state.index.vouchers.length,
    state.selection.size,
  );
  view.table.setTickAll(selectAllState(view.matching, state.selection));
  updateBulkButton(view);
}

// Sorts, searches and filters the list again and redraws the table; `top`
// scrolls it back to the first row.
function refresh(view, { top = false } = {}) {
  const order = sortedOrder(state.index, state.sort.key, state.sort.direction);
  view.matching = filterVouchers(
    state.index,
    order,
    { query: state.query, status: state.status },
    view.rates,
  );
  view.table.show(view.matching, { top });
  updateCounts(view);
}

function showCardMessage(view, text, className) {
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
  state.index = indexList(state.list);
  pruneSelection(state.selection, state.list);
  // A fresh list carries its own rates; the stream's take over again with
  // its next frame. Until then the cells show what the list says.
  view.rates = null;
  view.table.setRates(null);
  if (state.list.length === 0) {
    showCardMessage(view, 'No vouchers yet. Generate some!', 'vouchers-message vouchers-empty');
    updateBulkButton(view);
    return;
  }
  if (view.table.element.parentNode !== view.card) {
    view.card.replaceChildren(view.toolbar.element, view.table.element);
  }
  refresh(view);
}

// A live-rate frame: only the drawn rows change, unless the table shows the
// online vouchers and the frame names others than the last one did.
function applyFrame(view, data) {
  const rates = rateMap(data);
  const online = state.status === 'online' && !sameCodes(view.rates, rates);
  view.rates = rates;
  view.table.setRates(rates);
  if (online) refresh(view);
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

// A row's own Print: that voucher alone, whatever is selected.
async function printOne(voucher) {
  try {
    await openPrintPreview([voucher]);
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
  const site = pageSite();
  if (site !== state.site) {
    state.site = site;
    state.list = [];
    state.index = indexList([]);
    state.selection.clear();
  }
  const view = createView(container);
  loadList(view);

  state.stats?.close();
  const stats = openVoucherStats((data) => applyFrame(view, data));
  state.stats = stats;

  const { print, pdf, csv, bulk, generate } = view.buttons;
  print.addEventListener('click', () => withSelection(openPrintPreview));
  pdf.addEventListener('click', () => withSelection(downloadVoucherPdf));
  csv.addEventListener('click', () => withSelection(exportCsv));
  bulk.addEventListener('click', () => bulkDelete(view));
  generate.addEventListener('click', () => openGenerate(() => loadList(view)));
  updateBulkButton(view);

  return () => {
    view.table.destroy();
    stats.close();
    if (state.stats === stats) state.stats = null;
  };
}
