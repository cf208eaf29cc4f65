// Voucher cards on paper: a print preview that the browser's print dialog
// prints on Letter or A4, and an A4 PDF download. Both share one card design;
// every value on a card is set as text, never as markup.
import QRCode from 'qrcode';
import { api } from '../api.js';
import { openDialog } from '../dialog.js';
import { box, button, el } from '../dom.js';
import previewCss from './voucher-print.css?inline';
import { buildVoucherPdf, pdfFileName } from './voucher-pdf.js';
import {
  PAPERS,
  chunkPages,
  cardFields,
  formatPrintExpiry,
  pageRule,
  paperOf,
  previewHeading,
  rateMapFromProfiles,
} from './voucher-print-format.js';

const QR_COLORS = { dark: '#000000', light: '#ffffff' };

export async function loadRateMap() {
  try {
    return rateMapFromProfiles(await api.profiles.list());
  } catch {
    return new Map();
  }
}

// Markup produced by the QR library from fixed options: only the symbol's
// geometry, never the encoded text, so it is safe to insert as SVG.
async function qrSvg(code) {
  try {
    return await QRCode.toString(code, {
      type: 'svg',
      errorCorrectionLevel: 'M',
      margin: 0,
      color: QR_COLORS,
    });
  } catch {
    return null;
  }
}

async function qrPng(code) {
  try {
    return await QRCode.toDataURL(code, {
      errorCorrectionLevel: 'M',
      margin: 1,
      width: 200,
      color: QR_COLORS,
    });
  } catch {
    return null;
  }
}

function codeOf(voucher) {
  return typeof voucher?.name === 'string' ? voucher.name : String(voucher?.name ?? '');
}

function buildCard(voucher, rateMap, svg) {
  const fields = cardFields(voucher, rateMap);
  const qr = el('div', 'pv-qr');
  if (svg) qr.innerHTML = svg;

  const info = el('div', 'pv-info');
  info.append(el('div', 'pv-code', fields.code));
  const rows = [
    ['Profile', fields.profile],
    ['Speed', fields.speed],
    ['Duration', fields.duration],
    ['Expires', formatPrintExpiry(voucher?.expires_at)],
    ['Status', fields.status],
  ];
  for (const [label, value] of rows) {
    const valueEl = el('span', 'pv-value', value);
    if (label === 'Status') valueEl.classList.add(fields.expired ? 'pv-expired' : 'pv-active');
    info.append(box('div', 'pv-row', el('span', 'pv-label', label), valueEl));
  }

  return box('div', 'pv-card', qr, info);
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

// The preview now open: { close } from openDialog(), or null.
let preview = null;

export async function openPrintPreview(vouchers) {
  const list = Array.isArray(vouchers) ? vouchers : [];
  const [rateMap, svgs] = await Promise.all([
    loadRateMap(),
    Promise.all(list.map((v) => qrSvg(codeOf(v)))),
  ]);

  const sheets = chunkPages(list.map((v, i) => buildCard(v, rateMap, svgs[i]))).map((cards) => {
    const sheet = el('div', 'pv-sheet');
    sheet.dataset.paper = 'letter';
    sheet.append(...cards);
    return sheet;
  });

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
  const select = el('select');
  select.id = 'pv-paper-select';
  for (const [value, paper] of Object.entries(PAPERS)) {
    const option = el('option', null, paper.label);
    option.value = value;
    select.append(option);
  }
  select.value = 'letter';
  const cancel = button('pv-cancel', 'Cancel');
  const print = button('pv-print', 'Print');
  toolbar.append(heading, select, cancel, print);

  const scroll = el('div');
  scroll.id = 'pv-scroll';
  scroll.append(...sheets);

  overlay.append(toolbar, scroll);
  root.append(overlay);

  // Only one preview at a time: a second call replaces the first. Closing
  // takes the preview's style sheets with it, however the preview is closed.
  preview?.close();
  const previewStyle = adoptSheet(previewCss);
  const pageStyle = adoptSheet(pageRule('letter'));

  select.addEventListener('change', () => {
    const paper = paperOf(select.value);
    for (const sheet of sheets) sheet.dataset.paper = paper;
    pageStyle.replaceSync(pageRule(paper));
  });
  print.addEventListener('click', () => window.print());

  const opened = openDialog(root, {
    escapeCloses: true,
    onClose: () => {
      dropSheets([previewStyle, pageStyle]);
      if (preview === opened) preview = null;
    },
  });
  preview = opened;
  cancel.addEventListener('click', opened.close);
}

export async function downloadVoucherPdf(vouchers) {
  const list = Array.isArray(vouchers) ? vouchers : [];
  const [rateMap, images] = await Promise.all([
    loadRateMap(),
    Promise.all(list.map((v) => qrPng(codeOf(v)))),
  ]);
  const doc = buildVoucherPdf(list, rateMap, images);
  doc.save(pdfFileName());
}
