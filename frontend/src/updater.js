// The update notifier: checks for a newer release at launch and on a timer,
// runs the manual checks of the sidebar and the settings page, and draws the
// update overlay from which the operator installs a release. Its logic lives
// in updater-core.js; this module supplies the browser side.
import './updater.css';
import { SELLER } from './access.js';
import { api } from './api.js';
import { openDialog } from './dialog.js';
import { box, button, el } from './dom.js';
import { currentOperator } from './session.js';
import { browserStorage } from './storage.js';
import { createNotifier } from './updater-core.js';

const NOTICE_VISIBLE_MS = 3500;
const NOTICE_FADE_MS = 300;
const RELOAD_DELAY_MS = 4000;
const INSTALL_LABEL = 'Install & Restart';

export function showNotice(message, kind) {
  const notice = box(
    'div',
    'update-notice' + (kind === 'error' ? ' update-notice-error' : ''),
    el('span', 'update-notice-mark', kind === 'error' ? '✕' : '✓'),
    el('span', 'update-notice-text', String(message ?? '')),
  );
  notice.setAttribute('role', kind === 'error' ? 'alert' : 'status');
  document.body.append(notice);
  setTimeout(() => {
    notice.style.opacity = '0';
    setTimeout(() => notice.remove(), NOTICE_FADE_MS);
  }, NOTICE_VISIBLE_MS);
}

function revealUpdateDot() {
  const dot = document.getElementById('update-dot');
  if (dot) dot.hidden = false;
}

function versionColumn(label, value, className) {
  const heading = el('div', 'update-version-label', label);
  return box('div', 'update-version', heading, el('div', className, value));
}

function notesOf(answer) {
  return Array.isArray(answer.notes) ? answer.notes.map((note) => String(note ?? '')) : [];
}

// Draws the overlay for a check answer. Everything from the answer goes in as
// text. `onClosed` runs when "Later" dismisses it.
//
// The overlay outlives route changes. It belongs to the shell, not to the page
// under it: the launch and periodic checks open it over whatever page is
// shown, and nothing in it acts on that page. A route change can come without
// the operator's doing (a 503 from a request of the page under it sends the
// browser to the connect page), and must not take away a required update, which
// has no "Later", nor an install in progress, whose overlay shows the restart
// until the page reloads itself.
function openOverlay(answer, onClosed) {
  revealUpdateDot();
  const forced = answer.force_update === true;
  const backdrop = el('div', 'update-overlay');

  const title = el('div', 'update-title', 'Update Available');
  title.id = 'update-title';
  const heading = box(
    'div',
    'update-heading',
    title,
    el('div', 'update-date', 'Released ' + String(answer.release_date ?? '')),
  );
  const header = box('div', 'update-header', el('div', 'update-badge', '↑'), heading);
  if (forced) header.append(el('span', 'update-required', 'Required'));

  const versions = box(
    'div',
    'update-versions',
    versionColumn('Current', String(answer.current_version ?? ''), 'update-current'),
    el('div', 'update-arrow', '→'),
    versionColumn('Latest', String(answer.latest_version ?? ''), 'update-latest'),
  );

  const notesArea = box('div', 'update-notes', el('div', 'update-notes-heading', "What's New"));
  const notes = notesOf(answer);
  if (notes.length === 0) {
    notesArea.append(el('div', 'update-no-notes', 'No release notes provided.'));
  } else {
    const items = notes.map((note) =>
      box(
        'li',
        'update-note',
        el('span', 'update-note-bullet', '•'),
        el('span', 'update-note-text', note),
      ),
    );
    notesArea.append(box('ul', 'update-note-list', ...items));
  }

  const mark = el('span', 'update-install-mark', '↑');
  const label = el('span', 'update-install-label', INSTALL_LABEL);
  const install = box('button', 'btn btn-large btn-flat btn-primary update-install', mark, label);
  install.type = 'button';
  const buttons = box('div', 'update-buttons', install);
  // Installing is for admins; a seller learns of the release, passes it on
  // and may always close the overlay, even of a required update.
  const seller = currentOperator()?.role === SELLER;
  if (seller) {
    install.hidden = true;
    notesArea.append(el('div', 'update-no-notes', 'An admin can install this update.'));
  }
  if (!forced || seller) {
    const later = button('btn btn-large btn-outline update-later', 'Later');
    later.addEventListener('click', () => overlay.close());
    buttons.append(later);
  }
  const error = el('div', 'update-error');
  error.setAttribute('role', 'alert');
  error.hidden = true;
  const actions = box('div', 'update-actions', buttons, error);

  install.addEventListener('click', async () => {
    install.disabled = true;
    mark.textContent = '…';
    label.textContent = 'Downloading…';
    error.hidden = true;
    try {
      await api.update.install({ download_url: answer.download_url });
    } catch (err) {
      install.disabled = false;
      mark.textContent = '↑';
      label.textContent = INSTALL_LABEL;
      error.textContent = String(err?.message ?? err);
      error.hidden = false;
      return;
    }
    mark.textContent = '↻';
    label.textContent = 'Restarting…';
    setTimeout(() => location.reload(), RELOAD_DELAY_MS);
  });

  const dialog = box('div', 'update-box', header, versions, notesArea, actions);
  dialog.setAttribute('role', 'dialog');
  dialog.setAttribute('aria-modal', 'true');
  dialog.setAttribute('aria-labelledby', 'update-title');
  backdrop.append(dialog);
  const overlay = openDialog(backdrop, { outlivesRoute: true, onClose: onClosed });
}

export const updater = createNotifier({
  storage: browserStorage(),
  check: () => api.update.check(),
  openOverlay,
  notify: showNotice,
});
