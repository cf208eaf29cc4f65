// Shared widgets: the two toasts and the confirm dialog. Texts are always set
// as text; only a dialog's `content` is markup, and callers build it from
// fixed strings with escapeHtml() around anything that came from outside.
import { box, button, el } from './dom.js';

const TOAST_VISIBLE_MS = 3200;
const TOAST_FADE_MS = 300;

export function escapeHtml(text) {
  return String(text ?? '')
    .replaceAll('&', '&amp;')
    .replaceAll('<', '&lt;')
    .replaceAll('>', '&gt;')
    .replaceAll('"', '&quot;')
    .replaceAll("'", '&#39;');
}

function toast(text, className) {
  const note = el('div', className, text);
  note.setAttribute('role', 'status');
  document.body.append(note);
  setTimeout(() => {
    note.style.opacity = '0';
    setTimeout(() => note.remove(), TOAST_FADE_MS);
  }, TOAST_VISIBLE_MS);
}

export function showToast(message) {
  toast(String(message), 'toast');
}

export function showError(message) {
  toast('✕ ' + String(message), 'toast toast-error');
}

// Puts `dialog` on a dimmed layer over the page, with `className` on the
// layer; a click on the layer outside the dialog closes it.
export function openLayer(dialog, className) {
  const layer = box('div', 'backdrop ' + className, dialog);
  document.body.append(layer);
  const close = () => layer.remove();
  layer.addEventListener('click', (event) => {
    if (event.target === layer) close();
  });
  return { close, layer };
}

export function createModal({ title, content, onConfirm, confirmText }) {
  const dialog = el('div', 'modal');
  dialog.setAttribute('role', 'dialog');
  dialog.setAttribute('aria-modal', 'true');

  const closeButton = button('modal-close', '✕');
  closeButton.setAttribute('aria-label', 'Close');
  const heading = el('h2', 'card-title modal-title', title ?? '');
  const header = box('div', 'modal-header', heading, closeButton);

  const body = el('div', 'modal-body');
  body.innerHTML = content ?? '';

  const cancel = button('btn btn-outline modal-cancel', 'Cancel');
  const confirm = button('btn btn-primary modal-confirm', confirmText || 'Confirm');
  dialog.append(header, body, box('div', 'modal-footer', cancel, confirm));

  const { close, layer } = openLayer(dialog, 'modal-backdrop');
  closeButton.addEventListener('click', close);
  cancel.addEventListener('click', close);
  // One confirm at a time: a second press while the handler is still waiting
  // for its request would send that request again.
  let confirming = false;
  confirm.addEventListener('click', async () => {
    if (confirming) return;
    confirming = true;
    let result;
    try {
      result = onConfirm ? await onConfirm(body) : undefined;
    } catch (err) {
      // A handler that throws has not finished its work: keep the form open.
      console.error(err);
      return;
    } finally {
      confirming = false;
    }
    if (result !== false) close();
  });

  return { close, el: layer };
}
