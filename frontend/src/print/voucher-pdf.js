// Lays voucher cards out on A4 pages, or receipt slips on pages of a roll's
// width, with jsPDF. Only the core writer is used (rectangles, PNG images, the
// standard Courier and Helvetica fonts), so none of its HTML or SVG add-ons is
// ever fetched. The standard fonts hold Western European text only.
import { jsPDF } from 'jspdf';
import {
  CARDS_PER_PAGE,
  PDF,
  cardFields,
  formatPdfExpiry,
  pdfCardBox,
  pdfCodeText,
} from './voucher-print-format.js';
import { ROLLS, rollOf, slipFields } from './voucher-roll-format.js';

const FRAME_RGB = [209, 213, 219];
const NO_QR_RGB = [200, 200, 200];
const CODE_RGB = [17, 17, 17];
const LABEL_RGB = [156, 163, 175];
const VALUE_RGB = [55, 65, 81];
const ACTIVE_RGB = [217, 119, 6];
const EXPIRED_RGB = [107, 114, 128];

function placeQr(doc, image, x, y, size) {
  if (image) {
    try {
      doc.addImage(image, 'PNG', x, y, size, size);
      return;
    } catch {
      // An image the writer cannot read is drawn like a missing one.
    }
  }
  doc.setDrawColor(...NO_QR_RGB);
  doc.setLineWidth(0.2);
  doc.rect(x, y, size, size, 'S');
}

// `qrImages[i]` is the PNG data URL for `vouchers[i]`, or null when it could
// not be rendered. `header` is the line every card starts with (none when
// empty). Returns the document; the caller saves it.
export function buildVoucherPdf(vouchers, rateMap, qrImages = [], header = '') {
  const doc = new jsPDF({ orientation: 'portrait', unit: 'mm', format: 'a4' });

  vouchers.forEach((voucher, i) => {
    const box = pdfCardBox(i);
    if (i > 0 && i % CARDS_PER_PAGE === 0) doc.addPage();
    const fields = cardFields(voucher, rateMap);

    doc.setDrawColor(...FRAME_RGB);
    doc.setLineWidth(0.2);
    doc.roundedRect(box.x, box.y, PDF.cardWidth, PDF.cardHeight, PDF.radius, PDF.radius, 'S');

    placeQr(doc, qrImages[i], box.qrX, box.qrY, PDF.qrSize);

    const rows = [
      ['PROFILE', fields.profile, VALUE_RGB],
      ['SPEED', fields.speed, VALUE_RGB],
      ['DURATION', fields.duration, VALUE_RGB],
      ...fields.limits.map(([label, value]) => [label.toUpperCase(), value, VALUE_RGB]),
      ['EXPIRES', formatPdfExpiry(voucher?.expires_at), VALUE_RGB],
      ['STATUS', fields.status, fields.expired ? EXPIRED_RGB : ACTIVE_RGB],
    ];
    if (fields.password !== '') rows.unshift(['PASSWORD', fields.password, CODE_RGB]);
    // The card's usual five rows sit beside the QR code; more rows, or a
    // header, start higher and stand closer together.
    const crowded = rows.length > 5 || header !== '';
    const codeBaseline = crowded ? box.y + (header !== '' ? 7 : 4.5) : box.qrY + 4;
    const firstRow = codeBaseline + (crowded ? 4.2 : 5);
    const step = crowded ? Math.min(4, (box.y + PDF.cardHeight - 2 - firstRow) / (rows.length - 1)) : 4;

    if (header !== '') {
      doc.setFont('helvetica', 'bold');
      doc.setFontSize(5);
      doc.setTextColor(...CODE_RGB);
      doc.text(doc.splitTextToSize(header, PDF.cardWidth - 4)[0], box.x + 2, box.y + 3);
    }

    doc.setFont('courier', 'bold');
    doc.setFontSize(6.5);
    doc.setTextColor(...CODE_RGB);
    doc.text(pdfCodeText(fields.code), box.textX, codeBaseline);

    doc.setFont('helvetica', 'normal');
    rows.forEach(([label, value, rgb], r) => {
      const baseline = firstRow + step * r;
      doc.setFontSize(4.5);
      doc.setTextColor(...LABEL_RGB);
      doc.text(label, box.textX, baseline);
      if (value === '') return;
      doc.setFontSize(5);
      doc.setTextColor(...rgb);
      doc.text(value, box.right, baseline, { align: 'right', maxWidth: box.textWidth });
    });
  });

  return doc;
}

export function pdfFileName(now = Date.now()) {
  return `vouchers-${now}.pdf`;
}

const PT_MM = 25.4 / 72;
// Line height as a multiple of the font size.
const LEADING = 1.3;

// The parts of one slip from the top, each with the height it takes: what
// both the page height and the drawing follow.
function slipLayout(doc, fields, roll) {
  const width = roll.widthMm - 2 * roll.marginMm;
  const parts = [];
  const lines = (text, font, style, pt, w = width) => {
    doc.setFont(font, style);
    doc.setFontSize(pt);
    return doc.splitTextToSize(text, w);
  };
  if (fields.header !== '') {
    const text = lines(fields.header, 'helvetica', 'bold', roll.headerPt);
    parts.push({ kind: 'header', text, height: text.length * roll.headerPt * LEADING * PT_MM + 2 });
  }
  parts.push({ kind: 'qr', height: roll.qrMm + 2 });
  const code = lines(fields.code, 'courier', 'bold', roll.codePt);
  parts.push({ kind: 'code', text: code, height: code.length * roll.codePt * LEADING * PT_MM });
  if (fields.password !== '') {
    const text = lines('Password: ' + fields.password, 'courier', 'bold', roll.textPt + 1);
    parts.push({ kind: 'password', text, height: text.length * (roll.textPt + 1) * LEADING * PT_MM });
  }
  parts.push({ kind: 'gap', height: 1.5 });
  for (const [label, value] of fields.rows) {
    const text = lines(value, 'helvetica', 'normal', roll.textPt, width * 0.62);
    parts.push({ kind: 'row', label, text, height: text.length * roll.textPt * LEADING * PT_MM });
  }
  return parts;
}

function slipHeight(parts, roll) {
  return Math.ceil(parts.reduce((sum, p) => sum + p.height, 0) + 2 * roll.marginMm + 2);
}

// One slip a page, each page the roll's width and as tall as its slip.
// `context` is { priceMap, currency, header }; `qrImages` as above.
export function buildRollPdf(vouchers, context, qrImages = [], paper = 'roll58') {
  const roll = rollOf(paper) ?? ROLLS.roll58;
  const scratch = new jsPDF({ unit: 'mm', format: [roll.widthMm, 100] });
  const slips = vouchers.map((voucher) => {
    const parts = slipLayout(scratch, slipFields(voucher, context), roll);
    return { parts, height: slipHeight(parts, roll) };
  });
  // jsPDF turns a page to match its orientation, so a slip shorter than the
  // roll is wide is a landscape page.
  const turn = (height) => (height >= roll.widthMm ? 'portrait' : 'landscape');
  const first = slips[0]?.height ?? 100;
  const doc = new jsPDF({ orientation: turn(first), unit: 'mm', format: [roll.widthMm, first] });
  const center = roll.widthMm / 2;
  const right = roll.widthMm - roll.marginMm;

  slips.forEach(({ parts, height }, i) => {
    if (i > 0) doc.addPage([roll.widthMm, height], turn(height));
    let y = roll.marginMm;
    for (const part of parts) {
      const pt = { header: roll.headerPt, code: roll.codePt, password: roll.textPt + 1 }[part.kind];
      if (part.kind === 'header' || part.kind === 'code' || part.kind === 'password') {
        doc.setFont(part.kind === 'header' ? 'helvetica' : 'courier', 'bold');
        doc.setFontSize(pt);
        doc.setTextColor(...CODE_RGB);
        doc.text(part.text, center, y + pt * PT_MM, { align: 'center', lineHeightFactor: LEADING });
      } else if (part.kind === 'qr') {
        placeQr(doc, qrImages[i], center - roll.qrMm / 2, y + 1, roll.qrMm);
      } else if (part.kind === 'row') {
        const baseline = y + roll.textPt * PT_MM;
        doc.setFont('helvetica', 'normal');
        doc.setFontSize(roll.textPt);
        doc.setTextColor(...VALUE_RGB);
        doc.text(part.label, roll.marginMm, baseline);
        doc.setTextColor(...CODE_RGB);
        doc.text(part.text, right, baseline, { align: 'right', lineHeightFactor: LEADING });
      }
      y += part.height;
    }
  });
  return doc;
}
