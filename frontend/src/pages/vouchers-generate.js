// The generate dialog of the vouchers page: profile, count and validity, an
// Options section (code length and characters, prefix, password, data and
// time limits) that the browser remembers open or closed, and the dialog that
// offers to print or download what was made.
import './vouchers-generate.css';
import { api } from '../api.js';
import { box, button, el } from '../dom.js';
import { createModal, openLayer } from '../dialog.js';
import { browserStorage } from '../storage.js';
import { escapeHtml, showError, showToast } from '../ui.js';
import { downloadVoucherPdf, openPrintPreview } from '../print/voucher-print.js';
import { generatedText } from './vouchers-format.js';
import {
  CHARSETS,
  DATA_UNITS,
  PASSWORDS,
  TIME_UNITS,
  UNITS,
  generateRequest,
  optionsOpen,
  rememberOptions,
} from './vouchers-generate-format.js';

const optionTags = (items) =>
  items
    .map((i) => '<option value="' + escapeHtml(i.value) + '">' + escapeHtml(i.label) + '</option>')
    .join('');
const plainOptions = (values) => optionTags(values.map((v) => ({ value: v, label: v })));

function optionsSection() {
  return (
    '<details class="vouchers-options">' +
    '<summary class="label vouchers-options-summary">Options</summary>' +
    '<div class="vouchers-form vouchers-options-fields">' +
    '<div class="vouchers-pair">' +
    '<label class="field"><span class="label">Length</span>' +
    '<input name="length" class="input" type="number" min="6" max="16" placeholder="8"></label>' +
    '<label class="field"><span class="label">Characters</span>' +
    '<select name="charset" class="input">' + optionTags(CHARSETS) + '</select></label>' +
    '</div>' +
    '<div class="vouchers-pair">' +
    '<label class="field"><span class="label">Prefix</span>' +
    '<input name="prefix" class="input" maxlength="6" pattern="[A-Za-z0-9]*" autocomplete="off"></label>' +
    '<label class="field"><span class="label">Password</span>' +
    '<select name="password" class="input">' + optionTags(PASSWORDS) + '</select></label>' +
    '</div>' +
    '<div class="vouchers-pair">' +
    '<label class="field"><span class="label">Data limit</span>' +
    '<input name="data-limit" class="input" type="number" min="0" step="any" placeholder="none"></label>' +
    '<label class="field"><span class="label">Data unit</span>' +
    '<select name="data-unit" class="input">' + plainOptions(Object.keys(DATA_UNITS)) + '</select></label>' +
    '</div>' +
    '<div class="vouchers-pair">' +
    '<label class="field"><span class="label">Time limit</span>' +
    '<input name="time-limit" class="input" type="number" min="0" step="any" placeholder="none"></label>' +
    '<label class="field"><span class="label">Time unit</span>' +
    '<select name="time-unit" class="input">' + plainOptions(Object.keys(TIME_UNITS)) + '</select></label>' +
    '</div></div></details>'
  );
}

function generateForm(profiles) {
  const names = profiles.length ? profiles.map((p) => String(p?.name ?? '')) : ['default'];
  const options = names
    .map((n) => '<option value="' + escapeHtml(n) + '">' + escapeHtml(n) + '</option>')
    .join('');
  return (
    '<div class="vouchers-form">' +
    '<label class="field"><span class="label">Profile</span>' +
    '<select name="profile" class="input">' + options + '</select></label>' +
    '<label class="field"><span class="label">Count (1–500)</span>' +
    '<input name="count" class="input" type="number" min="1" max="500" value="10"></label>' +
    '<div class="vouchers-pair">' +
    '<label class="field"><span class="label">Validity</span>' +
    '<input name="validity" class="input" type="number" min="1" value="1"></label>' +
    '<label class="field"><span class="label">Unit</span>' +
    '<select name="unit" class="input">' + plainOptions(UNITS) + '</select></label>' +
    '</div>' +
    optionsSection() +
    '</div>'
  );
}

function formValues(body) {
  const value = (name) => body.querySelector('[name="' + name + '"]')?.value ?? '';
  return {
    profile: value('profile'),
    count: value('count'),
    validity: value('validity'),
    unit: value('unit'),
    length: value('length'),
    charset: value('charset'),
    prefix: value('prefix'),
    password: value('password'),
    dataLimit: value('data-limit'),
    dataUnit: value('data-unit'),
    timeLimit: value('time-limit'),
    timeUnit: value('time-unit'),
  };
}

// Opens the dialog; `onGenerated` runs once a batch has been made.
export async function openGenerate(onGenerated) {
  let profiles = [];
  try {
    const list = await api.profiles.list();
    if (Array.isArray(list)) profiles = list;
  } catch {
    profiles = [];
  }
  const modal = createModal({
    title: 'Generate Vouchers',
    content: generateForm(profiles),
    confirmText: 'Generate',
    onConfirm: async (body) => {
      const confirm = modal.el.querySelector('.modal-confirm');
      confirm.textContent = 'Generating...';
      confirm.disabled = true;
      const request = generateRequest(formValues(body));
      const count = request.count;
      let created;
      try {
        created = await api.vouchers.generate(request);
      } catch (err) {
        showError(err.message);
        confirm.textContent = 'Generate';
        confirm.disabled = false;
        return false;
      }
      showToast('Generated ' + count + ' voucher(s)');
      onGenerated?.();
      openResult(Array.isArray(created) ? created : [], count);
      return true;
    },
  });
  modal.el.classList.add('vouchers-generate-dialog');
  const storage = browserStorage();
  const section = modal.el.querySelector('.vouchers-options');
  if (section) {
    section.open = optionsOpen(storage);
    section.addEventListener('toggle', () => rememberOptions(storage, section.open));
  }
  modal.el.querySelector('[name="count"]')?.focus();
}

function openResult(vouchers, count) {
  const close = button('modal-close', '✕');
  close.setAttribute('aria-label', 'Close');
  const later = button('btn btn-outline vouchers-result-later', 'Later');
  const pdf = button('btn vouchers-result-pdf', 'Download PDF');
  const print = button('btn btn-primary vouchers-result-print', 'Print');
  const dialog = box(
    'div',
    'card vouchers-result-box',
    box('div', 'modal-header', el('h2', 'card-title', 'Vouchers Generated'), close),
    el('p', 'vouchers-result-text', generatedText(count)),
    box('div', 'vouchers-result-actions', later, pdf, print),
  );
  dialog.setAttribute('role', 'dialog');
  const { close: dismiss } = openLayer(dialog, 'vouchers-result');
  const hand = (output) => async () => {
    dismiss();
    try {
      await output(vouchers);
    } catch (err) {
      showError(err?.message || String(err));
    }
  };
  close.addEventListener('click', dismiss);
  later.addEventListener('click', dismiss);
  pdf.addEventListener('click', hand(downloadVoucherPdf));
  print.addEventListener('click', hand(openPrintPreview));
}
