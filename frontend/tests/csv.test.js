import { expect, test } from 'vitest';
import { csvCell } from '../src/csv.js';

test.each([
  // What a spreadsheet would run gets a quote in front, and CSV quoting on top
  // where the text needs it.
  ['=1+2', "'=1+2"],
  ['+41 22 123', "'+41 22 123"],
  ['-5', "'-5"],
  ['@SUM(A1:A9)', "'@SUM(A1:A9)"],
  ['=HYPERLINK("http://x","y")', '"\'=HYPERLINK(""http://x"",""y"")"'],
  ['=A1,B1', '"\'=A1,B1"'],
  ['\tx', "'\tx"],
  ['\r=1', '"\'\r=1"'],
  // Anything else as before: enclosed only when it would break the line.
  ['plain', 'plain'],
  ['a=1', 'a=1'],
  ['x-1', 'x-1'],
  ['—', '—'],
  ['', ''],
  ['a,b', '"a,b"'],
  ['say "hi"', '"say ""hi"""'],
  ['two\nlines', '"two\nlines"'],
  [null, ''],
  [undefined, ''],
  [-3, "'-3"],
])('%j is written as %s', (value, cell) => {
  expect(csvCell(value)).toBe(cell);
});

test('a cell always enclosed keeps the formula guard inside the quotes', () => {
  expect(csvCell('1/2/2025', true)).toBe('"1/2/2025"');
  expect(csvCell('=now()', true)).toBe('"\'=now()"');
});
