// Scripts page: the router's scripts (list, add, edit, delete, run), the
// expiry scheduler install, and a terminal on the router's console. Running a
// script types the console command into the terminal, so its output shows up
// there; the API's run endpoint is never used.
//
// Everything that comes from the router (names, sources, console output) is
// put into the page as text, never as markup.
//
// A router whose SSH host key nobody confirmed yet answers the terminal with
// the key's fingerprint instead of a shell, before its password is sent: a
// dialog shows it, and an admin who compared it with the router's own trusts
// it, which opens a new terminal. A seller can only close the dialog.
import './scripts.css';
import { isAdmin } from '../access.js';
import { api } from '../api.js';
import { createModal } from '../dialog.js';
import { box, button, el } from '../dom.js';
import { newestOnly } from '../newest.js';
import { currentOperator } from '../session.js';
import { pageSite } from '../site-address.js';
import { openTerminal } from '../sockets.js';
import { trustQuestionContent } from '../trust-question.js';
import { showError, showToast } from '../ui.js';
import { createHistory, runCommand, scriptNameFromFile, stripEscapes } from './scripts-terminal.js';

const AMBER = '#F59E0B';
const AMBER_DIM = '#D97706';

// A one-line text input that the browser neither completes nor corrects.
function textInput(className, placeholder) {
  const node = el('input', className);
  node.type = 'text';
  node.placeholder = placeholder;
  node.autocomplete = 'off';
  node.spellcheck = false;
  return node;
}

// A six-line source editor, resizable vertically.
function sourceArea(className) {
  const node = el('textarea', className);
  node.rows = 6;
  node.spellcheck = false;
  return node;
}

// Runs `work` with the button disabled, so a double click cannot send the
// same request twice.
async function busy(btn, work) {
  if (btn.disabled) return;
  btn.disabled = true;
  try {
    await work();
  } finally {
    btn.disabled = false;
  }
}

// The terminal panel: one console session's output, input line and history.
export function createTerminalPanel() {
  const status = el('span', 'term-status', 'connecting...');
  const clear = button('term-clear', 'clear');
  const header = box(
    'div',
    'term-header',
    el('span', 'term-dot'),
    el('span', 'term-label', 'terminal'),
    status,
    clear,
  );

  const output = el('div', 'term-output');
  output.setAttribute('role', 'log');

  const input = textInput('term-input', 'type a RouterOS command...');
  input.setAttribute('autocapitalize', 'off');
  input.setAttribute('autocorrect', 'off');
  input.setAttribute('aria-label', 'RouterOS command');
  const prompt = el('span', 'term-prompt', '›');
  prompt.setAttribute('aria-hidden', 'true');
  const inputBar = box('div', 'term-input-bar', prompt, input);

  const root = box('div', 'term', header, output, inputBar);

  let socket = null;
  const history = createHistory();
  const isOpen = () => Boolean(socket && socket.ready);

  function write(text, color) {
    const clean = stripEscapes(text);
    if (clean === '') return;
    const run = el('span', null, clean);
    run.style.color = color || AMBER;
    output.append(run);
    output.scrollTop = output.scrollHeight;
  }

  function setStatus(text) {
    status.textContent = text;
    const connected = text === 'connected';
    root.classList.toggle('connected', connected);
    if (connected) input.focus({ preventScroll: true });
  }

  function connect(next) {
    socket = next;
  }

  function runScript(name) {
    if (!isOpen()) return;
    write('› ' + runCommand(name) + '\n', AMBER_DIM);
    socket.run(name);
  }

  clear.addEventListener('click', () => output.replaceChildren());

  input.addEventListener('keydown', (event) => {
    if (event.isComposing) return;
    if (event.key === 'Enter') {
      event.preventDefault();
      if (!isOpen()) return;
      const line = input.value;
      history.record(line);
      write('› ' + line + '\n', AMBER_DIM);
      socket.send(line + '\r\n');
      input.value = '';
    } else if (event.key === 'ArrowUp') {
      event.preventDefault();
      input.value = history.up();
    } else if (event.key === 'ArrowDown') {
      event.preventDefault();
      input.value = history.down();
    }
  });

  return { el: root, write, setStatus, connect, runScript };
}

// The host the terminal dials: the page's site's, or the current router's.
async function terminalHost() {
  const site = pageSite();
  const info = site === null ? await api.auth.status() : await api.sites.get(site);
  return typeof info?.host === 'string' ? info.host : '';
}

// The terminal always reaches the router's SSH server on this port.
const SSH_PORT = 22;

// Shows the SSH host key the router presented, as the connect page shows an
// untrusted TLS certificate. `confirmed` runs once an admin trusted it.
async function askAboutHostKey(fingerprint, confirmed) {
  let host = '';
  try {
    host = await terminalHost();
  } catch (err) {
    showError(err.message);
    return;
  }
  const admin = isAdmin(currentOperator());
  const message =
    "The router's SSH host key is not confirmed yet: confirm that its fingerprint " +
    'is the router\'s own to pin it for ' + host + ', before the terminal sends the router\'s password.';
  const advice = admin
    ? 'Compare the fingerprint with the router\'s own (ssh-keyscan ' + host +
      ' | ssh-keygen -lf - from a network you trust) before you trust it.'
    : 'Only an admin can trust this host key: ask one to open the terminal on this router.';
  const rows = [
    ['Router', host + ':' + SSH_PORT, 'term-hostkey-host'],
    ['Fingerprint (SHA-256)', fingerprint, 'term-hostkey-fingerprint'],
  ];
  const content = trustQuestionContent('term-hostkey', message, rows, advice);
  const modal = createModal({
    title: 'Router SSH Host Key',
    content,
    confirmText: admin ? 'Trust and Open Terminal' : 'Close',
    onConfirm: async () => {
      if (!admin) return true;
      try {
        await api.sshHostKeys.confirm({ host, port: SSH_PORT, fingerprint });
      } catch (err) {
        showError(err.message);
        return true;
      }
      showToast('SSH host key trusted');
      confirmed();
      return true;
    },
  });
  modal.el.classList.add('term-hostkey-dialog');
}

export function render(container) {
  const setupButton = button('btn btn-outline', 'Setup Scheduler');
  const uploadToggle = button('btn btn-primary', '+ Upload');
  const header = box(
    'div',
    'page-header scripts-header',
    el('h1', 'page-title', 'Scripts'),
    box('div', 'scripts-actions', setupButton, uploadToggle),
  );

  const list = el('div', 'stack scripts-list');

  // Upload panel.
  const nameInput = textInput('input scripts-input', 'my-script');
  nameInput.id = 'script-upload-name';
  const sourceInput = sourceArea('input scripts-input');
  sourceInput.id = 'script-upload-source';
  sourceInput.placeholder = ':log info message=hello';
  const fileInput = el('input');
  fileInput.type = 'file';
  fileInput.accept = '.rsc,.txt';
  fileInput.hidden = true;
  const uploadButton = button('btn btn-primary', 'Upload');
  const fromFileButton = button('btn btn-outline', 'From file');
  const cancelButton = button('btn btn-outline', 'Cancel');
  const uploadPanel = box(
    'div',
    'card stack upload-panel',
    el('h2', 'card-title card-title-accent', 'Upload Script'),
    box('label', 'field', el('span', 'label', 'Script Name'), nameInput),
    box('label', 'field', el('span', 'label', 'Source (.rsc)'), sourceInput),
    box('div', 'upload-buttons', uploadButton, fromFileButton, cancelButton, fileInput),
  );
  uploadPanel.hidden = true;

  const terminal = createTerminalPanel();

  const page = box(
    'div',
    'page scripts-page',
    box('div', 'scripts-column', header, list, uploadPanel, terminal.el),
  );
  container.replaceChildren(page);

  // The list. Only the newest load may draw.
  const loadList = newestOnly(
    () => {
      list.replaceChildren(el('p', 'note', 'Loading...'));
      return api.scripts.list();
    },
    drawScripts,
    (err) => list.replaceChildren(el('p', 'note-error', err.message)),
  );
  function drawScripts(scripts) {
    if (!Array.isArray(scripts) || scripts.length === 0) {
      list.replaceChildren(el('p', 'note', 'No scripts on router. Upload one!'));
      return;
    }
    list.replaceChildren(...scripts.map(scriptCard));
  }

  function scriptCard(script) {
    const name = String(script.name ?? '');
    const original = String(script.source ?? '');

    const runButton = button('btn btn-small btn-primary', 'Run');
    const sourceButton = button('btn btn-small btn-outline', 'Source');
    const deleteButton = button('btn btn-small btn-outline btn-danger', 'Delete');
    const top = box(
      'div',
      'script-top',
      el('span', 'script-name', name),
      runButton,
      sourceButton,
      deleteButton,
    );

    const editor = sourceArea('input scripts-input script-source');
    editor.value = original;
    const saveButton = button('btn btn-small btn-primary', 'Save');
    const saveRow = box('div', 'script-save-row', saveButton);
    const sourcePanel = box('div', 'script-source-panel', editor, saveRow);
    sourcePanel.hidden = true;

    runButton.addEventListener('click', () => terminal.runScript(name));
    sourceButton.addEventListener('click', () => {
      sourcePanel.hidden = !sourcePanel.hidden;
    });

    // The API cannot replace a script's source, so saving removes the script
    // and adds it again. If the add fails after the removal, the old source is
    // put back so the script is not lost; the edit stays in the text area.
    saveButton.addEventListener('click', () =>
      busy(saveButton, async () => {
        const edited = editor.value;
        try {
          await api.scripts.delete(name);
        } catch (err) {
          showError(err.message);
          return;
        }
        try {
          await api.scripts.upload({ name, source: edited });
        } catch (err) {
          try {
            await api.scripts.upload({ name, source: original });
          } catch {
            // The router is unreachable or refuses; the error below says why.
          }
          showError(err.message);
          return;
        }
        showToast('Script saved');
        loadList();
      }),
    );

    deleteButton.addEventListener('click', () =>
      busy(deleteButton, async () => {
        if (!window.confirm('Delete script "' + name + '"?')) return;
        try {
          await api.scripts.delete(name);
        } catch (err) {
          showError(err.message);
          return;
        }
        showToast('Script deleted');
        loadList();
      }),
    );

    return box('div', 'card script-card', top, sourcePanel);
  }

  // Header and upload panel.
  setupButton.addEventListener('click', () =>
    busy(setupButton, async () => {
      try {
        await api.scripts.setupScheduler();
        showToast('Expiry scheduler set up on router');
      } catch (err) {
        showError(err.message);
      }
    }),
  );

  uploadToggle.addEventListener('click', () => {
    uploadPanel.hidden = !uploadPanel.hidden;
  });
  cancelButton.addEventListener('click', () => {
    uploadPanel.hidden = true;
  });

  fromFileButton.addEventListener('click', () => fileInput.click());
  fileInput.addEventListener('change', async () => {
    const file = fileInput.files && fileInput.files[0];
    // Let the same file be picked again after an edit.
    fileInput.value = '';
    if (!file) return;
    let text;
    try {
      text = await file.text();
    } catch (err) {
      showError(err.message);
      return;
    }
    sourceInput.value = text;
    if (nameInput.value === '') nameInput.value = scriptNameFromFile(file.name);
  });

  uploadButton.addEventListener('click', () =>
    busy(uploadButton, async () => {
      const name = nameInput.value.trim();
      const source = sourceInput.value;
      if (name === '' || source === '') {
        showError('Name and source required');
        return;
      }
      try {
        await api.scripts.upload({ name, source });
      } catch (err) {
        showError(err.message);
        return;
      }
      showToast('Script uploaded');
      uploadPanel.hidden = true;
      nameInput.value = '';
      sourceInput.value = '';
      loadList();
    }),
  );

  loadList();

  // The terminal: one console session at a time for this visit of the page;
  // a confirmed host key starts the next one.
  let socket = null;
  let left = false;
  function startTerminal() {
    terminal.setStatus('connecting...');
    socket = openTerminal({
      onConnect: () => terminal.setStatus('connected'),
      onDisconnect: () => terminal.setStatus('disconnected'),
      onOutput: (text) => terminal.write(text, AMBER),
      onError: (text) => terminal.write('error: ' + text + '\r\n', AMBER_DIM),
      onHostKey: (fingerprint) =>
        askAboutHostKey(fingerprint, () => {
          if (!left) startTerminal();
        }),
    });
    terminal.connect(socket);
  }
  startTerminal();

  return () => {
    left = true;
    socket.close();
  };
}
