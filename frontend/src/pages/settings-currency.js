// Settings → Currency (admins): the currency prices are set and sales are
// counted in. Amounts are kept in the currency's smallest unit, so the form
// warns that changing the decimals changes what the prices already set mean.
import { api } from '../api.js';
import { box, el } from '../dom.js';
import { newestOnly } from '../newest.js';
import { MAX_DECIMALS, currencyOf, formatMoney, parseMoney } from '../money.js';
import { currencyBody, currencyProblem } from './settings-form.js';
import { saveOnSubmit } from './settings-save.js';

const SAVE_LABEL = 'Save Currency';

function field(label, control) {
  control.id ||= 'settings-currency-' + label.toLowerCase();
  const caption = el('label', 'label', label);
  caption.htmlFor = control.id;
  return box('div', 'field', caption, control);
}

function textInput(id, maxLength, placeholder) {
  const input = el('input', 'input settings-input');
  input.id = id;
  input.type = 'text';
  input.maxLength = maxLength;
  input.placeholder = placeholder;
  input.autocomplete = 'off';
  input.spellcheck = false;
  return input;
}

// What an amount looks like in `currency`, for the line under the form.
function sample(currency) {
  const text = currency.decimals === 0 ? '1234' : '1234.5';
  return formatMoney(parseMoney(text, currency.decimals).minor, currency);
}

// The panel's fixed parts are drawn into `panel`; show() loads the currency.
export function currencyPanel(panel) {
  const code = textInput('settings-currency-code', 3, 'USD');
  code.setAttribute('autocapitalize', 'characters');
  const symbol = textInput('settings-currency-symbol', 8, '$');
  const decimals = el('select', 'input settings-input settings-select');
  decimals.id = 'settings-currency-decimals';
  for (let d = 0; d <= MAX_DECIMALS; d++) {
    const option = el('option', null, String(d));
    option.value = String(d);
    decimals.append(option);
  }
  decimals.value = '2';
  const preview = el('div', 'settings-currency-preview');
  preview.id = 'settings-currency-preview';
  const save = el('button', 'btn btn-large btn-flat btn-primary', SAVE_LABEL);
  save.type = 'submit';
  save.id = 'settings-currency-save';

  const form = box(
    'form',
    'card settings-card',
    el('h2', 'card-title', 'Currency'),
    el(
      'p',
      'label settings-lead',
      'Prices and sales are shown in this currency. Without a code or symbol they are plain ' +
        'numbers.',
    ),
    box(
      'div',
      'settings-currency-row',
      field('Code', code),
      field('Symbol', symbol),
      field('Decimals', decimals),
    ),
    preview,
    el(
      'p',
      'label settings-currency-note',
      'Prices are kept in the smallest unit (cents): with 2 decimals a price of 150 is 1.50, ' +
        'with 0 it is 150. Changing the decimals changes the prices already set.',
    ),
    save,
  );
  form.noValidate = true;
  panel.replaceChildren(form);

  const typed = () => currencyBody(code.value, symbol.value, decimals.value);
  const showPreview = () => {
    const body = typed();
    preview.textContent = currencyProblem(body) ?? 'An amount reads ' + sample(currencyOf(body));
  };
  for (const control of [code, symbol, decimals]) control.addEventListener('input', showPreview);

  saveOnSubmit(form, save, {
    label: SAVE_LABEL,
    body: typed,
    problem: currencyProblem,
    send: (request) => api.settings.setCurrency(request),
    fill,
    saved: 'Currency saved',
  });

  function fill(answer) {
    const currency = currencyOf(answer);
    code.value = currency.code;
    symbol.value = currency.symbol;
    decimals.value = String(currency.decimals);
    showPreview();
  }

  const show = newestOnly(
    () => api.settings.getCurrency(),
    fill,
    (err) => {
      preview.textContent = err.message;
    },
  );
  showPreview();
  return { show };
}
