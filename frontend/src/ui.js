// Shared widgets: the two toasts and the confirm dialog. Texts are always set
// as text; only a dialog's `content` is markup, and callers build it from
// fixed strings with escapeHtml() around anything that came from outside.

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
  const box = document.createElement('div');
  box.className = className;
  box.setAttribute('role', 'status');
  box.textContent = text;
  document.body.append(box);
  setTimeout(() => {
    box.style.opacity = '0';
    setTimeout(() => box.remove(), TOAST_FADE_MS);
  }, TOAST_VISIBLE_MS);
}

export function showToast(message) {
  toast(String(message), 'toast');
}

export function showError(message) {
  toast('✕ ' + String(message), 'toast toast-error');
}

export function createModal({ title, content, onConfirm, confirmText }) {
  const backdrop = document.createElement('div');
  backdrop.className = 'modal-backdrop';

  const box = document.createElement('div');
  box.className = 'modal';
  box.setAttribute('role', 'dialog');
  box.setAttribute('aria-modal', 'true');

  const header = document.createElement('div');
  header.className = 'modal-header';
  const heading = document.createElement('h2');
  heading.className = 'modal-title';
  heading.textContent = title ?? '';
  const closeButton = document.createElement('button');
  closeButton.type = 'button';
  closeButton.className = 'modal-close';
  closeButton.setAttribute('aria-label', 'Close');
  closeButton.textContent = '✕';
  header.append(heading, closeButton);

  const body = document.createElement('div');
  body.className = 'modal-body';
  body.innerHTML = content ?? '';

  const footer = document.createElement('div');
  footer.className = 'modal-footer';
  const cancel = document.createElement('button');
  cancel.type = 'button';
  cancel.className = 'modal-cancel';
  cancel.textContent = 'Cancel';
  const confirm = document.createElement('button');
  confirm.type = 'button';
  confirm.className = 'modal-confirm';
  confirm.textContent = confirmText || 'Confirm';
  footer.append(cancel, confirm);

  box.append(header, body, footer);
  backdrop.append(box);
  document.body.append(backdrop);

  const close = () => backdrop.remove();
  closeButton.addEventListener('click', close);
  cancel.addEventListener('click', close);
  backdrop.addEventListener('click', (event) => {
    if (event.target === backdrop) close();
  });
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

  return { close, el: backdrop };
}
