// Pure pieces of the receipt slips printed on 58 mm and 80 mm rolls: one
// voucher a slip, its height following its content. Shared by the print
// preview and the PDF, and free of the DOM so they can be tested alone.
import { formatMoney } from '../money.js';
import { MISSING, limitRows, separatePassword, textOf } from './voucher-print-format.js';

// Geometry per roll in millimetres and points: the printable width of a roll
// printer is a little less than the paper's, hence the side margins.
export const ROLLS = {
  roll58: { widthMm: 58, marginMm: 3, qrMm: 32, headerPt: 10, codePt: 15, textPt: 8.5 },
  roll80: { widthMm: 80, marginMm: 4, qrMm: 44, headerPt: 12, codePt: 19, textPt: 10.5 },
};

export function rollOf(paper) {
  return Object.hasOwn(ROLLS, paper) ? ROLLS[paper] : null;
}

// The roll's sizes as the CSS custom properties the preview's slips are
// drawn with, so that the preview and the PDF follow the same numbers.
export function rollStyleProperties(paper) {
  const roll = rollOf(paper) ?? ROLLS.roll58;
  return {
    '--slip-width': `${roll.widthMm}mm`,
    '--slip-padding': `${roll.marginMm}mm`,
    '--slip-qr': `${roll.qrMm}mm`,
    '--slip-header-size': `${roll.headerPt}pt`,
    '--slip-code-size': `${roll.codePt}pt`,
    '--slip-text-size': `${roll.textPt}pt`,
  };
}

// What one slip shows besides its QR code: the header line the operator set,
// the code, the password when it is not the code, then profile, validity,
// limits and the profile's price (with the currency) where one is set.
// `context` is { priceMap, currency, header }.
export function slipFields(voucher, context = {}) {
  const profile = textOf(voucher?.profile);
  const rows = [['Profile', profile === '' ? MISSING : profile]];
  const validity = textOf(voucher?.validity);
  if (validity !== '') rows.push(['Valid for', validity]);
  rows.push(...limitRows(voucher));
  const price = context.priceMap?.get(profile);
  if (Number.isSafeInteger(price)) rows.push(['Price', formatMoney(price, context.currency)]);
  return {
    header: textOf(context.header).trim(),
    code: textOf(voucher?.name),
    password: separatePassword(voucher),
    rows,
  };
}

// A slip measured on screen at `px` CSS pixels (96 to the inch) as whole
// millimetres, with 2 mm to spare so that rounding never spills a line onto
// a second page.
export function slipHeightMm(px) {
  const mm = (Number(px) || 0) * (25.4 / 96);
  return Math.max(20, Math.ceil(mm) + 2);
}

// The printed pages of the slips: the roll's width, and for each height a
// slip has a named page of exactly that height, so that the printer feeds
// and cuts no more paper than the slip needs. `heightsMm` are the slips'
// heights as slipHeightMm gives them; a slip carries its height in its
// data-height attribute.
export function rollPageRules(paper, heightsMm) {
  const roll = rollOf(paper) ?? ROLLS.roll58;
  const heights = [...new Set(heightsMm.filter((h) => Number.isInteger(h) && h > 0))].sort(
    (a, b) => a - b,
  );
  const tallest = heights.length > 0 ? heights[heights.length - 1] : 100;
  const rules = [`@page { size: ${roll.widthMm}mm ${tallest}mm; margin: 0; }`];
  for (const h of heights) {
    rules.push(`@page slip-${h} { size: ${roll.widthMm}mm ${h}mm; margin: 0; }`);
    rules.push(`.pv-slip[data-height="${h}"] { page: slip-${h}; }`);
  }
  return `@media print { ${rules.join(' ')} }`;
}
