// Shared widgets: the two toasts, and escapeHtml() for the little markup the
// pages build (dialogs live in dialog.js). Texts are always set as text.
import { el } from './dom.js';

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
