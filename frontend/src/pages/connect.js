// The connect page: connects the server to one router, either with typed
// credentials or with a saved router profile, and keeps the saved list. A
// seller connects with the saved profiles only; typing credentials and
// keeping the list are for admins.
import './bare-page.css';
import './connect.css';
import { isAdmin, operatorBadge } from '../access.js';
import { api } from '../api.js';
import { box, button, el, mountPage } from '../dom.js';
import { HOME, currentOperator, navigate, signOut } from '../session.js';
import { showToast, showError } from '../ui.js';
import {
  connectBody,
  portForTls,
  profileAddress,
  profileBody,
  profileConnectBody,
} from './connect-form.js';

// Fixed markup only; everything that comes from the server is filled in
// afterwards as text.
const LAYOUT = `
  <div class="bare-column">
    <header class="bare-header">
      <div class="bare-glyph">◈</div>
      <h1 class="page-title bare-title">Tamberly Manager</h1>
    </header>
    <section class="field">
      <div class="label">Saved Profiles</div>
      <div class="connect-profile-list" id="connect-profile-list"></div>
    </section>
    <div class="connect-divider" id="connect-divider"><span>or connect manually</span></div>
    <form class="connect-form" id="connect-form" novalidate>
      <div class="field">
        <label class="label" for="connect-host">Router IP / Host</label>
        <input class="input connect-input" id="connect-host" name="host" type="text"
          value="192.168.88.1" placeholder="192.168.88.1" autocomplete="off" spellcheck="false">
      </div>
      <div class="connect-pair">
        <div class="field">
          <label class="label" for="connect-port">Port</label>
          <input class="input connect-input" id="connect-port" name="port" type="number" value="8728">
        </div>
        <div class="field">
          <label class="label" for="connect-username">Username</label>
          <input class="input connect-input" id="connect-username" name="username" type="text"
            value="admin" placeholder="admin" autocomplete="username" spellcheck="false">
        </div>
      </div>
      <div class="field">
        <label class="label" for="connect-password">Password</label>
        <input class="input connect-input" id="connect-password" name="password" type="password"
          placeholder="••••••" autocomplete="current-password">
      </div>
      <label class="connect-check">
        <input id="connect-tls" name="tls" type="checkbox">
        <span>Use TLS (port 8729)</span>
      </label>
      <div class="connect-actions">
        <button class="btn btn-large btn-flat btn-primary connect-submit" id="connect-submit" type="submit">Connect</button>
        <button class="btn btn-large btn-outline connect-save" id="connect-save" type="button">Save</button>
      </div>
    </form>
    <div class="connect-operator" id="connect-operator" hidden></div>
  </div>`;

export function render(container) {
  const page = mountPage(container, 'bare-page connect-page', LAYOUT);

  const list = page.querySelector('#connect-profile-list');
  const form = page.querySelector('#connect-form');
  const host = page.querySelector('#connect-host');
  const port = page.querySelector('#connect-port');
  const username = page.querySelector('#connect-username');
  const password = page.querySelector('#connect-password');
  const tls = page.querySelector('#connect-tls');
  const submit = page.querySelector('#connect-submit');
  const save = page.querySelector('#connect-save');
  const operator = currentOperator();
  const admin = isAdmin(operator);
  if (!admin) {
    page.querySelector('#connect-divider').hidden = true;
    form.hidden = true;
  }
  drawOperator(page.querySelector('#connect-operator'), operator);

  const fields = () => ({
    host: host.value,
    port: port.value,
    username: username.value,
    password: password.value,
    tls: tls.checked,
  });

  // Each drawing supersedes the ones before it, so an older answer that
  // arrives late cannot overwrite a newer list.
  let drawing = 0;
  async function drawList() {
    const mine = ++drawing;
    let profiles;
    try {
      profiles = await api.routerProfiles.list();
    } catch {
      if (mine === drawing) list.replaceChildren();
      return;
    }
    if (mine !== drawing) return;
    if (!Array.isArray(profiles) || profiles.length === 0) {
      const empty = el('div', 'connect-empty', 'No saved profiles');
      if (!admin) empty.textContent += '. Ask an admin to save the router as a profile.';
      list.replaceChildren(empty);
      return;
    }
    list.replaceChildren(...profiles.map(profileRow));
  }

  function profileRow(profile) {
    const name = el('div', 'connect-profile-name truncate', profile.name ?? '');
    name.title = profile.name ?? '';
    const address = el('div', 'connect-profile-address truncate', profileAddress(profile));
    const info = box('div', 'connect-profile-info', name, address);

    const use = button('btn btn-small btn-flat btn-primary connect-profile-connect', 'Connect');
    use.addEventListener('click', async () => {
      use.textContent = '...';
      use.disabled = true;
      try {
        await api.auth.connect(profileConnectBody(profile));
      } catch (err) {
        showError(err.message);
        use.textContent = 'Connect';
        use.disabled = false;
        return;
      }
      showToast('Connected');
      navigate(HOME);
    });

    const remove = button('connect-profile-delete', '✕');
    remove.setAttribute('aria-label', 'Delete profile');
    remove.addEventListener('click', async () => {
      if (!window.confirm('Delete this profile?')) return;
      try {
        await api.routerProfiles.delete(profile.id);
      } catch (err) {
        showError(err.message);
        return;
      }
      drawList();
    });

    return admin
      ? box('div', 'connect-profile', info, use, remove)
      : box('div', 'connect-profile', info, use);
  }

  tls.addEventListener('change', () => {
    port.value = portForTls(tls.checked);
  });

  let connecting = false;
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (connecting) return;
    connecting = true;
    submit.textContent = 'Connecting...';
    submit.disabled = true;
    try {
      await api.auth.connect(connectBody(fields()));
    } catch (err) {
      showError(err.message);
      submit.textContent = 'Connect';
      submit.disabled = false;
      connecting = false;
      return;
    }
    showToast('Connected successfully');
    navigate(HOME);
  });

  save.addEventListener('click', async () => {
    const body = profileBody(window.prompt('Profile name:'), fields());
    if (body === null) return;
    try {
      await api.routerProfiles.create(body);
    } catch (err) {
      showError(err.message);
      return;
    }
    showToast('Profile saved');
    drawList();
  });

  drawList();
}

// Who is signed in, with Sign out: the page has no bars to show it. The local
// admin has no session to end and sees nothing here.
function drawOperator(area, operator) {
  const badge = operatorBadge(operator);
  if (!badge || !badge.canSignOut) return;
  const out = button('connect-sign-out', 'Sign out');
  out.addEventListener('click', async () => {
    out.disabled = true;
    try {
      await signOut();
    } catch (err) {
      showError(err.message);
      out.disabled = false;
    }
  });
  area.replaceChildren(
    el('span', null, 'Signed in as '),
    el('span', 'connect-operator-name', badge.name),
    el('span', null, ' (' + badge.role + ')'),
    out,
  );
  area.hidden = false;
}
