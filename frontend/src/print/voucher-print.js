// Vouchers on paper: a print preview that the browser's print dialog prints
// as cards on Letter or A4 sheets or as one slip a voucher on a 58 mm or 80 mm
// receipt roll, and the same layouts as a PDF download. Every value is set as
// text, never as markup. The layout and what the QR codes hold are remembered
// by the browser.
import QRCode from 'qrcode';
import { api } from '../api.js';
import { openDialog } from '../dialog.js';
import { box, button, el, pairRows } from '../dom.js';
import { currencyOf } from '../money.js';
import { browserStorage, safeStorage } from '../storage.js';
import { showError } from '../ui.js';
import { QR_MODES, loginLinkProblem, qrModeOf, qrTextOf } from './login-qr.js';
import previewCss from './voucher-print.css?inline';
import { buildRollPdf, buildVoucherPdf, pdfFileName } from './voucher-pdf.js';
import {
  PAPERS,
  chunkPages,
  cardFields,
  formatPrintExpiry,
  isRoll,
  pageRule,
  paperOf,
  previewHeading,
  priceMapFromProfiles,
  rateMapFromProfiles,
} from './voucher-print-format.js';
import {
  rollPageRules,
  rollStyleProperties,
  slipFields,
  slipHeightMm,
} from './voucher-roll-format.js';

const QR_COLORS = { dark: '#000000', light: '#ffffff' };
const LAYOUT_KEY = 'corvane.print.layout';
const QR_KEY = 'corvane.print.qr';

// Where storage is refused the choices last for this tab only.
let prefs = null;
const storedPrefs = () => (prefs ??= safeStorage(browserStorage()));
const remembered = (key) => storedPrefs().getItem(key);
const remember = (key, value) => storedPrefs().setItem(key, value);

export async function loadRateMap() {
  try {
    return rateMapFromProfiles(await api.profiles.list());
  } catch {
    return new Map();
  }
}

const quietly = (promise, fallback) => promise.catch(() => fallback);

// Everything a layout shows beside the vouchers: speeds and prices by
// profile, the currency, the header line and the hotspot's login link (null
// when it could not be read).
async function loadPrintContext() {
  const [profiles, currency, settings, loginLink] = await Promise.all([
    quietly(api.profiles.list(), []),
    quietly(api.settings.getCurrency(), null),
    quietly(api.settings.getPrint(), null),
    quietly(api.hotspot.loginLink(), null),
  ]);
  return {
    rateMap: rateMapFromProfiles(profiles),
    priceMap: priceMapFromProfiles(profiles),
    currency: currencyOf(currency),
    header: typeof settings?.header === 'string' ? settings.header.trim() : '',
    loginLink,
  };
}

// Markup produced by the QR library from fixed options: only the symbol's
// geometry, never the encoded text, so it is safe to insert as SVG.
async function qrSvg(text) {
  try {
    return await QRCode.toString(text, {
      type: 'svg',
      errorCorrectionLevel: 'M',
      margin: 0,
      color: QR_COLORS,
    });
  } catch {
    return null;
  }
}

async function qrPng(text) {
  try {
    return await QRCode.toDataURL(text, {
      errorCorrectionLevel: 'M',
      margin: 1,
      width: 240,
      color: QR_COLORS,
    });
  } catch {
    return null;
  }
}

function qrBox(className, svg) {
  const qr = el('div', className);
  if (svg) qr.innerHTML = svg;
  return qr;
}

function buildCard(voucher, context, svg) {
  const fields = cardFields(voucher, context.rateMap);
  const info = el('div', 'pv-info');
  if (context.header !== '') info.append(el('div', 'pv-header', context.header));
  info.append(el('div', 'pv-code', fields.code));
  if (fields.password !== '') {
    const value = el('span', 'pv-value pv-password', fields.password);
    info.append(box('div', 'pv-row', el('span', 'pv-label', 'Password'), value));
  }
  const rows = [
    ['Profile', fields.profile],
    ['Speed', fields.speed],
    ['Duration', fields.duration],
    ...fields.limits,
    ['Expires', formatPrintExpiry(voucher?.expires_at)],
    ['Status', fields.status],
  ];
  for (const [label, value] of rows) {
    const valueEl = el('span', 'pv-value', value);
    if (label === 'Status') valueEl.classList.add(fields.expired ? 'pv-expired' : 'pv-active');
    info.append(box('div', 'pv-row', el('span', 'pv-label', label), valueEl));
  }
  return box('div', 'pv-card', qrBox('pv-qr', svg), info);
}

function buildSlip(voucher, context, svg) {
  const fields = slipFields(voucher, context);
  const slip = el('div', 'pv-slip');
  if (fields.header !== '') slip.append(el('div', 'pv-slip-header', fields.header));
  slip.append(qrBox('pv-slip-qr', svg), el('div', 'pv-slip-code', fields.code));
  if (fields.password !== '') {
    slip.append(el('div', 'pv-slip-password', 'Password: ' + fields.password));
  }
  const classes = { row: 'pv-slip-row', key: 'pv-slip-label', value: 'pv-slip-value' };
  slip.append(...pairRows(fields.rows, classes));
  return slip;
}

// The preview's own rules and the printed page of the chosen paper are
// constructed style sheets that the document adopts while the preview is
// open. The server's content security policy refuses <style> elements, as
// it would any inline style, while sheets built through the CSSOM are not
// its concern; and they leave with the preview without a trace in the markup.
function adoptSheet(text) {
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(text);
  document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
  return sheet;
}

function dropSheets(sheets) {
  document.adoptedStyleSheets = document.adoptedStyleSheets.filter((s) => !sheets.includes(s));
}

// A select of `choices` ([value, label] pairs); its options by value.
function select(id, choices, value) {
  const node = el('select');
  node.id = id;
  const options = {};
  for (const [key, label] of choices) {
    const option = el('option', null, label);
    option.value = key;
    node.append(option);
    options[key] = option;
  }
  node.value = value;
  return { node, options };
}

// The preview now open: { close } from openDialog(), or null.
let preview = null;

export async function openPrintPreview(vouchers) {
  const list = Array.isArray(vouchers) ? vouchers : [];
  const context = await loadPrintContext();
  const linkProblem = loginLinkProblem(context.loginLink);
  const state = {
    paper: paperOf(remembered(LAYOUT_KEY)),
    qr: linkProblem === null ? qrModeOf(remembered(QR_KEY)) : 'code',
  };

  const root = el('div');
  root.id = 'pv-print-root';
  const overlay = el('div');
  overlay.id = 'pv-overlay';
  overlay.setAttribute('role', 'dialog');
  overlay.setAttribute('aria-modal', 'true');
  overlay.setAttribute('aria-label', 'Print preview');

  const toolbar = el('div');
  toolbar.id = 'pv-toolbar';
  const heading = el('div', 'pv-title', previewHeading(list.length));
  const paperSelect = select(
    'pv-paper-select',
    Object.entries(PAPERS).map(([key, paper]) => [key, paper.label]),
    state.paper,
  ).node;
  paperSelect.setAttribute('aria-label', 'Layout');
  const qrChoice = select('pv-qr-select', Object.entries(QR_MODES), state.qr);
  const qrSelect = qrChoice.node;
  qrSelect.setAttribute('aria-label', 'QR code');
  qrChoice.options.login.disabled = linkProblem !== null;
  const cancel = button('pv-cancel', 'Cancel');
  const pdf = button('pv-pdf', 'PDF');
  const print = button('pv-print', 'Print');
  toolbar.append(heading, paperSelect, qrSelect, cancel, pdf, print);

  const note = el('div', 'pv-note', linkProblem ?? '');
  note.id = 'pv-qr-note';
  note.setAttribute('role', 'status');
  note.hidden = linkProblem === null;

  const scroll = el('div');
  scroll.id = 'pv-scroll';
  overlay.append(toolbar, note, scroll);
  root.append(overlay);

  // Only one preview at a time: a second call replaces the first. Closing
  // takes the preview's style sheets with it, however the preview is closed.
  preview?.close();
  const previewStyle = adoptSheet(previewCss);
  const pageStyle = adoptSheet(pageRule('letter'));

  // The QR symbols of the current mode, made once per mode.
  const svgCache = new Map();
  const svgsFor = (mode) => {
    if (!svgCache.has(mode)) {
      svgCache.set(mode, Promise.all(list.map((v) => qrSvg(qrTextOf(v, mode, context.loginLink)))));
    }
    return svgCache.get(mode);
  };

  // Each slip's height is measured once it is laid out, and its page made
  // exactly that tall.
  // Slips have a height only in the document: the first drawing, before the
  // preview opens, is measured once it is there.
  const measureSlips = () => {
    if (!isRoll(state.paper) || !scroll.isConnected) return;
    const heights = [...scroll.querySelectorAll('.pv-slip')].map((slip) => {
      const h = slipHeightMm(slip.getBoundingClientRect().height);
      slip.dataset.height = String(h);
      return h;
    });
    pageStyle.replaceSync(rollPageRules(state.paper, heights));
  };

  let drawn = 0;
  const draw = async () => {
    const mine = ++drawn;
    const svgs = await svgsFor(state.qr);
    if (mine !== drawn) return;
    if (isRoll(state.paper)) {
      const roll = el('div', 'pv-roll');
      roll.dataset.paper = state.paper;
      for (const [name, value] of Object.entries(rollStyleProperties(state.paper))) {
        roll.style.setProperty(name, value);
      }
      roll.append(...list.map((v, i) => buildSlip(v, context, svgs[i])));
      scroll.replaceChildren(roll);
      measureSlips();
    } else {
      const sheets = chunkPages(list.map((v, i) => buildCard(v, context, svgs[i]))).map((cards) => {
        const sheet = el('div', 'pv-sheet');
        sheet.dataset.paper = state.paper;
        sheet.append(...cards);
        return sheet;
      });
      scroll.replaceChildren(...sheets);
      pageStyle.replaceSync(pageRule(state.paper));
    }
  };

  paperSelect.addEventListener('change', () => {
    state.paper = paperOf(paperSelect.value);
    remember(LAYOUT_KEY, state.paper);
    draw();
  });
  qrSelect.addEventListener('change', () => {
    state.qr = qrModeOf(qrSelect.value);
    remember(QR_KEY, state.qr);
    draw();
  });
  print.addEventListener('click', () => {
    measureSlips();
    window.print();
  });
  pdf.addEventListener('click', async () => {
    try {
      await savePdf(list, context, state);
    } catch (err) {
      showError(err?.message || String(err));
    }
  });

  // The first drawing is done before the preview shows, so it never opens
  // empty; slips are measured once they are in the document.
  await draw();
  const opened = openDialog(root, {
    escapeCloses: true,
    onClose: () => {
      drawn += 1;
      dropSheets([previewStyle, pageStyle]);
      if (preview === opened) preview = null;
    },
  });
  preview = opened;
  cancel.addEventListener('click', opened.close);
  measureSlips();
}

async function savePdf(list, context, state) {
  const images = await Promise.all(list.map((v) => qrPng(qrTextOf(v, state.qr, context.loginLink))));
  const doc = isRoll(state.paper)
    ? buildRollPdf(list, context, images, state.paper)
    : buildVoucherPdf(list, context.rateMap, images, context.header);
  doc.save(pdfFileName());
}

// The PDF in the layout and QR content this browser last printed with: A4
// cards unless a roll was chosen.
export async function downloadVoucherPdf(vouchers) {
  const list = Array.isArray(vouchers) ? vouchers : [];
  const context = await loadPrintContext();
  // qrTextOf falls back to the code itself where the link cannot log in.
  const qr = qrModeOf(remembered(QR_KEY));
  await savePdf(list, context, { paper: paperOf(remembered(LAYOUT_KEY)), qr });
}
