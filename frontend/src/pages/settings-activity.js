// Settings → Activity (admins): the server's audit trail, newest first,
// narrowed by operator and by action, a page at a time ("Load more" asks for
// the entries before the last one shown).
import { api } from '../api.js';
import { box, button, el } from '../dom.js';
import {
  ACTIONS,
  auditQuery,
  auditRowView,
  nextPage,
  operatorChoices,
} from './activity-format.js';

const PAGE_SIZE = 50;
const COLUMNS = ['Time', 'Operator', 'Address', 'Action', 'Detail'];

function option(value, label) {
  const node = el('option', null, label);
  node.value = value;
  return node;
}

function filterField(id, label, select) {
  select.id = id;
  select.className = 'input settings-input settings-select';
  const caption = el('label', 'label', label);
  caption.htmlFor = id;
  return box('div', 'field', caption, select);
}

// The panel's fixed parts are drawn into `panel`; show() reads the trail
// afresh from its newest entry.
export function activityPanel(panel) {
  const refresh = button('btn btn-small btn-outline activity-refresh', 'Refresh');
  const operatorFilter = el('select');
  const actionFilter = el('select');
  actionFilter.append(
    option('', 'All actions'),
    ...ACTIONS.map(([value, label]) => option(value, label)),
  );
  const list = box('div', 'activity-list', el('p', 'note', 'Loading...'));
  const more = button('btn btn-outline activity-more', 'Load more');
  more.hidden = true;

  panel.replaceChildren(
    box(
      'div',
      'card settings-card',
      box('div', 'page-header', el('h2', 'card-title', 'Activity'), refresh),
      box(
        'div',
        'activity-filters',
        filterField('activity-operator', 'Operator', operatorFilter),
        filterField('activity-action', 'Action', actionFilter),
      ),
      list,
      more,
    ),
  );

  let operators = [];
  let rows = [];
  let before = null;
  // Each read supersedes those before it: a slow answer to an older filter
  // must not land under a newer one.
  let reading = 0;

  const filters = () => ({ operator: operatorFilter.value, action: actionFilter.value });

  function fillOperators() {
    const chosen = operatorFilter.value;
    operatorFilter.replaceChildren(
      option('', 'All operators'),
      ...operatorChoices(operators, rows, chosen).map((name) => option(name, name)),
    );
    operatorFilter.value = chosen;
  }

  function draw() {
    if (rows.length === 0) {
      const empty = filters().operator || filters().action
        ? 'No activity matches these filters.'
        : 'No activity yet.';
      list.replaceChildren(el('p', 'note activity-empty', empty));
      return;
    }
    const head = box('tr', null, ...COLUMNS.map((label) => el('th', null, label)));
    const body = box('tbody', null, ...rows.map((entry) => row(auditRowView(entry))));
    const table = box('table', 'data-table activity-table', box('thead', null, head), body);
    list.replaceChildren(box('div', 'table-scroll', table));
  }

  function row(view) {
    const action = box('td', 'activity-action', el('span', 'activity-label', view.label));
    action.title = view.action;
    const tr = box(
      'tr',
      'activity-row',
      el('td', 'settings-mono activity-time', view.time),
      el('td', 'activity-operator', view.operator),
      el('td', 'settings-mono activity-address', view.address),
      action,
      el('td', 'activity-detail', view.detail),
    );
    tr.dataset.id = String(view.id);
    tr.dataset.action = view.action;
    return tr;
  }

  // Reads one page: the newest when `fresh`, else the one after those shown.
  async function read(fresh) {
    const mine = ++reading;
    more.disabled = true;
    let page;
    try {
      page = await api.audit.list(auditQuery(filters(), fresh ? null : before, PAGE_SIZE));
    } catch (err) {
      if (mine !== reading) return;
      more.disabled = false;
      if (fresh) {
        rows = [];
        list.replaceChildren(el('p', 'note-error', err.message));
        more.hidden = true;
      } else {
        list.append(el('p', 'note-error', err.message));
      }
      return;
    }
    if (mine !== reading) return;
    const entries = Array.isArray(page) ? page : [];
    rows = fresh ? entries : rows.concat(entries);
    const next = nextPage(entries, PAGE_SIZE);
    before = next.before ?? before;
    more.hidden = !next.more;
    more.disabled = false;
    draw();
    fillOperators();
  }

  async function loadOperators() {
    try {
      const answer = await api.operators.list();
      operators = Array.isArray(answer) ? answer : [];
    } catch {
      operators = [];
    }
    fillOperators();
  }

  operatorFilter.addEventListener('change', () => read(true));
  actionFilter.addEventListener('change', () => read(true));
  refresh.addEventListener('click', () => read(true));
  more.addEventListener('click', () => read(false));
  fillOperators();

  return {
    show() {
      loadOperators();
      read(true);
    },
  };
}
