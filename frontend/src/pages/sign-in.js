// The sign-in page: an operator's name and password, or, while the server has
// no operator at all, how to create the first admin. Drawn without the bars;
// nothing here needs anyone signed in.
import './bare-page.css';
import './sign-in.css';
import { api } from '../api.js';
import { box, el, mountPage } from '../dom.js';
import { goToStart, signedIn } from '../session.js';
import { signInErrorLines, signInProblem } from './sign-in-format.js';

const SIGN_IN_LABEL = 'Sign in';

// Fixed markup only; the server's messages and this page's address are filled
// in as text.
const LAYOUT = `
  <div class="bare-column">
    <header class="bare-header">
      <div class="bare-glyph">◈</div>
      <h1 class="page-title bare-title">Tamberly Manager</h1>
      <p class="signin-lead" data-el="lead">Sign in to run the hotspot</p>
    </header>

    <form class="card signin-card" id="signin-form" novalidate>
      <div class="field">
        <label class="label" for="signin-name">Name</label>
        <input class="input signin-input" id="signin-name" name="name" type="text"
          autocomplete="username" autocapitalize="off" spellcheck="false">
      </div>
      <div class="field">
        <label class="label" for="signin-password">Password</label>
        <input class="input signin-input" id="signin-password" name="password" type="password"
          autocomplete="current-password">
      </div>
      <div class="signin-error" id="signin-error" role="alert" hidden></div>
      <button class="btn btn-large btn-flat btn-primary signin-submit" id="signin-submit"
        type="submit">${SIGN_IN_LABEL}</button>
      <div class="signin-local" id="signin-local" hidden>
        This browser runs on the server's own machine, which already acts as the local admin.
        <a href="#/dashboard" id="signin-continue">Continue as local admin</a>
      </div>
    </form>

    <section class="card signin-card signin-setup" id="signin-setup" hidden>
      <h2 class="card-title card-title-accent">Create the first admin</h2>
      <p class="signin-text">No operator exists yet. Create the first admin account in one of
        these ways; after that, everyone signs in here.</p>
      <ol class="signin-steps">
        <li>
          <div class="signin-step-title">Open the setup address</div>
          <p class="signin-text">corvane printed it in its log when it started. It looks like</p>
          <code class="signin-code" id="signin-setup-address"></code>
          <p class="signin-text">It works for an hour; restarting corvane prints a new one. For
            the installed service, <code>journalctl -u corvane</code> shows that log.</p>
        </li>
        <li>
          <div class="signin-step-title">Or create it on the machine corvane runs on</div>
          <code class="signin-code">corvane -action add-operator -name NAME</code>
          <p class="signin-text">It asks for the new password, and works while corvane runs.
            For the installed service:</p>
          <code class="signin-code">sudo -u corvane corvane -action add-operator -name NAME -data-dir /var/lib/corvane/.tamberly</code>
        </li>
      </ol>
      <button class="btn btn-outline" id="signin-recheck" type="button">Check again</button>
    </section>
  </div>`;

export function render(container) {
  const page = mountPage(container, 'bare-page signin-page', LAYOUT);
  const $ = (id) => page.querySelector('#' + id);

  const form = $('signin-form');
  const name = $('signin-name');
  const password = $('signin-password');
  const error = $('signin-error');
  const submit = $('signin-submit');
  const setup = $('signin-setup');
  const lead = page.querySelector('[data-el="lead"]');

  $('signin-setup-address').textContent = location.origin + '/#/setup/…';

  function showError(lines) {
    error.replaceChildren(...lines.map((line) => el('div', 'signin-error-line', line)));
    error.hidden = false;
  }

  function showSetup(needed) {
    setup.hidden = !needed;
    form.hidden = needed;
    lead.textContent = needed ? 'Set up sign-in' : 'Sign in to run the hotspot';
    if (!needed) name.focus();
  }

  async function checkSetup() {
    try {
      const answer = await api.setup.status();
      showSetup(answer?.needed === true);
    } catch {
      // Without an answer the form is the better guess: the server says what
      // is wrong when it is sent.
      showSetup(false);
    }
  }

  // Someone already signed in (a second tab, a bookmark of this page) goes
  // straight on; the local admin may still sign in as a named operator.
  api.session.get().then(
    (who) => {
      if (!page.isConnected || !who) return;
      if (who.local === true) $('signin-local').hidden = false;
      else signedIn(who);
    },
    () => {},
  );
  $('signin-continue').addEventListener('click', (event) => {
    event.preventDefault();
    goToStart();
  });

  $('signin-recheck').addEventListener('click', checkSetup);

  let sending = false;
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (sending) return;
    const problem = signInProblem(name.value, password.value);
    if (problem) {
      showError([problem]);
      return;
    }
    sending = true;
    submit.disabled = true;
    submit.textContent = 'Signing in...';
    error.hidden = true;
    let who;
    try {
      who = await api.session.signIn(name.value.trim(), password.value);
    } catch (err) {
      showError(signInErrorLines(err));
      password.value = '';
      password.focus();
      return;
    } finally {
      sending = false;
      submit.disabled = false;
      submit.textContent = SIGN_IN_LABEL;
    }
    signedIn(who);
  });

  checkSetup();
}
