// The sites page: every saved router the operator may see, one card each,
// with its connection, its vouchers and online users, today's sales and the
// router check's verdict, and Open to work on it. It reads the list again
// every ten seconds while it is shown, so a room of routers can be watched
// from one tab.
import './sites.css';
import { isAdmin } from '../access.js';
import { api } from '../api.js';
import { box, button, el } from '../dom.js';
import { currencyOf } from '../money.js';
import { newestOnly } from '../newest.js';
import { LOGIN, currentOperator, navigate } from '../session.js';
import { siteCardView, siteList } from './sites-format.js';

const REFRESH_MS = 10000;

function figure(label, value, className) {
  return box('div', 'site-figure', el('div', 'label', label), el('div', className, value));
}

function card(view) {
  const state = el('span', 'badge site-state site-state-' + view.state.className, view.state.text);
  const title = el('h2', 'card-title site-name truncate', view.name);
  title.title = view.name;
  const parts = [
    box('div', 'site-head', title, state),
    el('div', 'site-address truncate', view.address),
  ];
  if (view.state.error) parts.push(el('p', 'note-error site-error', view.state.error));
  const check = el('div', 'site-check site-check-' + view.check.level, view.check.text);
  parts.push(
    box(
      'div',
      'site-figures',
      figure('Vouchers', view.vouchers, 'site-count site-vouchers'),
      figure('Online', view.online, 'site-count site-online'),
      figure('Sales today', view.sales, 'site-sales'),
      box('div', 'site-figure', el('div', 'label', 'Check'), check),
    ),
  );
  if (view.asOf) parts.push(el('div', 'label site-as-of', view.asOf));
  const open = button('btn btn-primary site-open', 'Open');
  open.disabled = view.href === null;
  open.addEventListener('click', () => navigate(view.href));
  parts.push(open);
  const node = box('div', 'card site-card', ...parts);
  node.dataset.site = String(view.id ?? '');
  return node;
}

export function render(container) {
  const admin = isAdmin(currentOperator());
  const grid = box('div', 'sites-grid', el('p', 'note', 'Loading...'));
  const column = box(
    'div',
    'sites-column',
    box('div', 'page-header sites-header', el('h1', 'page-title', 'Sites')),
    grid,
  );
  container.replaceChildren(box('div', 'page sites-page', column));

  // The currency changes rarely: read once per visit, like the sales page's.
  let currency = currencyOf(null);
  const currencyRead = api.settings.getCurrency().then(
    (answer) => {
      currency = currencyOf(answer);
    },
    () => {},
  );

  const draw = (answer) => {
    const entries = siteList(answer);
    if (entries.length === 0) {
      const empty = el('p', 'note', 'No saved sites. ');
      if (admin) {
        const link = el('a', 'sites-connect', 'Save a router on the connect page.');
        link.href = LOGIN;
        empty.append(link);
      } else {
        empty.append('Ask an admin to save a router as a site for you.');
      }
      grid.replaceChildren(empty);
      return;
    }
    grid.replaceChildren(...entries.map((entry) => card(siteCardView(entry, currency))));
  };
  const reload = newestOnly(
    async () => {
      const [answer] = await Promise.all([api.sites.list(), currencyRead]);
      return answer;
    },
    draw,
    (err) => grid.replaceChildren(el('p', 'note-error', err.message)),
  );

  reload();
  const timer = setInterval(reload, REFRESH_MS);
  return () => clearInterval(timer);
}
