// The hotspot page: the wireless SSID, the one-call hotspot setup (or the
// current server's settings once there is one) and the hotspot administrator
// account. Everything the router sends is placed as text.
import './hotspot.css';
import { api } from '../api.js';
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
  <section class="hs-card">
    <h2 class="hs-card-title">Wireless SSID</h2>
    <div class="hs-row">
      <input class="hs-input" id="ssid-input" type="text" placeholder="Loading..."
        autocomplete="off" spellcheck="false">
      <button class="hs-primary" id="ssid-save" type="button">Save</button>
    </div>
  </section>

  <section class="hs-card" id="setup-card">
    <div class="hs-card-header">
      <h2 class="hs-card-title">Hotspot Setup</h2>
      <button class="hs-outline" id="toggle-setup-btn" type="button" hidden>Reconfigure</button>
    </div>
    <div class="hs-config" id="current-config" hidden>
      <div class="hs-config-body" id="current-config-body"></div>
    </div>
    <div id="setup-form-wrap">
      <form class="hs-form" id="setup-form" novalidate>
        <div class="hs-field">
          <label class="hs-label" for="hs-interface">Hotspot Interface
            <span class="hs-hint">— the local interface clients connect to</span></label>
          <select class="hs-input" id="hs-interface">
            <option value="">Loading interfaces…</option>
          </select>
        </div>
        <div class="hs-field">
          <label class="hs-label" for="hs-local-addr">Local Address / Network</label>
          <input class="hs-input" id="hs-local-addr" type="text" value="192.168.21.1/24"
            placeholder="192.168.21.1/24" autocomplete="off" spellcheck="false">
          <p class="hs-help">Gateway IP with subnet mask assigned to the hotspot interface</p>
        </div>
        <div class="hs-field">
          <label class="hs-check">
            <input id="hs-masquerade" type="checkbox" checked>
            <span class="hs-check-label">Masquerade Network</span>
            <span class="hs-hint">— adds a srcnat masquerade firewall rule</span>
          </label>
        </div>
        <div class="hs-field">
          <label class="hs-label" for="hs-pool">Address Pool</label>
          <input class="hs-input" id="hs-pool" type="text" value="192.168.21.10-192.168.21.100"
            placeholder="192.168.21.10-192.168.21.100" autocomplete="off" spellcheck="false">
          <p class="hs-help">DHCP range assigned to hotspot clients</p>
        </div>
        <div class="hs-field">
          <span class="hs-label">SSL Certificate</span>
          <div class="hs-readonly">none</div>
        </div>
        <div class="hs-field">
          <label class="hs-label" for="hs-smtp">SMTP Server
            <span class="hs-hint">— optional</span></label>
          <input class="hs-input" id="hs-smtp" type="text" placeholder="0.0.0.0 or leave blank"
            autocomplete="off" spellcheck="false">
        </div>
        <div class="hs-field">
          <label class="hs-label" for="hs-dns">DNS Servers</label>
          <input class="hs-input" id="hs-dns" type="text" value="1.1.1.1,8.8.8.8"
            placeholder="1.1.1.1,8.8.8.8" autocomplete="off" spellcheck="false">
          <p class="hs-help">Comma-separated upstream DNS resolvers</p>
        </div>
        <div class="hs-field">
          <label class="hs-label" for="hs-dns-name">DNS Name
            <span class="hs-hint">— leave blank for IP-based login</span></label>
          <input class="hs-input" id="hs-dns-name" type="text" placeholder="hotspot.example.net"
            autocomplete="off" spellcheck="false">
        </div>
        <button class="hs-primary hs-wide" id="setup-submit-btn" type="submit">Apply Setup</button>
      </form>
    </div>
  </section>

  <section class="hs-card">
    <div class="hs-card-header">
      <h2 class="hs-card-title">Hotspot Admin Account</h2>
      <span class="hs-badge" id="admin-exists-badge" hidden>exists</span>
    </div>
    <form class="hs-form" id="admin-form" novalidate>
      <div class="hs-pair">
        <div class="hs-field">
          <label class="hs-label" for="admin-name">Username</label>
          <input class="hs-input" id="admin-name" type="text" value="admin"
            autocomplete="off" spellcheck="false">
        </div>
        <div class="hs-field">
          <label class="hs-label" for="admin-password">Password</label>
          <div class="hs-password">
            <input class="hs-input" id="admin-password" type="password" placeholder="••••••••"
              autocomplete="new-password">
            <button class="hs-show" id="toggle-pw-btn" type="button">show</button>
          </div>
        </div>
      </div>
      <div class="hs-field">
        <label class="hs-label" for="admin-profile">Profile</label>
        <select class="hs-input" id="admin-profile">
          <option value="default">default</option>
        </select>
      </div>
      <button class="hs-primary hs-wide" id="admin-submit-btn" type="submit">Create / Update Admin Account</button>
    </form>
  </section>`;

export function render(container) {
  const page = document.createElement('div');
  page.className = 'page hotspot-page';
  page.innerHTML = LAYOUT;
  container.replaceChildren(page);

  const $ = (id) => page.querySelector('#' + id);
  const el = {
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

  loadInterfaces(el);
  loadCurrentConfig(el);
  loadAdmin(el);
  loadProfiles(el);

  el.togglePw.addEventListener('click', () => {
    const hidden = el.adminPassword.type === 'password';
    el.adminPassword.type = hidden ? 'text' : 'password';
    el.togglePw.textContent = hidden ? 'hide' : 'show';
  });

  el.ssidSave.addEventListener('click', async () => {
    const ssid = el.ssidInput.value.trim();
    if (ssid === '') return;
    try {
      await api.hotspot.setSsid(ssid);
      showToast('SSID updated');
    } catch (err) {
      showError(err.message);
    }
  });

  el.toggleSetup.addEventListener('click', () => {
    if (el.formWrap.hidden) {
      showSetupForm(el, true);
    } else {
      showPanel(el);
    }
  });

  el.setupForm.addEventListener('submit', async (event) => {
    event.preventDefault();
    el.setupSubmit.textContent = 'Applying…';
    el.setupSubmit.disabled = true;
    const body = setupBody({
      interface: el.iface.value,
      localAddress: el.localAddr.value,
      masquerade: el.masquerade.checked,
      addressPool: el.pool.value,
      smtpServer: el.smtp.value,
      dnsServers: el.dns.value,
      dnsName: el.dnsName.value,
    });
    try {
      await api.hotspot.setup(body);
      showToast('Hotspot setup applied successfully');
      loadCurrentConfig(el);
    } catch (err) {
      showError(err.message);
    } finally {
      el.setupSubmit.textContent = 'Apply Setup';
      el.setupSubmit.disabled = false;
    }
  });

  el.adminForm.addEventListener('submit', async (event) => {
    event.preventDefault();
    const body = adminBody({
      name: el.adminName.value,
      password: el.adminPassword.value,
      profile: el.adminProfile.value,
    });
    if (body.password === '') {
      showError('Password is required');
      return;
    }
    el.adminSubmit.textContent = 'Saving…';
    el.adminSubmit.disabled = true;
    try {
      const result = await api.hotspot.createAdmin(body);
      showToast(adminSavedMessage(result?.name));
      el.adminPassword.value = '';
      el.adminBadge.hidden = false;
    } catch (err) {
      showError(err.message);
    } finally {
      el.adminSubmit.textContent = 'Create / Update Admin Account';
      el.adminSubmit.disabled = false;
    }
  });
}

function setOptions(select, options) {
  select.replaceChildren(
    ...options.map(({ value, label }) => {
      const option = document.createElement('option');
      option.value = value;
      option.textContent = label;
      return option;
    }),
  );
  select.selectedIndex = 0;
}

async function loadInterfaces(el) {
  try {
    setOptions(el.iface, interfaceOptions(await api.interfaces.list()));
  } catch {
    setOptions(el.iface, [{ value: '', label: 'Could not load interfaces' }]);
  }
}

// Reads the SSID and the hotspot server together; either may fail without
// disturbing the other, and a failure leaves its part as it was.
async function loadCurrentConfig(el) {
  const [ssid, server] = await Promise.allSettled([
    api.hotspot.getSsid(),
    api.hotspot.getServer(),
  ]);

  if (ssid.status === 'fulfilled') {
    el.ssidInput.value = ssid.value?.ssid ?? '';
  }

  if (server.status !== 'fulfilled') return;
  const rows = serverRows(server.value);
  if (rows.length > 0) {
    fillPanel(el.configBody, rows);
    showPanel(el);
  } else {
    addNoServerNotice(el.setupForm);
    showSetupForm(el, false);
  }
}

function fillPanel(body, rows) {
  body.replaceChildren(
    ...rows.map(([name, value]) => {
      const row = document.createElement('div');
      row.className = 'hs-config-row';
      const key = document.createElement('span');
      key.className = 'hs-config-key';
      key.textContent = name;
      const val = document.createElement('span');
      val.className = 'hs-config-value';
      val.textContent = value;
      row.append(key, val);
      return row;
    }),
  );
}

function addNoServerNotice(form) {
  if (form.querySelector('.hs-notice')) return;
  const notice = document.createElement('div');
  notice.className = 'hs-notice';
  notice.textContent = NO_SERVER_NOTICE;
  form.prepend(notice);
}

// Panel shown: the form is tucked away behind "Reconfigure".
function showPanel(el) {
  el.formWrap.hidden = true;
  el.config.hidden = false;
  el.toggleSetup.textContent = 'Reconfigure';
  el.toggleSetup.hidden = false;
}

// Form shown: either because the operator asked to reconfigure an existing
// server (the button then offers "Cancel"), or because there is no server.
function showSetupForm(el, reconfiguring) {
  el.formWrap.hidden = false;
  el.config.hidden = true;
  if (reconfiguring) {
    el.toggleSetup.textContent = 'Cancel';
  } else {
    el.toggleSetup.textContent = 'Reconfigure';
    el.toggleSetup.hidden = true;
  }
}

async function loadAdmin(el) {
  let admin;
  try {
    admin = await api.hotspot.getAdmin('admin');
  } catch {
    return;
  }
  if (admin?.exists !== true) return;
  el.adminBadge.hidden = false;
  el.adminName.value = admin.name || 'admin';
  const profile = admin.profile ?? '';
  if (profile !== '') {
    setTimeout(() => {
      const match = [...el.adminProfile.options].find((o) => o.value === profile);
      if (match) el.adminProfile.value = profile;
    }, ADMIN_PROFILE_DELAY_MS);
  }
}

async function loadProfiles(el) {
  let profiles;
  try {
    profiles = await api.profiles.list();
  } catch {
    return;
  }
  if (!Array.isArray(profiles) || profiles.length === 0) return;
  setOptions(
    el.adminProfile,
    profiles.map((p) => {
      const name = p?.name == null ? '' : String(p.name);
      return { value: name, label: name };
    }),
  );
}
