// Settings → Printing (admins): the header line that every printed voucher
// starts with, such as the business's name and its Wi-Fi network's. It is
// kept on the server, so every operator's slips and cards share it.
import { api } from '../api.js';
import { box, el } from '../dom.js';
import { newestOnly } from '../newest.js';
import { HEADER_MAX_CHARS, printBody, printProblem } from './settings-form.js';
import { saveOnSubmit } from './settings-save.js';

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

  const typed = () => printBody(header.value);
  const showCount = () => {
    const body = typed();
    count.textContent =
      printProblem(body) ?? `${[...body.header].length} of ${HEADER_MAX_CHARS} characters`;
  };
  header.addEventListener('input', showCount);

  saveOnSubmit(form, save, {
    label: SAVE_LABEL,
    body: typed,
    problem: printProblem,
    send: (request) => api.settings.setPrint(request),
    fill,
    saved: 'Header saved',
  });

  function fill(answer) {
    header.value = typeof answer?.header === 'string' ? answer.header : '';
    showCount();
  }

  const show = newestOnly(
    () => api.settings.getPrint(),
    fill,
    (err) => {
      count.textContent = err.message;
    },
  );
  showCount();
  return { show };
}
