// Scripts page: the router's scripts (list, add, edit, delete, run), the
// expiry scheduler install, and a terminal on the router's console. Running a
// script types the console command into the terminal, so its output shows up
// there; the API's run endpoint is never used.
//
// Everything that comes from the router (names, sources, console output) is
// put into the page as text, never as markup.
import './scripts.css';
import { api } from '../api.js';
import { openTerminal } from '../sockets.js';
import { showError, showToast } from '../ui.js';
import { createHistory, runCommand, scriptNameFromFile, stripEscapes } from './scripts-terminal.js';

const AMBER = '#F59E0B';
const AMBER_DIM = '#D97706';

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = value;
    else if (key in node) node[key] = value;
    else node.setAttribute(key, value);
  }
  node.append(...children);
  return node;
}

function button(label, className) {
  return el('button', { type: 'button', class: className, text: label });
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
  const dot = el('span', { class: 'term-dot' });
  const status = el('span', { class: 'term-status', text: 'connecting...' });
  const clear = button('clear', 'term-clear');
  const header = el(
    'div',
    { class: 'term-header' },
    dot,
    el('span', { class: 'term-label', text: 'terminal' }),
    status,
    clear,
  );

  const output = el('div', { class: 'term-output', role: 'log' });

  const input = el('input', {
    type: 'text',
    class: 'term-input',
    placeholder: 'type a RouterOS command...',
    autocomplete: 'off',
    spellcheck: false,
    autocapitalize: 'off',
    autocorrect: 'off',
    'aria-label': 'RouterOS command',
  });
  const inputBar = el(
    'div',
    { class: 'term-input-bar' },
    el('span', { class: 'term-prompt', text: '›', 'aria-hidden': 'true' }),
    input,
  );

  const root = el('div', { class: 'term' }, header, output, inputBar);

  let socket = null;
  const history = createHistory();
  const isOpen = () => Boolean(socket && socket.ready);

  function write(text, color) {
    const clean = stripEscapes(text);
    if (clean === '') return;
    const run = el('span', { text: clean });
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

export function render(container) {
  const setupButton = button('Setup Scheduler', 'btn btn-outline');
  const uploadToggle = button('+ Upload', 'btn btn-primary');
  const header = el(
    'div',
    { class: 'scripts-header' },
    el('h1', { class: 'scripts-title', text: 'Scripts' }),
    el('div', { class: 'scripts-actions' }, setupButton, uploadToggle),
  );

  const list = el('div', { class: 'scripts-list' });

  // Upload panel.
  const nameInput = el('input', {
    type: 'text',
    class: 'field',
    id: 'script-upload-name',
    placeholder: 'my-script',
    autocomplete: 'off',
    spellcheck: false,
  });
  const sourceInput = el('textarea', {
    class: 'field field-source',
    id: 'script-upload-source',
    rows: 6,
    placeholder: ':log info message=hello',
    spellcheck: false,
  });
  const fileInput = el('input', { type: 'file', accept: '.rsc,.txt', hidden: true });
  const uploadButton = button('Upload', 'btn btn-primary');
  const fromFileButton = button('From file', 'btn btn-outline');
  const cancelButton = button('Cancel', 'btn btn-outline');
  const uploadPanel = el(
    'div',
    { class: 'card upload-panel', hidden: true },
    el('h2', { class: 'upload-title', text: 'Upload Script' }),
    el(
      'label',
      { class: 'upload-field' },
      el('span', { class: 'field-label', text: 'Script Name' }),
      nameInput,
    ),
    el(
      'label',
      { class: 'upload-field' },
      el('span', { class: 'field-label', text: 'Source (.rsc)' }),
      sourceInput,
    ),
    el('div', { class: 'upload-buttons' }, uploadButton, fromFileButton, cancelButton, fileInput),
  );

  const terminal = createTerminalPanel();

  const page = el(
    'div',
    { class: 'page scripts-page' },
    el('div', { class: 'scripts-column' }, header, list, uploadPanel, terminal.el),
  );
  container.replaceChildren(page);

  // The list. Only the newest load may draw, so a slow answer to an older
  // load cannot overwrite a newer one.
  let loadSeq = 0;
  async function loadList() {
    const seq = ++loadSeq;
    list.replaceChildren(el('p', { class: 'scripts-note', text: 'Loading...' }));
    let scripts;
    try {
      scripts = await api.scripts.list();
    } catch (err) {
      if (seq === loadSeq) {
        list.replaceChildren(el('p', { class: 'scripts-error', text: err.message }));
      }
      return;
    }
    if (seq !== loadSeq) return;
    if (!Array.isArray(scripts) || scripts.length === 0) {
      list.replaceChildren(
        el('p', { class: 'scripts-note', text: 'No scripts on router. Upload one!' }),
      );
      return;
    }
    list.replaceChildren(...scripts.map(scriptCard));
  }

  function scriptCard(script) {
    const name = String(script.name ?? '');
    const original = String(script.source ?? '');

    const runButton = button('Run', 'btn-small btn-run');
    const sourceButton = button('Source', 'btn-small btn-source');
    const deleteButton = button('Delete', 'btn-small btn-delete');
    const top = el(
      'div',
      { class: 'script-top' },
      el('span', { class: 'script-name', text: name }),
      runButton,
      sourceButton,
      deleteButton,
    );

    const editor = el('textarea', { class: 'script-source', rows: 6, spellcheck: false });
    editor.value = original;
    const saveButton = button('Save', 'btn-small btn-run btn-save');
    const sourcePanel = el(
      'div',
      { class: 'script-source-panel', hidden: true },
      editor,
      el('div', { class: 'script-save-row' }, saveButton),
    );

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

    return el('div', { class: 'card script-card' }, top, sourcePanel);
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

  // The terminal: one console session for this visit of the page.
  const socket = openTerminal({
    onConnect: () => terminal.setStatus('connected'),
    onDisconnect: () => terminal.setStatus('disconnected'),
    onOutput: (text) => terminal.write(text, AMBER),
    onError: (text) => terminal.write('error: ' + text + '\r\n', AMBER_DIM),
  });
  terminal.connect(socket);

  return () => socket.close();
}
