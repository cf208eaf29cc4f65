// Settings → Printing (admins): the header line that every printed voucher
// starts with, such as the business's name and its Wi-Fi network's. It is
// kept on the server, so every operator's slips and cards share it.
import { api } from '../api.js';
import { box, el } from '../dom.js';
import { showError, showToast } from '../ui.js';
import { HEADER_MAX_CHARS, printBody, printProblem } from './settings-form.js';

const SAVE_LABEL = 'Save Header';

// The panel's fixed parts are drawn into `panel`; show() loads the header.
export function printPanel(panel) {
  const header = el('input', 'input settings-input');
  header.id = 'settings-print-header';
  header.type = 'text';
  header.placeholder = 'Corner Cafe · Wi-Fi: CafeNet';
  header.autocomplete = 'off';
  header.maxLength = HEADER_MAX_CHARS * 2;
  const caption = el('label', 'label', 'Header line');
  caption.htmlFor = header.id;
  const count = el('div', 'settings-currency-preview');
  count.id = 'settings-print-count';
  const save = el('button', 'btn btn-large btn-flat btn-primary', SAVE_LABEL);
  save.type = 'submit';
  save.id = 'settings-print-save';

  const form = box(
    'form',
    'card settings-card',
    el('h2', 'card-title', 'Printing'),
    el(
      'p',
      'label settings-lead',
      'A line printed at the top of every receipt slip and voucher card, for every operator: ' +
        'your business and Wi-Fi name, for instance. Leave it empty for none.',
    ),
    box('div', 'field', caption, header),
    count,
    save,
  );
  form.noValidate = true;
  panel.replaceChildren(form);

  const showCount = () => {
    count.textContent =
      printProblem(printBody(header.value)) ??
      `${[...printBody(header.value).header].length} of ${HEADER_MAX_CHARS} characters`;
  };
  header.addEventListener('input', showCount);

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (save.disabled) return;
    const body = printBody(header.value);
    const problem = printProblem(body);
    if (problem) {
      showError(problem);
      return;
    }
    save.disabled = true;
    save.textContent = 'Saving...';
    try {
      fill(await api.settings.setPrint(body));
      showToast('Header saved');
    } catch (err) {
      showError(err?.message ?? String(err));
    } finally {
      save.disabled = false;
      save.textContent = SAVE_LABEL;
    }
  });

  function fill(answer) {
    header.value = typeof answer?.header === 'string' ? answer.header : '';
    showCount();
  }

  let loading = 0;
  async function show() {
    const mine = ++loading;
    try {
      const answer = await api.settings.getPrint();
      if (mine === loading) fill(answer);
    } catch (err) {
      if (mine === loading) count.textContent = err.message;
    }
  }
  showCount();
  return { show };
}
