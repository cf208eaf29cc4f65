// The update notifier: checks for a newer release at launch and on a timer,
// runs the manual checks of the sidebar and the settings page, and draws the
// update overlay from which the operator installs a release. Its logic lives
// in updater-core.js; this module supplies the browser side.
import './updater.css';
import { api } from './api.js';
import { createNotifier } from './updater-core.js';

const NOTICE_VISIBLE_MS = 3500;
const NOTICE_FADE_MS = 300;
const RELOAD_DELAY_MS = 4000;
const INSTALL_LABEL = 'Install & Restart';

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

export function showNotice(message, kind) {
  const box = el('div', 'update-notice' + (kind === 'error' ? ' update-notice-error' : ''));
  box.setAttribute('role', kind === 'error' ? 'alert' : 'status');
  box.append(
    el('span', 'update-notice-mark', kind === 'error' ? '✕' : '✓'),
    el('span', 'update-notice-text', String(message ?? '')),
  );
  document.body.append(box);
  setTimeout(() => {
    box.style.opacity = '0';
    setTimeout(() => box.remove(), NOTICE_FADE_MS);
  }, NOTICE_VISIBLE_MS);
}

function revealUpdateDot() {
  const dot = document.getElementById('update-dot');
  if (dot) dot.hidden = false;
}

function versionColumn(label, value, className) {
  const column = el('div', 'update-version');
  column.append(el('div', 'update-version-label', label), el('div', className, value));
  return column;
}

function notesOf(answer) {
  return Array.isArray(answer.notes) ? answer.notes.map((note) => String(note ?? '')) : [];
}

// Draws the overlay for a check answer. Everything from the answer goes in as
// text. `onClosed` runs when "Later" dismisses it.
function openOverlay(answer, onClosed) {
  revealUpdateDot();
  const forced = answer.force_update === true;

  const backdrop = el('div', 'update-overlay');
  const box = el('div', 'update-box');
  box.setAttribute('role', 'dialog');
  box.setAttribute('aria-modal', 'true');
  box.setAttribute('aria-labelledby', 'update-title');

  const header = el('div', 'update-header');
  const badge = el('div', 'update-badge', '↑');
  const heading = el('div', 'update-heading');
  const title = el('div', 'update-title', 'Update Available');
  title.id = 'update-title';
  heading.append(title, el('div', 'update-date', 'Released ' + String(answer.release_date ?? '')));
  header.append(badge, heading);
  if (forced) header.append(el('span', 'update-required', 'Required'));

  const versions = el('div', 'update-versions');
  versions.append(
    versionColumn('Current', String(answer.current_version ?? ''), 'update-current'),
    el('div', 'update-arrow', '→'),
    versionColumn('Latest', String(answer.latest_version ?? ''), 'update-latest'),
  );

  const notesArea = el('div', 'update-notes');
  notesArea.append(el('div', 'update-notes-heading', "What's New"));
  const notes = notesOf(answer);
  if (notes.length === 0) {
    notesArea.append(el('div', 'update-no-notes', 'No release notes provided.'));
  } else {
    const list = el('ul', 'update-note-list');
    for (const note of notes) {
      const item = el('li', 'update-note');
      item.append(el('span', 'update-note-bullet', '•'), el('span', 'update-note-text', note));
      list.append(item);
    }
    notesArea.append(list);
  }

  const actions = el('div', 'update-actions');
  const buttons = el('div', 'update-buttons');
  const install = el('button', 'update-install');
  install.type = 'button';
  const mark = el('span', 'update-install-mark', '↑');
  const label = el('span', 'update-install-label', INSTALL_LABEL);
  install.append(mark, label);
  buttons.append(install);
  if (!forced) {
    const later = el('button', 'update-later', 'Later');
    later.type = 'button';
    later.addEventListener('click', () => {
      backdrop.remove();
      onClosed();
    });
    buttons.append(later);
  }
  const error = el('div', 'update-error');
  error.setAttribute('role', 'alert');
  error.hidden = true;
  actions.append(buttons, error);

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

  box.append(header, versions, notesArea, actions);
  backdrop.append(box);
  document.body.append(backdrop);
}

function browserStorage() {
  // Reading `localStorage` itself throws where the browser forbids storage.
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export const updater = createNotifier({
  storage: browserStorage(),
  check: () => api.update.check(),
  openOverlay,
  notify: showNotice,
});
