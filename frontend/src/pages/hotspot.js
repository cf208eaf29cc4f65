// The hotspot page: the wireless SSID, the one-call hotspot setup (or the
// current server's settings once there is one) and the hotspot administrator
// account. Everything the router sends is placed as text.
import './hotspot.css';
import { api } from '../api.js';
import { el, mountPage, pairRows } from '../dom.js';
import { showToast, showError } from '../ui.js';
import {
  adminBody,
  adminSavedMessage,
  interfaceOptions,
  serverRows,
  setupBody,
} from './hotspot-format.js';

const NO_SERVER_NOTICE =
  'No hotspot server found on this router — fill in the fields below to create one.';

// The admin's profile is chosen once the profile list has had a moment to
// arrive; both loads run side by side and neither waits for the other.
const ADMIN_PROFILE_DELAY_MS = 600;

const LAYOUT = `
  <section class="card">
    <h2 class="card-title card-title-accent">Wireless SSID</h2>
    <div class="hs-row">
      <input class="input" id="ssid-input" type="text" placeholder="Loading..."
        autocomplete="off" spellcheck="false">
      <button class="btn btn-flat btn-primary" id="ssid-save" type="button">Save</button>
    </div>
  </section>

  <section class="card" id="setup-card">
    <div class="page-header hs-card-header">
      <h2 class="card-title card-title-accent">Hotspot Setup</h2>
      <button class="btn btn-small btn-outline" id="toggle-setup-btn" type="button" hidden>Reconfigure</button>
    </div>
    <div class="hs-config" id="current-config" hidden>
      <div class="hs-config-body" id="current-config-body"></div>
    </div>
    <div id="setup-form-wrap">
      <form class="stack" id="setup-form" novalidate>
        <div class="field">
          <label class="label" for="hs-interface">Hotspot Interface
            <span class="hs-hint">— the local interface clients connect to</span></label>
          <select class="input" id="hs-interface">
            <option value="">Loading interfaces…</option>
          </select>
        </div>
        <div class="field">
          <label class="label" for="hs-local-addr">Local Address / Network</label>
          <input class="input" id="hs-local-addr" type="text" value="192.168.21.1/24"
            placeholder="192.168.21.1/24" autocomplete="off" spellcheck="false">
          <p class="hs-help">Gateway IP with subnet mask assigned to the hotspot interface</p>
        </div>
        <div class="field">
          <label class="hs-check">
            <input id="hs-masquerade" type="checkbox" checked>
            <span class="hs-check-label">Masquerade Network</span>
            <span class="hs-hint">— adds a srcnat masquerade firewall rule</span>
          </label>
        </div>
        <div class="field">
          <label class="label" for="hs-pool">Address Pool</label>
          <input class="input" id="hs-pool" type="text" value="192.168.21.10-192.168.21.100"
            placeholder="192.168.21.10-192.168.21.100" autocomplete="off" spellcheck="false">
          <p class="hs-help">DHCP range assigned to hotspot clients</p>
        </div>
        <div class="field">
          <span class="label">SSL Certificate</span>
          <div class="input hs-readonly">none</div>
        </div>
        <div class="field">
          <label class="label" for="hs-smtp">SMTP Server
            <span class="hs-hint">— optional</span></label>
          <input class="input" id="hs-smtp" type="text" placeholder="0.0.0.0 or leave blank"
            autocomplete="off" spellcheck="false">
        </div>
        <div class="field">
          <label class="label" for="hs-dns">DNS Servers</label>
          <input class="input" id="hs-dns" type="text" value="1.1.1.1,8.8.8.8"
            placeholder="1.1.1.1,8.8.8.8" autocomplete="off" spellcheck="false">
          <p class="hs-help">Comma-separated upstream DNS resolvers</p>
        </div>
        <div class="field">
          <label class="label" for="hs-dns-name">DNS Name
            <span class="hs-hint">— leave blank for IP-based login</span></label>
          <input class="input" id="hs-dns-name" type="text" placeholder="hotspot.example.net"
            autocomplete="off" spellcheck="false">
        </div>
        <button class="btn btn-flat btn-primary hs-wide" id="setup-submit-btn" type="submit">Apply Setup</button>
      </form>
    </div>
  </section>

  <section class="card">
    <div class="page-header hs-card-header">
      <h2 class="card-title card-title-accent">Hotspot Admin Account</h2>
      <span class="badge" id="admin-exists-badge" hidden>exists</span>
    </div>
    <form class="stack" id="admin-form" novalidate>
      <div class="hs-pair">
        <div class="field">
          <label class="label" for="admin-name">Username</label>
          <input class="input" id="admin-name" type="text" value="admin"
            autocomplete="off" spellcheck="false">
        </div>
        <div class="field">
          <label class="label" for="admin-password">Password</label>
          <div class="hs-password">
            <input class="input" id="admin-password" type="password" placeholder="••••••••"
              autocomplete="new-password">
            <button class="hs-show" id="toggle-pw-btn" type="button">show</button>
          </div>
        </div>
      </div>
      <div class="field">
        <label class="label" for="admin-profile">Profile</label>
        <select class="input" id="admin-profile">
          <option value="default">default</option>
        </select>
      </div>
      <button class="btn btn-flat btn-primary hs-wide" id="admin-submit-btn" type="submit">Create / Update Admin Account</button>
    </form>
  </section>`;

export function render(container) {
  const page = mountPage(container, 'page hotspot-page', LAYOUT);

  const $ = (id) => page.querySelector('#' + id);
  const view = {
    ssidInput: $('ssid-input'),
    ssidSave: $('ssid-save'),
    toggleSetup: $('toggle-setup-btn'),
    config: $('current-config'),
    configBody: $('current-config-body'),
    formWrap: $('setup-form-wrap'),
    setupForm: $('setup-form'),
    iface: $('hs-interface'),
    localAddr: $('hs-local-addr'),
    masquerade: $('hs-masquerade'),
    pool: $('hs-pool'),
    smtp: $('hs-smtp'),
    dns: $('hs-dns'),
    dnsName: $('hs-dns-name'),
    setupSubmit: $('setup-submit-btn'),
    adminBadge: $('admin-exists-badge'),
    adminForm: $('admin-form'),
    adminName: $('admin-name'),
    adminPassword: $('admin-password'),
    togglePw: $('toggle-pw-btn'),
    adminProfile: $('admin-profile'),
    adminSubmit: $('admin-submit-btn'),
  };

  loadInterfaces(view);
  loadCurrentConfig(view);
  loadAdmin(view);
  loadProfiles(view);

  view.togglePw.addEventListener('click', () => {
    const hidden = view.adminPassword.type === 'password';
    view.adminPassword.type = hidden ? 'text' : 'password';
    view.togglePw.textContent = hidden ? 'hide' : 'show';
  });

  view.ssidSave.addEventListener('click', async () => {
    const ssid = view.ssidInput.value.trim();
    if (ssid === '') return;
    try {
      await api.hotspot.setSsid(ssid);
      showToast('SSID updated');
    } catch (err) {
      showError(err.message);
    }
  });

  view.toggleSetup.addEventListener('click', () => {
    if (view.formWrap.hidden) {
      showSetupForm(view, true);
    } else {
      showPanel(view);
    }
  });

  view.setupForm.addEventListener('submit', async (event) => {
    event.preventDefault();
    view.setupSubmit.textContent = 'Applying…';
    view.setupSubmit.disabled = true;
    const body = setupBody({
      interface: view.iface.value,
      localAddress: view.localAddr.value,
      masquerade: view.masquerade.checked,
      addressPool: view.pool.value,
      smtpServer: view.smtp.value,
      dnsServers: view.dns.value,
      dnsName: view.dnsName.value,
    });
    try {
      await api.hotspot.setup(body);
      showToast('Hotspot setup applied successfully');
      loadCurrentConfig(view);
    } catch (err) {
      showError(err.message);
    } finally {
      view.setupSubmit.textContent = 'Apply Setup';
      view.setupSubmit.disabled = false;
    }
  });

  view.adminForm.addEventListener('submit', async (event) => {
    event.preventDefault();
    const body = adminBody({
      name: view.adminName.value,
      password: view.adminPassword.value,
      profile: view.adminProfile.value,
    });
    if (body.password === '') {
      showError('Password is required');
      return;
    }
    view.adminSubmit.textContent = 'Saving…';
    view.adminSubmit.disabled = true;
    try {
      const result = await api.hotspot.createAdmin(body);
      showToast(adminSavedMessage(result?.name));
      view.adminPassword.value = '';
      view.adminBadge.hidden = false;
    } catch (err) {
      showError(err.message);
    } finally {
      view.adminSubmit.textContent = 'Create / Update Admin Account';
      view.adminSubmit.disabled = false;
    }
  });
}

function setOptions(select, options) {
  select.replaceChildren(
    ...options.map(({ value, label }) => {
      const option = el('option', null, label);
      option.value = value;
      return option;
    }),
  );
  select.selectedIndex = 0;
}

async function loadInterfaces(view) {
  try {
    setOptions(view.iface, interfaceOptions(await api.interfaces.list()));
  } catch {
    setOptions(view.iface, [{ value: '', label: 'Could not load interfaces' }]);
  }
}

// Reads the SSID and the hotspot server together; either may fail without
// disturbing the other, and a failure leaves its part as it was.
async function loadCurrentConfig(view) {
  const [ssid, server] = await Promise.allSettled([
    api.hotspot.getSsid(),
    api.hotspot.getServer(),
  ]);

  if (ssid.status === 'fulfilled') {
    view.ssidInput.value = ssid.value?.ssid ?? '';
  }

  if (server.status !== 'fulfilled') return;
  const rows = serverRows(server.value);
  if (rows.length > 0) {
    fillPanel(view.configBody, rows);
    showPanel(view);
  } else {
    addNoServerNotice(view.setupForm);
    showSetupForm(view, false);
  }
}

function fillPanel(body, rows) {
  body.replaceChildren(
    ...pairRows(rows, { row: 'hs-config-row', key: 'hs-config-key', value: 'hs-config-value' }),
  );
}

function addNoServerNotice(form) {
  if (form.querySelector('.hs-notice')) return;
  form.prepend(el('div', 'input hs-notice', NO_SERVER_NOTICE));
}

// Panel shown: the form is tucked away behind "Reconfigure".
function showPanel(view) {
  view.formWrap.hidden = true;
  view.config.hidden = false;
  view.toggleSetup.textContent = 'Reconfigure';
  view.toggleSetup.hidden = false;
}

// Form shown: either because the operator asked to reconfigure an existing
// server (the button then offers "Cancel"), or because there is no server.
function showSetupForm(view, reconfiguring) {
  view.formWrap.hidden = false;
  view.config.hidden = true;
  if (reconfiguring) {
    view.toggleSetup.textContent = 'Cancel';
  } else {
    view.toggleSetup.textContent = 'Reconfigure';
    view.toggleSetup.hidden = true;
  }
}

async function loadAdmin(view) {
  let admin;
  try {
    admin = await api.hotspot.getAdmin('admin');
  } catch {
    return;
  }
  if (admin?.exists !== true) return;
  view.adminBadge.hidden = false;
  view.adminName.value = admin.name || 'admin';
  const profile = admin.profile ?? '';
  if (profile !== '') {
    setTimeout(() => {
      const match = [...view.adminProfile.options].find((o) => o.value === profile);
      if (match) view.adminProfile.value = profile;
    }, ADMIN_PROFILE_DELAY_MS);
  }
}

async function loadProfiles(view) {
  let profiles;
  try {
    profiles = await api.profiles.list();
  } catch {
    return;
  }
  if (!Array.isArray(profiles) || profiles.length === 0) return;
  setOptions(
    view.adminProfile,
    profiles.map((p) => {
      const name = p?.name == null ? '' : String(p.name);
      return { value: name, label: name };
    }),
  );
}
