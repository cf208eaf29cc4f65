// Lays voucher cards out on A4 pages, or receipt slips on pages of a roll's
// width, with jsPDF. Only the core writer is used (rectangles, PNG images, the
// standard Courier and Helvetica fonts), so none of its HTML or SVG add-ons is
// ever fetched. Text the standard fonts cannot show is drawn as a picture
// (pdf-text.js).
import { jsPDF } from 'jspdf';
import { PT_MM, pdfTextWriter } from './pdf-text.js';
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
export function buildVoucherPdf(vouchers, rateMap, qrImages = [], header = '', painter = null) {
  const doc = new jsPDF({ orientation: 'portrait', unit: 'mm', format: 'a4' });
  const writer = pdfTextWriter(doc, painter);
  const headerLook = { font: 'helvetica', style: 'bold', pt: 5, rgb: CODE_RGB };
  const headerLine = header === '' ? '' : writer.split(header, headerLook, PDF.cardWidth - 4)[0];
  const codeLook = { font: 'courier', style: 'bold', pt: 6.5, rgb: CODE_RGB };
  const labelLook = { font: 'helvetica', style: 'normal', pt: 4.5, rgb: LABEL_RGB };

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

    if (headerLine !== '') writer.text(headerLine, box.x + 2, box.y + 3, headerLook);

    writer.text(pdfCodeText(fields.code), box.textX, codeBaseline, codeLook);

    rows.forEach(([label, value, rgb], r) => {
      const baseline = firstRow + step * r;
      writer.text(label, box.textX, baseline, labelLook);
      if (value === '') return;
      writer.text(
        value,
        box.right,
        baseline,
        { font: 'helvetica', style: 'normal', pt: 5, rgb },
        { align: 'right', maxWidth: box.textWidth },
      );
    });
  });

  return doc;
}

export function pdfFileName(now = Date.now()) {
  return `vouchers-${now}.pdf`;
}

// Line height as a multiple of the font size.
const LEADING = 1.3;

// The parts of one slip from the top, each with the height it takes: what
// both the page height and the drawing follow.
function slipLayout(writer, fields, roll) {
  const width = roll.widthMm - 2 * roll.marginMm;
  const parts = [];
  const block = (kind, text, look, w = width) => {
    const lines = writer.split(text, look, w);
    return { kind, text: lines, look, height: lines.length * look.pt * LEADING * PT_MM };
  };
  if (fields.header !== '') {
    const look = { font: 'helvetica', style: 'bold', pt: roll.headerPt, rgb: CODE_RGB };
    const header = block('header', fields.header, look);
    parts.push({ ...header, height: header.height + 2 });
  }
  parts.push({ kind: 'qr', height: roll.qrMm + 2 });
  const codeLook = { font: 'courier', style: 'bold', pt: roll.codePt, rgb: CODE_RGB };
  parts.push(block('code', fields.code, codeLook));
  if (fields.password !== '') {
    const look = { font: 'courier', style: 'bold', pt: roll.textPt + 1, rgb: CODE_RGB };
    parts.push(block('password', 'Password: ' + fields.password, look));
  }
  parts.push({ kind: 'gap', height: 1.5 });
  const valueLook = { font: 'helvetica', style: 'normal', pt: roll.textPt, rgb: CODE_RGB };
  for (const [label, value] of fields.rows) {
    parts.push({ ...block('row', value, valueLook, width * 0.62), label });
  }
  return parts;
}

function slipHeight(parts, roll) {
  return Math.ceil(parts.reduce((sum, p) => sum + p.height, 0) + 2 * roll.marginMm + 2);
}

// One slip a page, each page the roll's width and as tall as its slip.
// `context` is { priceMap, currency, header }; `qrImages` as above.
// `painter` renders text the standard fonts cannot show (pdf-text.js).
export function buildRollPdf(vouchers, context, qrImages = [], paper = 'roll58', painter = null) {
  const roll = rollOf(paper) ?? ROLLS.roll58;
  const scratch = pdfTextWriter(new jsPDF({ unit: 'mm', format: [roll.widthMm, 100] }), painter);
  const slips = vouchers.map((voucher) => {
    const parts = slipLayout(scratch, slipFields(voucher, context), roll);
    return { parts, height: slipHeight(parts, roll) };
  });
  // jsPDF turns a page to match its orientation, so a slip shorter than the
  // roll is wide is a landscape page.
  const turn = (height) => (height >= roll.widthMm ? 'portrait' : 'landscape');
  const first = slips[0]?.height ?? 100;
  const doc = new jsPDF({ orientation: turn(first), unit: 'mm', format: [roll.widthMm, first] });
  const writer = pdfTextWriter(doc, painter);
  const center = roll.widthMm / 2;
  const right = roll.widthMm - roll.marginMm;
  const labelLook = { font: 'helvetica', style: 'normal', pt: roll.textPt, rgb: VALUE_RGB };

  slips.forEach(({ parts, height }, i) => {
    if (i > 0) doc.addPage([roll.widthMm, height], turn(height));
    let y = roll.marginMm;
    for (const part of parts) {
      if (part.kind === 'header' || part.kind === 'code' || part.kind === 'password') {
        writer.text(part.text, center, y + part.look.pt * PT_MM, part.look, {
          align: 'center',
          lineHeightFactor: LEADING,
        });
      } else if (part.kind === 'qr') {
        placeQr(doc, qrImages[i], center - roll.qrMm / 2, y + 1, roll.qrMm);
      } else if (part.kind === 'row') {
        const baseline = y + roll.textPt * PT_MM;
        writer.text(part.label, roll.marginMm, baseline, labelLook);
        writer.text(part.text, right, baseline, part.look, {
          align: 'right',
          lineHeightFactor: LEADING,
        });
      }
      y += part.height;
    }
  });
  return doc;
}
