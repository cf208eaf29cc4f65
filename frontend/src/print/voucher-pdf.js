// Lays voucher cards out on A4 pages with jsPDF. Only the core writer is used
// (rectangles, PNG images, the standard Courier and Helvetica fonts), so none
// of its HTML or SVG add-ons is ever fetched.
import { jsPDF } from 'jspdf';
import {
  CARDS_PER_PAGE,
  PDF,
  cardFields,
  formatPdfExpiry,
  pdfCardBox,
  pdfCodeText,
} from './voucher-print-format.js';

const FRAME_RGB = [209, 213, 219];
const NO_QR_RGB = [200, 200, 200];
const CODE_RGB = [17, 17, 17];
const LABEL_RGB = [156, 163, 175];
const VALUE_RGB = [55, 65, 81];
const ACTIVE_RGB = [217, 119, 6];
const EXPIRED_RGB = [107, 114, 128];

// `qrImages[i]` is the PNG data URL for `vouchers[i]`, or null when it could
// not be rendered. Returns the document; the caller saves it.
export function buildVoucherPdf(vouchers, rateMap, qrImages = []) {
  const doc = new jsPDF({ orientation: 'portrait', unit: 'mm', format: 'a4' });

  vouchers.forEach((voucher, i) => {
    const box = pdfCardBox(i);
    if (i > 0 && i % CARDS_PER_PAGE === 0) doc.addPage();
    const fields = cardFields(voucher, rateMap);

    doc.setDrawColor(...FRAME_RGB);
    doc.setLineWidth(0.2);
    doc.roundedRect(box.x, box.y, PDF.cardWidth, PDF.cardHeight, PDF.radius, PDF.radius, 'S');

    const image = qrImages[i];
    let placed = false;
    if (image) {
      try {
        doc.addImage(image, 'PNG', box.qrX, box.qrY, PDF.qrSize, PDF.qrSize);
        placed = true;
      } catch {
        // An image the writer cannot read is drawn like a missing one.
      }
    }
    if (!placed) {
      doc.setDrawColor(...NO_QR_RGB);
      doc.rect(box.qrX, box.qrY, PDF.qrSize, PDF.qrSize, 'S');
    }

    doc.setFont('courier', 'bold');
    doc.setFontSize(6.5);
    doc.setTextColor(...CODE_RGB);
    doc.text(pdfCodeText(fields.code), box.textX, box.qrY + 4);

    const rows = [
      ['PROFILE', fields.profile, VALUE_RGB],
      ['SPEED', fields.speed, VALUE_RGB],
      ['DURATION', fields.duration, VALUE_RGB],
      ['EXPIRES', formatPdfExpiry(voucher?.expires_at), VALUE_RGB],
      ['STATUS', fields.status, fields.expired ? EXPIRED_RGB : ACTIVE_RGB],
    ];
    doc.setFont('helvetica', 'normal');
    rows.forEach(([label, value, rgb], r) => {
      const baseline = box.qrY + 9 + 4 * r;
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
