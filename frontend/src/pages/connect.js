// The connect page: connects the server to one router, either with typed
// credentials or with a saved router profile, and keeps the saved list. A
// seller connects with the saved profiles only; typing credentials and
// keeping the list are for admins. A router whose TLS certificate nobody
// vouches for (or whose pinned certificate changed) is asked about in a
// dialog that shows the certificate; only an admin may trust it.
import './bare-page.css';
import './connect.css';
import { isAdmin, operatorBadge } from '../access.js';
import { api } from '../api.js';
import { createModal } from '../dialog.js';
import { box, button, el, mountPage } from '../dom.js';
import { newestOnly } from '../newest.js';
import { HOME, currentOperator, navigate, signOut } from '../session.js';
import { siteHash } from '../site-address.js';
import { trustQuestionContent } from '../trust-question.js';
import { showToast, showError } from '../ui.js';
import {
  certificateQuestion,
  confirmingBody,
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

  // Each drawing supersedes the ones before it.
  const drawList = newestOnly(
    () => api.routerProfiles.list(),
    drawProfiles,
    () => list.replaceChildren(),
  );
  function drawProfiles(profiles) {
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
      const connected = await connectWith(profileConnectBody(profile), 'Connected');
      if (!connected) {
        use.textContent = 'Connect';
        use.disabled = false;
      }
    });

    const parts = [info];
    if (profile.tls_pinned === true) {
      // Drawn by its style: the glyph fonts of a small box have no lock.
      const lock = el('span', 'connect-profile-lock');
      lock.title = 'TLS certificate pinned';
      lock.setAttribute('role', 'img');
      lock.setAttribute('aria-label', 'TLS certificate pinned');
      parts.push(lock);
    }
    parts.push(use);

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

    if (admin) parts.push(remove);
    return box('div', 'connect-profile', ...parts);
  }

  // The dashboard to open once connected with `body`: a saved profile's is
  // its site's, so the tab keeps to that site (see site-address.js).
  const startOf = (body) => siteHash(body.profile_id ?? null, HOME);

  // Connects with `body`. A question about the router's certificate opens
  // the certificate dialog instead of an error. True once connected, after
  // `done` is shown and the dashboard opened.
  async function connectWith(body, done) {
    try {
      await api.auth.connect(body);
    } catch (err) {
      const question = certificateQuestion(err);
      if (question) askAboutCertificate(body, question, done);
      else showError(err.message);
      return false;
    }
    showToast(done);
    navigate(startOf(body));
    return true;
  }

  // Shows the certificate the router presented. An admin who compared it
  // with the router's own connects again confirming it, which pins it; a
  // seller can only close the dialog.
  function askAboutCertificate(body, question, done) {
    const rows = [
      ['Fingerprint (SHA-256)', question.fingerprint, 'connect-cert-fingerprint'],
      ['Subject', question.subject, 'connect-cert-subject'],
      ['Valid until', question.notAfter, 'connect-cert-not-after'],
    ];
    const advice = admin
      ? 'Compare the fingerprint with the router\'s own (/certificate print detail on its console) before you trust it.'
      : 'Only an admin can trust this certificate: ask one to connect to this router.';
    const content = trustQuestionContent('connect-cert', question.message, rows, advice);
    const modal = createModal({
      title: 'Router Certificate',
      content,
      confirmText: admin ? 'Trust and Connect' : 'Close',
      onConfirm: async () => {
        if (!admin) return true;
        try {
          await api.auth.connect(confirmingBody(body, question.fingerprint));
        } catch (err) {
          showError(err.message);
          return true;
        }
        showToast(done);
        navigate(startOf(body));
        return true;
      },
    });
    modal.el.classList.add('connect-cert-dialog');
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
    const connected = await connectWith(connectBody(fields()), 'Connected successfully');
    if (!connected) {
      submit.textContent = 'Connect';
      submit.disabled = false;
      connecting = false;
    }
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
