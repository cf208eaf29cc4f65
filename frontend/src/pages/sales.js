// The sales page: what the ledger recorded over a range of days (the
// vouchers generated, what they were worth, which were used and which
// expired unused), as totals, a chart of value per day, tables by profile, by
// site and by operator, and the ledger's rows as CSV; of every site, or of
// one. Admins see every operator's sales, a seller only their own (the server
// decides). The chosen range and site live at module level, so they survive
// leaving the page and coming back.
import './sales.css';
import { isAdmin } from '../access.js';
import { api } from '../api.js';
import { box, button, el, saveFile } from '../dom.js';
import { currencyOf, formatMoney } from '../money.js';
import { currentOperator } from '../session.js';
import { showError } from '../ui.js';
import { drawChart, legendItem } from './sales-chart.js';
import { siteChoices } from './sites-format.js';
import {
  RANGES,
  bucketKeys,
  bucketLabel,
  chartGrouping,
  chartSeries,
  csvFileName,
  localDate,
  rangeFor,
  salesCsv,
  tableRows,
  totalsOf,
} from './sales-format.js';

const state = {
  choice: 'today',
  custom: { from: '', to: '' },
  // A site's id as the picker holds it, '' for all sites.
  site: '',
};

// Narrow windows get a lower chart, so that the totals and the chart fit on a
// phone's screen together.
const chartHeight = () => (window.innerWidth < 480 ? 180 : 240);

function rangeButtons(onChoose) {
  const bar = box(
    'div',
    'sales-ranges',
    ...RANGES.map((range) => {
      const node = button('sales-range', range.label);
      node.dataset.range = range.id;
      node.setAttribute('aria-pressed', 'false');
      node.addEventListener('click', () => onChoose(range.id));
      return node;
    }),
  );
  bar.setAttribute('role', 'group');
  bar.setAttribute('aria-label', 'Range');
  return bar;
}

function dateField(label, id) {
  const input = el('input', 'input sales-date');
  input.type = 'date';
  input.id = id;
  const caption = el('label', 'label', label);
  caption.htmlFor = id;
  return { input, field: box('div', 'field', caption, input) };
}

function totalCard(name, label) {
  const count = el('div', 'sales-count', '—');
  const value = el('div', 'sales-value', '—');
  const card = box('div', 'card sales-total', el('div', 'label sales-label', label), count, value);
  card.dataset.total = name;
  return { card, count, value };
}

// The site picker: all sites, or one. Its sites arrive after it is drawn.
function sitePicker() {
  const select = el('select', 'input sales-site');
  select.id = 'sales-site';
  const caption = el('label', 'label', 'Site');
  caption.htmlFor = 'sales-site';
  return { select, field: box('div', 'field sales-site-field', caption, select) };
}

function fillSites(select, entries) {
  const all = el('option', null, 'All sites');
  all.value = '';
  const choices = siteChoices(entries, state.site || null).map((choice) => {
    const node = el('option', null, choice.label);
    node.value = choice.value;
    return node;
  });
  select.replaceChildren(all, ...choices);
  select.value = state.site;
}

function tableCard(title, head) {
  const body = box('div', 'sales-table-body', el('p', 'note', 'Loading...'));
  const card = box('div', 'card sales-table-card', el('h2', 'card-title', title), body);
  return { card, body, head };
}

// One drawing of the page. Answers that arrive after the page was left land
// in a view that is no longer shown, which is harmless.
function createView(container) {
  const admin = isAdmin(currentOperator());
  const exportButton = button('btn btn-outline sales-export', 'Export CSV');
  const header = box(
    'div',
    'page-header sales-header',
    el('h1', 'page-title', 'Sales'),
    exportButton,
  );

  const from = dateField('From', 'sales-from');
  const to = dateField('To', 'sales-to');
  const custom = box('div', 'sales-custom', from.field, to.field);
  const rangeText = el('div', 'label sales-range-text');

  const totals = {
    generated: totalCard('generated', 'Generated'),
    used: totalCard('used', 'Seen in use'),
    expired: totalCard('unused-expired', 'Expired unused'),
  };

  const chartTitle = el('h2', 'card-title', 'Value per day');
  const legend = box(
    'div',
    'sales-legend',
    legendItem('sales-used', 'Seen in use'),
    legendItem('sales-unused', 'Not seen in use'),
  );
  const chart = el('div', 'sales-chart');
  const caption = el('div', 'sales-caption', 'Tap a bar for its figures.');
  caption.setAttribute('aria-live', 'polite');
  const chartCard = box(
    'div',
    'card sales-chart-card',
    box('div', 'sales-chart-head', chartTitle, legend),
    chart,
    caption,
  );

  const site = sitePicker();
  fillSites(site.select, []);
  const profiles = tableCard('By profile', 'Profile');
  const sites = tableCard('By site', 'Site');
  const operators = tableCard('By operator', 'Operator');
  const column = box(
    'div',
    'sales-column',
    header,
    // Clicks come after `view` below is set.
    rangeButtons((choice) => choose(view, choice)),
    custom,
    site.field,
    rangeText,
    box('div', 'sales-totals', ...Object.values(totals).map((t) => t.card)),
    chartCard,
    profiles.card,
    sites.card,
  );
  // A seller's report holds only their own sales: one operator, no table.
  if (admin) column.append(operators.card);
  const page = box('div', 'page sales-page', column);
  container.replaceChildren(page);

  const view = {
    page,
    admin,
    exportButton,
    from: from.input,
    to: to.input,
    custom,
    rangeText,
    totals,
    chart,
    chartTitle,
    caption,
    site: site.select,
    profiles,
    sites,
    operators,
    ticket: 0,
    range: null,
    currency: currencyOf(null),
    series: null,
  };
  return view;
}

function choose(view, choice) {
  state.choice = choice;
  if (choice === 'custom' && !state.custom.from) {
    // Custom starts from the range shown, for a small change to it.
    state.custom = view.range ? { ...view.range } : rangeFor('month', localDate(new Date()));
  }
  show(view);
}

// Draws the picker for the chosen range and loads its report.
function show(view) {
  for (const node of view.page.querySelectorAll('.sales-range')) {
    const on = node.dataset.range === state.choice;
    node.classList.toggle('selected', on);
    node.setAttribute('aria-pressed', String(on));
  }
  view.custom.hidden = state.choice !== 'custom';
  view.from.value = state.custom.from;
  view.to.value = state.custom.to;
  const range = rangeFor(state.choice, localDate(new Date()), state.custom);
  if (!range) {
    // The figures below are still the last range's; the file would not be.
    ++view.ticket;
    view.exportButton.disabled = true;
    view.rangeText.textContent = 'Choose a first and a last day, the first not after the last.';
    return;
  }
  view.range = range;
  view.rangeText.textContent = range.from === range.to ? range.from : `${range.from} – ${range.to}`;
  load(view, range);
}

async function load(view, range) {
  const mine = ++view.ticket;
  const grouping = chartGrouping(range.from, range.to);
  view.exportButton.disabled = true;
  const report = (group) => api.sales.report({ ...range, group, site: state.site });
  const asks = [
    report(grouping),
    report('profile'),
    report('site'),
    view.admin ? report('operator') : Promise.resolve(null),
  ];
  let byTime, byProfile, bySite, byOperator;
  try {
    [byTime, byProfile, bySite, byOperator] = await Promise.all(asks);
  } catch (err) {
    if (mine !== view.ticket) return;
    for (const table of [view.profiles, view.sites, view.operators]) {
      table.body.replaceChildren(el('p', 'note-error', err.message));
    }
    view.chart.replaceChildren(el('p', 'note-error', err.message));
    return;
  }
  if (mine !== view.ticket) return;
  view.exportButton.disabled = false;
  view.currency = currencyOf(byTime?.currency);
  drawTotals(view, totalsOf(byTime?.totals));
  view.chartTitle.textContent = 'Value per ' + grouping;
  view.series = {
    grouping,
    bars: chartSeries(byTime?.groups, bucketKeys(range.from, range.to, grouping)),
  };
  view.caption.textContent = 'Tap a bar for its figures.';
  drawSeries(view);
  drawTable(view, view.profiles, byProfile?.groups);
  drawTable(view, view.sites, bySite?.groups);
  if (view.admin) drawTable(view, view.operators, byOperator?.groups);
}

function drawTotals(view, totals) {
  const money = (minor) => formatMoney(minor, view.currency);
  const set = (card, count, value) => {
    card.count.textContent = String(count);
    card.value.textContent = money(value);
  };
  set(view.totals.generated, totals.generated, totals.value);
  set(view.totals.used, totals.used, totals.usedValue);
  set(view.totals.expired, totals.unusedExpired, totals.unusedExpiredValue);
}

function drawSeries(view) {
  if (!view.series || !view.chart.isConnected) return;
  const { grouping, bars } = view.series;
  const money = (minor) => formatMoney(minor, view.currency);
  const name = (bar) =>
    grouping === 'week'
      ? 'Week of ' + bar.key
      : grouping === 'month'
        ? bucketLabel(bar.key, 'month')
        : bar.key;
  drawChart(view.chart, bars, {
    height: chartHeight(),
    money,
    labelOf: (bar) => bucketLabel(bar.key, grouping),
    describe: (bar) =>
      `${name(bar)}: ${bar.generated} generated, ${money(bar.value)}, seen in use ${money(bar.used)}`,
    caption: view.caption,
  });
}

const COLUMNS = [
  'Generated',
  'Value',
  'Seen in use',
  'Value seen in use',
  'Expired unused',
  'Expired value',
];

function drawTable(view, table, groups) {
  const rows = tableRows(groups);
  if (rows.length === 0) {
    table.body.replaceChildren(el('p', 'note', 'No vouchers generated in this range.'));
    return;
  }
  const money = (minor) => formatMoney(minor, view.currency);
  const head = box(
    'tr',
    null,
    el('th', null, table.head),
    ...COLUMNS.map((label) => el('th', 'sales-num', label)),
  );
  const body = box(
    'tbody',
    null,
    ...rows.map((row) => {
      const tr = box(
        'tr',
        null,
        el('td', 'sales-key', row.label),
        el('td', 'sales-num', String(row.generated)),
        el('td', 'sales-num', money(row.value)),
        el('td', 'sales-num', String(row.used)),
        el('td', 'sales-num', money(row.usedValue)),
        el('td', 'sales-num', String(row.unusedExpired)),
        el('td', 'sales-num', money(row.unusedExpiredValue)),
      );
      tr.dataset.key = row.key;
      return tr;
    }),
  );
  const scroll = box(
    'div',
    'table-scroll',
    box('table', 'data-table sales-table', box('thead', null, head), body),
  );
  table.body.replaceChildren(scroll);
}

// The rows of the range shown, so that the file adds up to the figures on
// the page.
async function exportCsv(view) {
  const range = view.range;
  if (!range) return;
  view.exportButton.disabled = true;
  try {
    const rows = await api.sales.rows({ ...range, site: state.site });
    saveFile(
      salesCsv(rows, view.currency, Date.now()),
      'text/csv',
      csvFileName(range.from, range.to),
    );
  } catch (err) {
    showError(err?.message ?? String(err));
  } finally {
    view.exportButton.disabled = false;
  }
}

export function render(container) {
  const view = createView(container);
  view.exportButton.addEventListener('click', () => exportCsv(view));

  const typed = () => {
    state.custom = { from: view.from.value, to: view.to.value };
    show(view);
  };
  view.from.addEventListener('change', typed);
  view.to.addEventListener('change', typed);
  view.site.addEventListener('change', () => {
    state.site = view.site.value;
    show(view);
  });
  api.sites.list().then(
    (entries) => fillSites(view.site, entries),
    () => {},
  );

  // The chart is drawn at its box's width: a new width draws it again, once
  // per frame at most.
  let frame = 0;
  const resized = () => {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      drawSeries(view);
    });
  };
  window.addEventListener('resize', resized);

  show(view);
  return () => {
    window.removeEventListener('resize', resized);
    if (frame) cancelAnimationFrame(frame);
  };
}
