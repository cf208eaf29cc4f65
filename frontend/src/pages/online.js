// Who is online: the hotspot's active sessions as a card on the vouchers
// page, read when the page opens and on "Refresh", with "Disconnect" for
// admins (the session ends; the voucher stays).
import { api } from '../api.js';
import { createModal } from '../dialog.js';
import { box, button, el } from '../dom.js';
import { escapeHtml, showError, showToast } from '../ui.js';
import { sessionCells } from './vouchers-format.js';

const COLUMNS = ['User', 'Address', 'MAC address', 'Uptime', 'In', 'Out', 'Login'];
const FIRST_ROWS = 50;

export function createOnlineCard({ canDisconnect }) {
  const title = el('h2', 'card-title', 'Online');
  const count = el('span', 'label online-count', '');
  const refresh = button('btn btn-outline online-refresh', 'Refresh');
  const body = el('div', 'online-body', 'Loading...');
  let showAll = false;
  const card = box(
    'div',
    'card online-card',
    box('div', 'online-header', title, count, refresh),
    body,
  );

  async function load() {
    let sessions;
    try {
      sessions = await api.hotspot.active();
    } catch (err) {
      body.textContent = 'Could not read the sessions: ' + err.message;
      return;
    }
    const list = Array.isArray(sessions) ? sessions : [];
    count.textContent = String(list.length);
    if (list.length === 0) {
      body.replaceChildren(el('div', 'note', 'Nobody is online.'));
      return;
    }
    draw(list);
  }

  // A busy hotspot has hundreds of sessions: the first FIRST_ROWS are drawn,
  // and the rest when asked for, so that the vouchers page beside them stays
  // quick to draw.
  function draw(list) {
    const shown = showAll ? list : list.slice(0, FIRST_ROWS);
    const head = box('tr', null, ...COLUMNS.map((c) => el('th', null, c)));
    if (canDisconnect) head.append(el('th', null, ''));
    const rows = shown.map((session) => {
      const row = box('tr', 'online-row', ...sessionCells(session).map((c) => el('td', null, c)));
      if (canDisconnect) {
        const end = button('btn btn-outline btn-danger online-disconnect', 'Disconnect');
        end.addEventListener('click', () => confirmDisconnect(session));
        row.append(box('td', null, end));
      }
      return row;
    });
    const parts = [
      box(
        'div',
        'table-scroll',
        box('table', 'data-table', box('thead', null, head), box('tbody', null, ...rows)),
      ),
    ];
    if (shown.length < list.length) {
      const more = button('btn btn-outline online-more', 'Show all ' + list.length);
      more.addEventListener('click', () => {
        showAll = true;
        draw(list);
      });
      parts.push(more);
    }
    body.replaceChildren(...parts);
  }

  function confirmDisconnect(session) {
    createModal({
      title: 'Disconnect',
      content:
        '<p class="note">End the session of ' +
        escapeHtml(session.user ?? '') +
        '? The voucher stays; the guest can log in again.</p>',
      confirmText: 'Disconnect',
      onConfirm: async () => {
        try {
          await api.hotspot.disconnect(session.id);
        } catch (err) {
          showError(err.message);
          return true;
        }
        showToast('Disconnected ' + (session.user ?? ''));
        await load();
        return true;
      },
    });
  }

  refresh.addEventListener('click', load);
  load();
  return card;
}
