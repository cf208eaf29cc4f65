// Every dialog and overlay opens through openDialog(): it puts the dialog's
// outermost element on the page, keeps a list of the open ones, and closes
// each in one way, whatever closes it: its own buttons, a click on its
// backdrop, Escape (for those a backdrop click closes too), or the route
// change (closeDialogs()). Texts are always set as
// text; only a confirm dialog's `content` is markup, which callers build from
// fixed strings with escapeHtml() around anything that came from outside.
import { box, button, el } from './dom.js';

const openDialogs = new Set();

// Escape closes the newest dialog that the user may dismiss (see
// escapeCloses); the listener goes on each document once.
let listeningOn = null;
function closeNewestOnEscape(event) {
  if (event?.key !== 'Escape') return;
  const dismissable = [...openDialogs].filter((entry) => entry.dismissable);
  dismissable.at(-1)?.close();
}

// Appends `root` to the body and returns { close, el: root }. Options:
//   backdropCloses: a click on `root` itself, outside everything inside it,
//     closes the dialog;
//   outlivesRoute: closeDialogs() leaves the dialog open. Only for a dialog
//     that belongs to the shell rather than to the page under it;
//   escapeCloses: Escape closes the dialog (the newest such one first); by
//     default, when a backdrop click does;
//   onClose(): runs once, after `root` has been removed.
export function openDialog(
  root,
  { backdropCloses = false, escapeCloses = backdropCloses, outlivesRoute = false, onClose } = {},
) {
  let closed = false;
  const entry = { outlivesRoute, close, dismissable: escapeCloses };
  if (listeningOn !== document) {
    document.addEventListener('keydown', closeNewestOnEscape);
    listeningOn = document;
  }
  function close() {
    if (closed) return;
    closed = true;
    openDialogs.delete(entry);
    root.remove();
    onClose?.();
  }
  if (backdropCloses) {
    root.addEventListener('click', (event) => {
      if (event.target === root) close();
    });
  }
  document.body.append(root);
  openDialogs.add(entry);
  return { close, el: root };
}

// Closes every open dialog but those opened to outlive the route.
export function closeDialogs() {
  for (const entry of [...openDialogs]) {
    if (entry.outlivesRoute) continue;
    try {
      entry.close();
    } catch (err) {
      console.error(err);
    }
  }
}

// Puts `dialog` on a dimmed layer over the page, with `className` on the
// layer; a click on the layer outside the dialog closes it.
export function openLayer(dialog, className, options = {}) {
  const layer = box('div', 'backdrop ' + className, dialog);
  return openDialog(layer, { ...options, backdropCloses: true });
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

  const { close, el: layer } = openLayer(dialog, 'modal-backdrop');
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
