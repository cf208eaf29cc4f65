// The set-up page at the address the server prints when it starts with no
// operator (#/setup/<token>): creates the first admin, signs it in and goes
// to the dashboard. Drawn without the bars; nothing here needs anyone signed
// in.
import './bare-page.css';
import './sign-in.css';
import { api } from '../api.js';
import { setupToken } from '../access.js';
import { el, mountPage } from '../dom.js';
import { HOME, currentHash, signedIn } from '../session.js';
import { accountProblem } from './sign-in-format.js';

const CREATE_LABEL = 'Create admin';

const LAYOUT = `
  <div class="bare-column">
    <header class="bare-header">
      <div class="bare-glyph">◈</div>
      <h1 class="page-title bare-title">Tamberly Manager</h1>
      <p class="signin-lead">Create the first admin</p>
    </header>

    <form class="card signin-card" id="setup-form" novalidate>
      <p class="signin-text">This account runs everything, including the other operators'
        accounts. You sign in with it from now on.</p>
      <div class="field">
        <label class="label" for="setup-name">Name</label>
        <input class="input signin-input" id="setup-name" type="text" autocomplete="username"
          autocapitalize="off" spellcheck="false">
      </div>
      <div class="field">
        <label class="label" for="setup-password">Password</label>
        <input class="input signin-input" id="setup-password" type="password"
          autocomplete="new-password">
      </div>
      <div class="field">
        <label class="label" for="setup-confirm">Confirm Password</label>
        <input class="input signin-input" id="setup-confirm" type="password"
          autocomplete="new-password">
      </div>
      <div class="signin-error" id="setup-error" role="alert" hidden></div>
      <button class="btn btn-large btn-flat btn-primary signin-submit" id="setup-submit"
        type="submit">${CREATE_LABEL}</button>
    </form>

    <section class="card signin-card" id="setup-done" hidden>
      <h2 class="card-title card-title-accent">Sign-in is set up</h2>
      <p class="signin-text">An operator already exists, so this address is no longer needed.</p>
      <a class="btn btn-large btn-primary signin-link" href="#/sign-in">Go to sign in</a>
    </section>
  </div>`;

export function render(container) {
  const page = mountPage(container, 'bare-page signin-page setup-page', LAYOUT);
  const $ = (id) => page.querySelector('#' + id);

  const form = $('setup-form');
  const name = $('setup-name');
  const password = $('setup-password');
  const confirm = $('setup-confirm');
  const error = $('setup-error');
  const submit = $('setup-submit');
  const token = setupToken(currentHash());

  function showDone() {
    form.hidden = true;
    $('setup-done').hidden = false;
  }

  function showError(lines) {
    error.replaceChildren(...lines.map((line) => el('div', 'signin-error-line', line)));
    error.hidden = false;
  }

  api.setup.status().then(
    (answer) => {
      if (page.isConnected && answer?.needed === false) showDone();
    },
    () => {},
  );
  name.focus();

  let sending = false;
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (sending) return;
    const problem = accountProblem(name.value, password.value, confirm.value);
    if (problem) {
      showError([problem]);
      return;
    }
    sending = true;
    submit.disabled = true;
    submit.textContent = 'Creating...';
    error.hidden = true;
    let who;
    try {
      who = await api.setup.create({ token, name: name.value.trim(), password: password.value });
    } catch (err) {
      if (err?.status === 409) {
        showDone();
      } else if (err?.status === 403) {
        showError([
          err.message,
          'A setup address works for an hour after corvane starts, and restarting it prints a ' +
            'new one. Or create the admin on its machine with corvane -action add-operator.',
        ]);
      } else {
        showError([err?.message ?? String(err)]);
      }
      return;
    } finally {
      sending = false;
      submit.disabled = false;
      submit.textContent = CREATE_LABEL;
    }
    signedIn(who, HOME);
  });
}
