// The profiles page: lists the router's hotspot user profiles with their
// prices and creates, changes and deletes them (admins; a seller reads the
// list). The router keeps the profiles and corvane their prices; every change
// is followed by a fresh load of the list.
import './profiles.css';
import { isAdmin } from '../access.js';
import { api } from '../api.js';
import { box, button, el, mountPage } from '../dom.js';
import { createModal } from '../dialog.js';
import { NO_CURRENCY, currencyOf, parseMoney } from '../money.js';
import { currentOperator } from '../session.js';
import { showToast, showError } from '../ui.js';
import {
  createBody,
  deleteQuestion,
  editProfileForm,
  editTitle,
  newProfileForm,
  priceText,
  profileSummary,
  updateBody,
} from './profiles-format.js';

const LAYOUT = `
  <header class="page-header pf-header">
    <h1 class="page-title pf-title">Profiles</h1>
    <button class="btn btn-flat btn-primary" id="new-profile-btn" type="button">+ New Profile</button>
  </header>
  <div class="stack" id="profile-list">
    <p class="note">Loading...</p>
  </div>`;

export function render(container) {
  const page = mountPage(container, 'page profiles-page', LAYOUT);

  const list = page.querySelector('#profile-list');
  // The currency prices are shown and typed in, read with every list: an
  // admin may have changed it on the settings page meanwhile.
  const view = { list, editable: isAdmin(currentOperator()), currency: NO_CURRENCY };
  view.reload = () => loadList(view);

  view.reload();
  const create = page.querySelector('#new-profile-btn');
  create.hidden = !view.editable;
  create.addEventListener('click', () => openNewDialog(view));
}

async function loadList(view) {
  const { list } = view;
  if (!list.isConnected) return;
  let profiles;
  const currency = api.settings.getCurrency().catch(() => NO_CURRENCY);
  try {
    profiles = await api.profiles.list();
  } catch (err) {
    list.replaceChildren(el('p', 'note-error', err.message));
    return;
  }
  view.currency = currencyOf(await currency);
  if (!Array.isArray(profiles) || profiles.length === 0) {
    list.replaceChildren(el('p', 'note', 'No hotspot profiles found.'));
    return;
  }
  list.replaceChildren(...profiles.map((profile) => profileCard(profile, view)));
}

function profileCard(profile, view) {
  const name = profile?.name == null ? '' : String(profile.name);

  const title = box('div', 'pf-title-row', el('span', 'pf-name', name));
  const price = priceText(profile, view.currency);
  if (price) title.append(el('span', 'badge pf-price', price));
  const info = box('div', 'pf-info', title, el('div', 'pf-summary', profileSummary(profile)));

  const card = box('div', 'card pf-card', info);
  if (view.editable) {
    const edit = button('btn btn-small btn-outline pf-edit', 'Edit');
    edit.addEventListener('click', () => openEditDialog(profile, view));
    const del = button('btn btn-small btn-outline btn-danger pf-delete', 'Delete');
    del.addEventListener('click', () => deleteProfile(name, view.reload));
    card.append(box('div', 'pf-actions', edit, del));
  }
  card.dataset.name = name;
  return card;
}

async function deleteProfile(name, reload) {
  if (!window.confirm(deleteQuestion(name))) return;
  try {
    await api.profiles.delete(name);
    showToast('Profile deleted');
    reload();
  } catch (err) {
    showError(err.message);
  }
}

// A profile dialog: `send` makes the request from the dialog's fields, which
// it reads through value(id); a price that is no amount, or a refusal, keeps
// the dialog open with the reason in an error toast.
function openDialog({ title, content, confirmText, send, done }, view) {
  createModal({
    title,
    content,
    confirmText,
    onConfirm: async (body) => {
      try {
        await send((id) => body.querySelector('#' + id)?.value ?? '');
      } catch (err) {
        showError(err.message);
        return false;
      }
      showToast(done);
      view.reload();
      return true;
    },
  });
}

// The fields both dialogs share, the price in minor units of the currency
// the dialog was drawn with (null: none).
function sharedFields(value, currency) {
  const price = parseMoney(value('pf-price'), currency.decimals);
  if (price.error) throw new Error('Price: ' + price.error);
  return {
    rateLimit: value('pf-rate'),
    sessionTimeout: value('pf-timeout'),
    sharedUsers: value('pf-shared'),
    price: price.minor,
  };
}

function openNewDialog(view) {
  const { currency } = view;
  openDialog(
    {
      title: 'New Hotspot Profile',
      content: newProfileForm(currency),
      confirmText: 'Create',
      done: 'Profile created',
      send: (value) =>
        api.profiles.create(
          createBody({ name: value('pf-name'), ...sharedFields(value, currency) }),
        ),
    },
    view,
  );
}

function openEditDialog(profile, view) {
  const name = profile?.name == null ? '' : String(profile.name);
  const { currency } = view;
  openDialog(
    {
      title: editTitle(name),
      content: editProfileForm(profile, currency),
      confirmText: 'Save',
      done: 'Profile updated',
      send: (value) => api.profiles.update(name, updateBody(sharedFields(value, currency))),
    },
    view,
  );
}
