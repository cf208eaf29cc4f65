// The vouchers table: a scrolling box in which only the rows in view, and a
// few either side, exist as elements, under a header that stays at the top.
// A box as high as the whole list sizes the scrollbar; the table sits in it
// at the drawn rows' place. Every row has the same height, read from the
// first row drawn.
//
// The table holds no state of the page's own: it draws the list it is given,
// ticks boxes from the selection it was made with, shows the latest live rates
// on the rows it draws, and reports clicks through the callbacks. Every text
// goes in as text.
import { box, button, el } from '../dom.js';
import { DASH, expiryTime, formatBytes, formatRate } from './vouchers-format.js';
import { codeOf } from './vouchers-list.js';
import { tableHeight, visibleWindow, windowOffset } from './vouchers-window.js';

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

// What the stylesheet makes of a row and of the header; measured again once
// rows exist.
const ROW_HEIGHT = 42;
const HEADER_HEIGHT = 42;
// Rows drawn beyond the view on either side.
const OVERSCAN = 8;

// options: selection (a Set of codes, read only), canDelete, and the
// callbacks onSort(key), onTick(code, checked), onTickAll(), onPrint(voucher),
// onDelete(code).
export function createVoucherTable(options) {
  const { selection, canDelete } = options;
  const all = el('input', 'vouchers-select-all');
  all.type = 'checkbox';
  all.setAttribute('aria-label', 'Select all matching');
  const headRow = box('tr', '', box('th', 'vouchers-check', all));
  const headers = COLUMNS.map((column) => {
    const th = el('th', 'vouchers-sortable vouchers-col-' + column.key);
    th.dataset.key = column.key;
    headRow.append(th);
    return th;
  });
  headRow.append(el('th', 'vouchers-actions-head', 'Actions'));
  const tbody = el('tbody');
  const table = box('table', 'vouchers-table', box('thead', '', headRow), tbody);
  if (canDelete) table.classList.add('vouchers-can-delete');
  const sizer = box('div', 'vouchers-sizer', table);
  const none = el('div', 'vouchers-message vouchers-no-match', 'No vouchers match.');
  none.hidden = true;
  const scroll = box('div', 'vouchers-scroll', sizer, none);

  let rows = [];
  let rates = null;
  let drawn = new Map(); // code -> drawn row, for the rows in the window
  let shown = { start: 0, end: 0 };
  let rowHeight = ROW_HEIGHT;
  let headerHeight = HEADER_HEIGHT;
  let measured = false;
  let frame = 0;

  function drawRow(voucher) {
    const code = codeOf(voucher);
    const tr = el('tr', voucher.expired ? 'vouchers-row expired' : 'vouchers-row');
    tr.dataset.code = code;
    const tick = el('input', 'vouchers-select');
    tick.type = 'checkbox';
    tick.setAttribute('aria-label', 'Select ' + code);
    const ms = expiryTime(voucher);
    const badge = el(
      'span',
      voucher.expired ? 'badge badge-muted' : 'badge',
      voucher.expired ? 'expired' : 'active',
    );
    const up = el('td', 'vouchers-rate vouchers-up');
    const down = el('td', 'vouchers-rate vouchers-down');
    const reprint = button('btn btn-small btn-outline vouchers-reprint', 'Print');
    reprint.setAttribute('aria-label', 'Print ' + code);
    const actions = box('td', 'vouchers-actions', reprint);
    if (canDelete) {
      actions.append(button('btn btn-small btn-outline btn-danger vouchers-delete', 'Delete'));
    }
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
      actions,
    );
    return { voucher, code, tr, tick, up, down };
  }

  // Until the first frame after a list the cells show the list's own rates;
  // from then on the frame's, and a dash for a voucher the frame leaves out.
  function showRates(row) {
    const entry = rates ? rates.get(row.code) : undefined;
    const live = Boolean(entry);
    for (const [cell, listed, streamed] of [
      [row.up, row.voucher.up_rate, entry?.up_rate],
      [row.down, row.voucher.down_rate, entry?.down_rate],
    ]) {
      const text = rates ? (live ? formatRate(streamed) : DASH) : formatRate(listed);
      if (cell.textContent !== text) cell.textContent = text;
      if (cell.classList.contains('live') !== live) cell.classList.toggle('live', live);
    }
  }

  function measure() {
    const first = tbody.firstElementChild;
    if (measured || !first) return false;
    measured = true;
    const row = first.getBoundingClientRect().height;
    const head = headRow.getBoundingClientRect().height;
    const changed = (row > 0 && row !== rowHeight) || (head > 0 && head !== headerHeight);
    if (row > 0) rowHeight = row;
    if (head > 0) headerHeight = head;
    return changed;
  }

  function draw(force = false) {
    const next = visibleWindow({
      count: rows.length,
      rowHeight,
      headerHeight,
      scrollTop: scroll.scrollTop,
      viewportHeight: scroll.clientHeight,
      overscan: OVERSCAN,
    });
    if (!force && next.start === shown.start && next.end === shown.end) return;
    shown = next;
    const kept = new Map();
    const trs = [];
    for (let i = next.start; i < next.end; i++) {
      const voucher = rows[i];
      const code = codeOf(voucher);
      let row = drawn.get(code);
      if (!row || row.voucher !== voucher) row = drawRow(voucher);
      row.tick.checked = selection.has(code);
      showRates(row);
      kept.set(code, row);
      trs.push(row.tr);
    }
    drawn = kept;
    sizer.style.height = tableHeight(rows.length, rowHeight, headerHeight) + 'px';
    table.style.marginTop = windowOffset(next.start, rowHeight) + 'px';
    tbody.replaceChildren(...trs);
    none.hidden = rows.length > 0;
    if (measure()) draw(true);
  }

  scroll.addEventListener(
    'scroll',
    () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        draw();
      });
    },
    { passive: true },
  );

  // The box gets its height from the page's layout, which may come after the
  // first drawing (the box not yet in the document, a style sheet still
  // loading) and changes with the window: each new height draws the rows it
  // shows.
  let viewportHeight = -1;
  const resized = new ResizeObserver(() => {
    if (scroll.clientHeight === viewportHeight) return;
    viewportHeight = scroll.clientHeight;
    draw();
  });
  resized.observe(scroll);

  headRow.addEventListener('click', (event) => {
    const th = event.target.closest('th.vouchers-sortable');
    if (th) options.onSort(th.dataset.key);
  });
  all.addEventListener('change', () => options.onTickAll());
  tbody.addEventListener('change', (event) => {
    const tick = event.target;
    if (!tick.matches('input.vouchers-select')) return;
    options.onTick(tick.closest('tr').dataset.code, tick.checked);
  });
  tbody.addEventListener('click', (event) => {
    const action = event.target.closest('button');
    if (!action) return;
    const code = action.closest('tr').dataset.code;
    if (action.classList.contains('vouchers-reprint')) {
      const voucher = drawn.get(code)?.voucher;
      if (voucher) options.onPrint(voucher);
    } else if (action.classList.contains('vouchers-delete')) {
      options.onDelete(code);
    }
  });

  return {
    element: scroll,

    // Draws `list` (the vouchers in the order shown); `top` scrolls back to
    // the first row.
    show(list, { top = false } = {}) {
      rows = list;
      if (top) scroll.scrollTop = 0;
      draw(true);
    },

    setSort(sort) {
      headers.forEach((th, i) => {
        const active = sort.key === COLUMNS[i].key;
        th.classList.toggle('vouchers-sorted', active);
        const indicator = el('span', 'vouchers-sort-indicator', '↕');
        if (!active) indicator.classList.add('idle');
        else indicator.textContent = sort.direction === 'asc' ? '↑' : '↓';
        th.replaceChildren(COLUMNS[i].label + ' ', indicator);
      });
    },

    // The latest live-rate frame (a Map by code, or null before the first),
    // shown on the drawn rows; the others get it when they are drawn.
    setRates(map) {
      rates = map;
      for (const row of drawn.values()) showRates(row);
    },

    // The selection changed: the drawn rows' boxes follow it.
    syncSelection() {
      for (const row of drawn.values()) row.tick.checked = selection.has(row.code);
    },

    setTickAll({ checked, indeterminate, disabled }) {
      all.checked = checked;
      all.indeterminate = indeterminate;
      all.disabled = disabled;
    },

    // The page is left: nothing draws any more.
    destroy() {
      resized.disconnect();
      if (frame) cancelAnimationFrame(frame);
      frame = 0;
    },
  };
}
