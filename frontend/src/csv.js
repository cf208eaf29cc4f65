// Cells of the CSV files the pages save (vouchers now, sales next), in one
// place so that every file gets the same protection.
//
// A spreadsheet runs a cell that begins with "=", "+", "-" or "@" as a
// formula, and so does one that begins with a tab or a carriage return once
// the spreadsheet trims it. Names in these files come from the router, where
// anyone with a login there can set them, so such a cell is written with a
// single quote in front: the spreadsheet shows the text as it is and runs
// nothing.
const FORMULA_START = /^[=+\-@\t\r]/;

// A cell is enclosed in double quotes when it would otherwise break the line
// apart (a comma, a quote or a line break), or when the caller always wants
// it enclosed; quotes inside are doubled.
export function csvCell(value, alwaysQuote = false) {
  let text = String(value ?? '');
  if (FORMULA_START.test(text)) text = "'" + text;
  if (alwaysQuote || /[",\r\n]/.test(text)) return '"' + text.replaceAll('"', '""') + '"';
  return text;
}
