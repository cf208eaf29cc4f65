// The submit of a settings form that saves one setting: the form's own checks
// first, then the request, with the button reading "Saving..." meanwhile (a
// second submit then is ignored); the answer goes back into the form and a
// toast says it is saved, or the error is shown and the form keeps what was
// typed.
import { showError, showToast } from '../ui.js';

// options: label (the button's text), body() (the request from the form),
// problem(body) (a message when it must not go, else null), send(body) (the
// request, answering the saved setting), fill(answer), saved (the toast).
export function saveOnSubmit(form, save, { label, body, problem, send, fill, saved }) {
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (save.disabled) return;
    const request = body();
    const message = problem(request);
    if (message) {
      showError(message);
      return;
    }
    save.disabled = true;
    save.textContent = 'Saving...';
    try {
      fill(await send(request));
      showToast(saved);
    } catch (err) {
      showError(err?.message ?? String(err));
    } finally {
      save.disabled = false;
      save.textContent = label;
    }
  });
}
