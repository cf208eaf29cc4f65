// Pure pieces of the scripts page's terminal: cleaning the router console's
// output for display, the command history, and file-name handling. No DOM
// here, so the tests can import it directly.

// Removed in this order. Anything else the console sends (rarer sequences)
// is left alone: showing it beats silently eating text we don't understand.
const ESCAPE_PATTERNS = [
  /\x1b\[[0-9;]*[mGKHFJsu]/g, // colours, cursor moves, erases, save/restore
  /\x1b\][^\x07]*\x07/g, // operating-system commands (window title, ...)
  /\x1b[()][AB012]/g, // character-set selection
  /\x1b[=>]/g, // keypad mode
  /\x08/g, // backspace
];

export function stripEscapes(text) {
  let out = String(text ?? '');
  for (const pattern of ESCAPE_PATTERNS) out = out.replace(pattern, '');
  return out;
}

// The lines sent, newest first, and where ArrowUp/ArrowDown currently stand:
// -1 means the input shows no history line, 0 is the newest line.
export function createHistory() {
  const lines = [];
  let position = -1;
  return {
    record(line) {
      lines.unshift(line);
      position = -1;
    },
    up() {
      position = Math.min(position + 1, lines.length - 1);
      return position >= 0 ? lines[position] : '';
    },
    down() {
      position = Math.max(position - 1, -1);
      return position >= 0 ? lines[position] : '';
    },
    get position() {
      return position;
    },
    get length() {
      return lines.length;
    },
  };
}

// The script name suggested for an uploaded file: its name less a final
// ".rsc" or ".txt".
export function scriptNameFromFile(fileName) {
  return String(fileName ?? '').replace(/\.(rsc|txt)$/, '');
}

// The console line that runs a script, as echoed in the output.
export function runCommand(name) {
  return '/system script run name=' + name;
}
