import { describe, expect, test } from 'vitest';
import {
  createHistory,
  runCommand,
  scriptNameFromFile,
  stripEscapes,
} from '../src/pages/scripts-terminal.js';

const ESC = '\x1b';
const BEL = '\x07';

describe('stripEscapes', () => {
  test.each([
    ['colour codes', `${ESC}[1;32mok${ESC}[0m`, 'ok'],
    ['bare reset and cursor moves', `${ESC}[m${ESC}[2J${ESC}[10;1Hx${ESC}[K${ESC}[G`, 'x'],
    ['save/restore cursor', `${ESC}[sa${ESC}[ub`, 'ab'],
    ['window title', `${ESC}]0;admin@MikroTik${BEL}[admin@MikroTik] > `, '[admin@MikroTik] > '],
    ['charset selections', `${ESC}(B${ESC})0${ESC}(1line`, 'line'],
    ['keypad modes', `${ESC}=${ESC}>text`, 'text'],
    ['backspaces', 'abc\b\bd', 'abcd'],
    ['line breaks and blanks kept', 'a  b\r\n\tc\n', 'a  b\r\n\tc\n'],
    ['markup is just text', '<b>x</b>', '<b>x</b>'],
    // Sequences outside the known set are left for the operator to see.
    ['unknown final letter kept', `${ESC}[5A`, `${ESC}[5A`],
    ['private mode kept', `${ESC}[?25l`, `${ESC}[?25l`],
    ['unterminated title kept', `${ESC}]0;title`, `${ESC}]0;title`],
    ['charset needs a known set', `${ESC}(Z`, `${ESC}(Z`],
  ])('%s', (_, input, expected) => {
    expect(stripEscapes(input)).toBe(expected);
  });

  test('output made only of escapes and backspaces leaves nothing', () => {
    expect(stripEscapes(`${ESC}[0m${ESC}]2;t${BEL}${ESC}(B${ESC}=\b\b`)).toBe('');
  });

  test('a title ends at its first BEL, not the last', () => {
    expect(stripEscapes(`${ESC}]0;a${BEL}keep${ESC}]0;b${BEL}`)).toBe('keep');
  });

  test('backspaces go last: a sequence split by one is left in the text', () => {
    expect(stripEscapes(`${ESC}\b[0m`)).toBe(`${ESC}[0m`);
  });
});

describe('command history', () => {
  function typed(...lines) {
    const h = createHistory();
    for (const line of lines) h.record(line);
    return h;
  }

  test('up walks back to the oldest and stays there; down returns to an empty line', () => {
    const h = typed('a', 'b', 'c');
    expect([h.up(), h.up(), h.up(), h.up(), h.up()]).toEqual(['c', 'b', 'a', 'a', 'a']);
    expect([h.down(), h.down(), h.down(), h.down()]).toEqual(['b', 'c', '', '']);
    expect(h.position).toBe(-1);
  });

  test('an empty history shows an empty line both ways', () => {
    const h = createHistory();
    expect([h.up(), h.down(), h.up()]).toEqual(['', '', '']);
    expect(h.position).toBe(-1);
  });

  test('sending a line puts it first and resets the position', () => {
    const h = typed('a', 'b');
    h.up();
    h.up();
    h.record('c');
    expect(h.position).toBe(-1);
    expect(h.up()).toBe('c');
  });

  test('empty lines and repeats are recorded like any other line', () => {
    const h = typed('x', '', 'x');
    expect(h.length).toBe(3);
    expect([h.up(), h.up(), h.up()]).toEqual(['x', '', 'x']);
  });
});

describe('scriptNameFromFile', () => {
  test.each([
    ['cleanup.rsc', 'cleanup'],
    ['notes.txt', 'notes'],
    ['backup.rsc.txt', 'backup.rsc'],
    ['archive.tar', 'archive.tar'],
    ['rsc', 'rsc'],
    ['.rsc', ''],
    ['my.rsc.bak', 'my.rsc.bak'],
  ])('%s -> %s', (file, name) => {
    expect(scriptNameFromFile(file)).toBe(name);
  });
});

test('runCommand is the console line that runs a script by name', () => {
  expect(runCommand('voucher-expiry-cleanup')).toBe(
    '/system script run name=voucher-expiry-cleanup',
  );
});
