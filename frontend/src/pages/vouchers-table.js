// The vouchers table: a scrolling box in which only the rows in view, and a
// few either side, exist as elements, under a header that stays at the top.
// A box as high as the whole list sizes the scrollbar; the table sits in it
// at the drawn rows' place. Every row has the same height, read from a drawn
// row. On a wide screen it is a table of columns; where the box is too narrow
// for them (a phone) the stylesheet lays each row out as a card and the header
// as a bar of sort buttons, and the row height read follows.
//
// Drawing costs the browser's layout and paint more than it costs script, so
// the table keeps both small:
// - A row element stays with its voucher while that voucher is in the window
//   (focus and the tick stay with it); a row leaving the window is refilled
//   with a voucher entering it instead of being dropped and built again, and
//   rows are moved only where the order needs it (after a sort, none: every
//   row is refilled where it stands).
// - Cells keep their text nodes and change only their data, and only when the
//   text differs.
// - Nothing reads the layout while drawing: the box's height and the row
//   height come from a ResizeObserver (which runs after layout) and the
//   scroll position from the scroll event, so a drawing never forces a layout
//   of its own.
//
// The table holds no state of the page's own: it draws the list it is given,
// ticks boxes from the selection it was made with, shows the latest live rates
// on the rows it draws, and reports clicks through the callbacks. Every text
// goes in as text.
import { box, button, el } from '../dom.js';
import { DASH, expiryTime, formatBytes, formatRate } from './vouchers-format.js';
import { codeOf } from './vouchers-list.js';
import { keptInPlace, tableHeight, visibleWindow, windowOffset } from './vouchers-window.js';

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

// What the stylesheet makes of a row and of the header on a wide screen;
// replaced by what is measured once rows exist.
const ROW_HEIGHT = 42;
const HEADER_HEIGHT = 42;
// Rows drawn beyond the view on either side.
const OVERSCAN = 8;

// One formatter for every expiry date: the default date form of the
// browser's language, as toLocaleDateString() gives, without building a
// formatter per cell.
const DATE_FORMAT = new Intl.DateTimeFormat();

// The box's height as the last table saw it. Before a table's box has been
// laid out it draws the rows that this height shows, or the screen's if no
// table has been laid out yet: reading the window's or the box's height then
// would force a layout of its own, and the observer trims nothing when fewer
// rows fit.
let lastHeight = -1;
const guessedHeight = () => (lastHeight > 0 ? lastHeight : screen.availHeight || 1000);

// A cell holding one text node, whose data changes in place.
function textCell(className) {
  const cell = el('td', className);
  const text = document.createTextNode('');
  cell.append(text);
  return { cell, text };
}

function setText(node, text) {
  if (node.data !== text) node.data = text;
}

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
    const indicator = el('span', 'vouchers-sort-indicator idle', '↕');
    th.append(column.label + ' ', indicator);
    headRow.append(th);
    return { th, indicator };
  });
  headRow.append(el('th', 'vouchers-actions-head', 'Actions'));
  const thead = box('thead', '', headRow);
  const tbody = el('tbody');
  const table = box('table', 'vouchers-table', thead, tbody);
  if (canDelete) table.classList.add('vouchers-can-delete');
  const sizer = box('div', 'vouchers-sizer', table);
  const none = el('div', 'vouchers-message vouchers-no-match', 'No vouchers match.');
  none.hidden = true;
  const scroll = box('div', 'vouchers-scroll', sizer, none);

  let rows = [];
  let rates = null;
  let drawn = new Map(); // code -> drawn row, in the window's order
  let shown = { start: 0, end: 0 };
  let rowHeight = ROW_HEIGHT;
  let headerHeight = HEADER_HEIGHT;
  // The box as last seen: its height from the ResizeObserver (-1 until the
  // first observation), its scroll position from the scroll event.
  let viewportHeight = -1;
  let scrollTop = 0;
  let frame = 0;

  // A row's elements, empty; fill() puts a voucher in them.
  function makeRow() {
    const tr = el('tr', 'vouchers-row');
    const tick = el('input', 'vouchers-select');
    tick.type = 'checkbox';
    const code = textCell('vouchers-code');
    const profile = textCell('vouchers-profile');
    const validity = textCell('vouchers-small vouchers-validity');
    const expires = textCell('vouchers-small vouchers-expires');
    const badge = el('span', 'badge');
    const badgeText = document.createTextNode('');
    badge.append(badgeText);
    const bytesUp = textCell('vouchers-bytes vouchers-bytes-up');
    const bytesDown = textCell('vouchers-bytes vouchers-bytes-down');
    const up = textCell('vouchers-rate vouchers-up');
    const down = textCell('vouchers-rate vouchers-down');
    const reprint = button('btn btn-small btn-outline vouchers-reprint', 'Print');
    const actions = box('td', 'vouchers-actions', reprint);
    if (canDelete) {
      actions.append(button('btn btn-small btn-outline btn-danger vouchers-delete', 'Delete'));
    }
    tr.append(
      box('td', 'vouchers-check', tick),
      code.cell,
      profile.cell,
      validity.cell,
      expires.cell,
      box('td', 'vouchers-status', badge),
      bytesUp.cell,
      bytesDown.cell,
      up.cell,
      down.cell,
      actions,
    );
    return {
      voucher: null,
      code: null,
      tr,
      tick,
      reprint,
      texts: { code, profile, validity, expires, bytesUp, bytesDown },
      badge,
      badgeText,
      up: up.cell,
      upText: up.text,
      down: down.cell,
      downText: down.text,
    };
  }

  // Puts `voucher` in `row`, changing only what differs from what it shows.
  function fill(row, voucher, code) {
    const { texts } = row;
    if (row.code !== code) {
      row.tr.dataset.code = code;
      row.tick.setAttribute('aria-label', 'Select ' + code);
      row.reprint.setAttribute('aria-label', 'Print ' + code);
      setText(texts.code.text, code);
    }
    row.voucher = voucher;
    row.code = code;
    const expired = Boolean(voucher.expired);
    if (row.tr.classList.contains('expired') !== expired) {
      row.tr.classList.toggle('expired', expired);
      row.badge.classList.toggle('badge-muted', expired);
    }
    setText(row.badgeText, expired ? 'expired' : 'active');
    const ms = expiryTime(voucher);
    setText(texts.profile.text, String(voucher.profile ?? ''));
    setText(texts.validity.text, voucher.validity ? String(voucher.validity) : DASH);
    setText(texts.expires.text, ms === null ? DASH : DATE_FORMAT.format(ms));
    setText(texts.bytesUp.text, formatBytes(voucher.bytes_up));
    setText(texts.bytesDown.text, formatBytes(voucher.bytes_down));
  }

  // Until the first frame after a list the cells show the list's own rates;
  // from then on the frame's, and a dash for a voucher the frame leaves out.
  function showRates(row) {
    const entry = rates ? rates.get(row.code) : undefined;
    const live = Boolean(entry);
    setText(row.upText, rates ? (live ? formatRate(entry.up_rate) : DASH) : formatRate(row.voucher.up_rate));
    setText(row.downText, rates ? (live ? formatRate(entry.down_rate) : DASH) : formatRate(row.voucher.down_rate));
    if (row.up.classList.contains('live') !== live) {
      row.up.classList.toggle('live', live);
      row.down.classList.toggle('live', live);
    }
  }

  // Row and header heights as laid out; true when either changed. Only
  // called from the ResizeObserver, when the layout is fresh.
  function measure() {
    const first = tbody.firstElementChild;
    const row = first ? first.getBoundingClientRect().height : 0;
    const head = thead.getBoundingClientRect().height;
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
      scrollTop,
      viewportHeight: viewportHeight < 0 ? guessedHeight() : viewportHeight,
      overscan: OVERSCAN,
    });
    // The same rows, or fewer of them than drawn (the box got smaller):
    // what is drawn already covers the view.
    if (!force && next.start >= shown.start && next.end <= shown.end && next.end > next.start) return;
    shown = next;

    // Rows whose voucher stays in the window keep their element; the others
    // are refilled, in the order they stand in, with the vouchers entering.
    const wanted = [];
    const kept = new Map();
    for (let i = next.start; i < next.end; i++) {
      const code = codeOf(rows[i]);
      const row = drawn.get(code);
      if (row && !kept.has(code)) kept.set(code, row);
      wanted.push(code);
    }
    const spare = [];
    for (const [code, row] of drawn) if (kept.get(code) !== row) spare.push(row);
    const focused = document.activeElement;
    const order = [];
    const placed = new Map();
    for (let i = next.start, k = 0; i < next.end; i++, k++) {
      const voucher = rows[i];
      const code = wanted[k];
      let row = placed.has(code) ? undefined : kept.get(code);
      if (!row) {
        row = spare.shift() ?? makeRow();
        // A refilled row must not carry the focus over to another voucher.
        if (focused && row.tr.contains(focused)) focused.blur();
      }
      if (row.voucher !== voucher || row.code !== code) fill(row, voucher, code);
      row.tick.checked = selection.has(code);
      showRates(row);
      placed.set(code, row);
      order.push(row);
    }
    drawn = placed;
    placeRows(order);

    sizer.style.height = tableHeight(rows.length, rowHeight, headerHeight) + 'px';
    table.style.marginTop = windowOffset(next.start, rowHeight) + 'px';
    none.hidden = rows.length > 0;
  }

  // Puts the rows of `order` in the body in that order, moving only those
  // that are out of place, and takes every other row out.
  function placeRows(order) {
    const wantedRows = new Set(order.map((row) => row.tr));
    for (const child of [...tbody.children]) if (!wantedRows.has(child)) child.remove();
    const position = new Map();
    let i = 0;
    for (let child = tbody.firstElementChild; child; child = child.nextElementSibling) {
      position.set(child, i++);
    }
    const stays = keptInPlace(order.map((row) => position.get(row.tr) ?? -1));
    let before = null;
    for (let k = order.length - 1; k >= 0; k--) {
      const tr = order[k].tr;
      if (!stays[k]) tbody.insertBefore(tr, before);
      before = tr;
    }
  }

  scroll.addEventListener(
    'scroll',
    () => {
      scrollTop = scroll.scrollTop;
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
  // loading) and changes with the window; the rows' height changes with the
  // box's width (table or cards). Both are read here, after layout, and a
  // change draws the rows the box now shows.
  const resized = new ResizeObserver(() => {
    // Observed before it is in the document, the box reports no size yet.
    if (!scroll.isConnected) return;
    const height = scroll.clientHeight;
    lastHeight = height;
    const sizes = measure();
    if (!sizes && height === viewportHeight) return;
    viewportHeight = height;
    draw(sizes);
  });
  resized.observe(scroll);
  resized.observe(tbody);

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
      if (top) {
        scroll.scrollTop = 0;
        scrollTop = 0;
      } else {
        // A shorter list may end above the scroll position, which the
        // browser is about to pull back: draw where it will be.
        const end = tableHeight(list.length, rowHeight, headerHeight) - Math.max(0, viewportHeight);
        scrollTop = Math.max(0, Math.min(scrollTop, end));
      }
      draw(true);
    },

    setSort(sort) {
      headers.forEach(({ th, indicator }, i) => {
        const active = sort.key === COLUMNS[i].key;
        th.classList.toggle('vouchers-sorted', active);
        indicator.classList.toggle('idle', !active);
        const text = !active ? '↕' : sort.direction === 'asc' ? '↑' : '↓';
        if (indicator.textContent !== text) indicator.textContent = text;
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
