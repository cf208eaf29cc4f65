// The settings page: the password of a login user on the connected router,
// the program's version with the update notifier's preferences, and for
// admins the currency of prices and sales, the header line of printed
// vouchers, the operator accounts and the activity trail. Each role sees only
// its own tabs (a seller: the updates).
import './settings.css';
import { settingsTabsFor } from '../access.js';
import { api } from '../api.js';
import { mountPage } from '../dom.js';
import { currentOperator } from '../session.js';
import { showError, showToast } from '../ui.js';
import { updater } from '../updater.js';
import { INTERVAL_CHOICES } from '../updater-core.js';
import { activityPanel } from './settings-activity.js';
import { currencyPanel } from './settings-currency.js';
import { printPanel } from './settings-print.js';
import { operatorsPanel } from './settings-operators.js';
import { passwordBody, passwordProblem } from './settings-form.js';

// Without an operator known (which the router does not let happen) the page
// offers what it always has.
const DEFAULT_TABS = ['password', 'updates'];

const CHANGE_LABEL = 'Change Password';
const CHECK_LABEL = 'Check Now';

const intervalOptions = INTERVAL_CHOICES.map(
  (choice) => `<option value="${choice.hours}">${choice.text}</option>`,
).join('');

// Fixed markup only; the version and status are filled in as text.
const LAYOUT = `
  <div class="settings-column">
    <h1 class="page-title settings-title">Settings</h1>
    <div class="settings-tabs" role="tablist">
      <button class="settings-tab" id="settings-tab-password" type="button" role="tab"
        aria-controls="settings-panel-password" data-tab="password">Password</button>
      <button class="settings-tab" id="settings-tab-updates" type="button" role="tab"
        aria-controls="settings-panel-updates" data-tab="updates">Updates</button>
      <button class="settings-tab" id="settings-tab-currency" type="button" role="tab"
        aria-controls="settings-panel-currency" data-tab="currency">Currency</button>
      <button class="settings-tab" id="settings-tab-print" type="button" role="tab"
        aria-controls="settings-panel-print" data-tab="print">Printing</button>
      <button class="settings-tab" id="settings-tab-operators" type="button" role="tab"
        aria-controls="settings-panel-operators" data-tab="operators">Operators</button>
      <button class="settings-tab" id="settings-tab-activity" type="button" role="tab"
        aria-controls="settings-panel-activity" data-tab="activity">Activity</button>
    </div>

    <section class="settings-panel" id="settings-panel-password" role="tabpanel"
      aria-labelledby="settings-tab-password">
      <form class="card settings-card" id="settings-password-form" novalidate>
        <h2 class="card-title">Change Admin Password</h2>
        <div class="field">
          <label class="label" for="settings-username">Username</label>
          <input class="input settings-input" id="settings-username" type="text" value="admin"
            autocomplete="username" spellcheck="false">
        </div>
        <div class="field">
          <label class="label" for="settings-new-password">New Password</label>
          <input class="input settings-input" id="settings-new-password" type="password"
            autocomplete="new-password">
        </div>
        <div class="field">
          <label class="label" for="settings-confirm-password">Confirm Password</label>
          <input class="input settings-input" id="settings-confirm-password" type="password"
            autocomplete="new-password">
        </div>
        <button class="btn btn-large btn-flat btn-primary" id="settings-change-password" type="submit">${CHANGE_LABEL}</button>
      </form>
    </section>

    <section class="settings-panel" id="settings-panel-updates" role="tabpanel"
      aria-labelledby="settings-tab-updates" hidden>
      <div class="card settings-card">
        <h2 class="card-title">Application Version</h2>
        <div class="settings-version-row">
          <div>
            <div class="label">Installed Version</div>
            <div class="settings-version" id="settings-version">—</div>
          </div>
          <button class="settings-check" id="settings-check-now" type="button">
            <span aria-hidden="true">↑</span>
            <span class="settings-check-label" id="settings-check-label">${CHECK_LABEL}</span>
          </button>
        </div>
        <div class="settings-status" id="settings-status" role="status"></div>
      </div>
      <div class="card settings-card">
        <h2 class="card-title">Auto-Check Settings</h2>
        <div class="settings-auto-row">
          <div>
            <div class="settings-auto-title" id="settings-auto-title">Check for Updates Automatically</div>
            <div class="label">On launch and at the selected interval</div>
          </div>
          <button class="settings-switch" id="settings-auto" type="button" role="switch"
            aria-checked="false" aria-labelledby="settings-auto-title">
            <span class="settings-switch-knob"></span>
          </button>
        </div>
        <div class="field">
          <label class="label" for="settings-interval">Check Interval</label>
          <select class="input settings-input settings-select" id="settings-interval">${intervalOptions}</select>
        </div>
      </div>
    </section>

    <section class="settings-panel" id="settings-panel-currency" role="tabpanel"
      aria-labelledby="settings-tab-currency" hidden></section>

    <section class="settings-panel" id="settings-panel-print" role="tabpanel"
      aria-labelledby="settings-tab-print" hidden></section>

    <section class="settings-panel" id="settings-panel-operators" role="tabpanel"
      aria-labelledby="settings-tab-operators" hidden></section>

    <section class="settings-panel" id="settings-panel-activity" role="tabpanel"
      aria-labelledby="settings-tab-activity" hidden></section>
  </div>`;

// Tables need more room than forms: the column widens for them.
const WIDE_TABS = new Set(['operators', 'activity']);

function selectTab(page, name) {
  for (const tab of page.querySelectorAll('.settings-tab')) {
    const selected = tab.dataset.tab === name;
    tab.classList.toggle('selected', selected);
    tab.setAttribute('aria-selected', String(selected));
  }
  for (const panel of page.querySelectorAll('.settings-panel')) {
    panel.hidden = panel.id !== 'settings-panel-' + name;
  }
  page.querySelector('.settings-column').classList.toggle('settings-wide', WIDE_TABS.has(name));
}

function wirePassword(page) {
  const form = page.querySelector('#settings-password-form');
  const username = page.querySelector('#settings-username');
  const password = page.querySelector('#settings-new-password');
  const confirm = page.querySelector('#settings-confirm-password');
  const button = page.querySelector('#settings-change-password');

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (button.disabled) return;
    const problem = passwordProblem(username.value, password.value, confirm.value);
    if (problem) {
      showError(problem);
      return;
    }
    button.textContent = 'Saving...';
    button.disabled = true;
    try {
      await api.settings.changePassword(passwordBody(username.value, password.value));
      showToast('Password changed successfully');
      password.value = '';
      confirm.value = '';
    } catch (err) {
      showError(err?.message ?? String(err));
    } finally {
      button.textContent = CHANGE_LABEL;
      button.disabled = false;
    }
  });
}

function setSwitch(control, on) {
  control.setAttribute('aria-checked', String(on));
  control.classList.toggle('on', on);
}

function wireUpdates(page) {
  const version = page.querySelector('#settings-version');
  api.update.getVersion().then(
    (info) => {
      version.textContent = String(info?.version ?? '');
    },
    () => {
      version.textContent = 'Unknown';
    },
  );

  const auto = page.querySelector('#settings-auto');
  setSwitch(auto, updater.isAutoEnabled());
  auto.addEventListener('click', () => {
    const on = auto.getAttribute('aria-checked') !== 'true';
    setSwitch(auto, on);
    updater.setAuto(on);
  });

  const interval = page.querySelector('#settings-interval');
  interval.value = String(updater.getIntervalHours());
  interval.addEventListener('change', () => {
    const hours = Number(interval.value);
    if (Number.isFinite(hours) && hours > 0) updater.setIntervalHours(hours);
  });

  const check = page.querySelector('#settings-check-now');
  const checkLabel = page.querySelector('#settings-check-label');
  const status = page.querySelector('#settings-status');
  check.addEventListener('click', async () => {
    check.disabled = true;
    checkLabel.textContent = 'Checking…';
    try {
      await updater.checkNow(status);
    } finally {
      checkLabel.textContent = CHECK_LABEL;
      check.disabled = false;
    }
  });
}

export function render(container) {
  const page = mountPage(container, 'page settings-page', LAYOUT);
  const operator = currentOperator();
  const tabs = operator ? settingsTabsFor(operator.role) : DEFAULT_TABS;

  // Panels that read from the server when their tab is chosen.
  const shown = {};
  if (tabs.includes('currency')) {
    shown.currency = currencyPanel(page.querySelector('#settings-panel-currency')).show;
  }
  if (tabs.includes('print')) {
    shown.print = printPanel(page.querySelector('#settings-panel-print')).show;
  }
  if (tabs.includes('operators')) {
    shown.operators = operatorsPanel(page.querySelector('#settings-panel-operators')).show;
  }
  if (tabs.includes('activity')) {
    shown.activity = activityPanel(page.querySelector('#settings-panel-activity')).show;
  }

  const choose = (name) => {
    selectTab(page, name);
    shown[name]?.();
  };
  for (const tab of page.querySelectorAll('.settings-tab')) {
    if (!tabs.includes(tab.dataset.tab)) {
      tab.remove();
      page.querySelector('#settings-panel-' + tab.dataset.tab).remove();
      continue;
    }
    tab.addEventListener('click', () => choose(tab.dataset.tab));
  }
  // One tab needs no bar to choose it with.
  page.querySelector('.settings-tabs').hidden = tabs.length < 2;
  choose(tabs[0]);
  if (tabs.includes('password')) wirePassword(page);
  if (tabs.includes('updates')) wireUpdates(page);
}
