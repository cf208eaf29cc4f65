// The profiles page: lists the router's hotspot user profiles and creates,
// changes and deletes them. The router is the only store; every change is
// followed by a fresh load of the list.
import './profiles.css';
import { api } from '../api.js';
import { createModal, showToast, showError } from '../ui.js';
import {
  createBody,
  deleteQuestion,
  editProfileForm,
  editTitle,
  newProfileForm,
  profileSummary,
  updateBody,
} from './profiles-format.js';

const LAYOUT = `
  <header class="pf-header">
    <h1 class="pf-title">Profiles</h1>
    <button class="pf-new" id="new-profile-btn" type="button">+ New Profile</button>
  </header>
  <div class="pf-list" id="profile-list">
    <p class="pf-muted">Loading...</p>
  </div>`;

export function render(container) {
  const page = document.createElement('div');
  page.className = 'page profiles-page';
  page.innerHTML = LAYOUT;
  container.replaceChildren(page);

  const list = page.querySelector('#profile-list');
  const reload = () => loadList(list, reload);

  reload();
  page.querySelector('#new-profile-btn').addEventListener('click', () => openNewDialog(reload));
}

async function loadList(list, reload) {
  if (!list.isConnected) return;
  let profiles;
  try {
    profiles = await api.profiles.list();
  } catch (err) {
    const message = document.createElement('p');
    message.className = 'pf-error';
    message.textContent = err.message;
    list.replaceChildren(message);
    return;
  }
  if (!Array.isArray(profiles) || profiles.length === 0) {
    const empty = document.createElement('p');
    empty.className = 'pf-muted';
    empty.textContent = 'No hotspot profiles found.';
    list.replaceChildren(empty);
    return;
  }
  list.replaceChildren(...profiles.map((profile) => profileCard(profile, reload)));
}

function profileCard(profile, reload) {
  const name = profile?.name == null ? '' : String(profile.name);

  const card = document.createElement('div');
  card.className = 'pf-card';
  card.dataset.name = name;

  const info = document.createElement('div');
  info.className = 'pf-info';
  const title = document.createElement('div');
  title.className = 'pf-name';
  title.textContent = name;
  const summary = document.createElement('div');
  summary.className = 'pf-summary';
  summary.textContent = profileSummary(profile);
  info.append(title, summary);

  const actions = document.createElement('div');
  actions.className = 'pf-actions';
  const edit = document.createElement('button');
  edit.type = 'button';
  edit.className = 'pf-btn pf-edit';
  edit.textContent = 'Edit';
  edit.addEventListener('click', () => openEditDialog(profile, reload));
  const del = document.createElement('button');
  del.type = 'button';
  del.className = 'pf-btn pf-delete';
  del.textContent = 'Delete';
  del.addEventListener('click', () => deleteProfile(name, reload));
  actions.append(edit, del);

  card.append(info, actions);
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

const valueOf = (body, id) => body.querySelector('#' + id)?.value ?? '';

function openNewDialog(reload) {
  createModal({
    title: 'New Hotspot Profile',
    content: newProfileForm(),
    confirmText: 'Create',
    onConfirm: async (body) => {
      try {
        await api.profiles.create(
          createBody({
            name: valueOf(body, 'pf-name'),
            rateLimit: valueOf(body, 'pf-rate'),
            sessionTimeout: valueOf(body, 'pf-timeout'),
            sharedUsers: valueOf(body, 'pf-shared'),
          }),
        );
      } catch (err) {
        showError(err.message);
        return false;
      }
      showToast('Profile created');
      reload();
      return true;
    },
  });
}

function openEditDialog(profile, reload) {
  const name = profile?.name == null ? '' : String(profile.name);
  createModal({
    title: editTitle(name),
    content: editProfileForm(profile),
    confirmText: 'Save',
    onConfirm: async (body) => {
      try {
        await api.profiles.update(
          name,
          updateBody({
            rateLimit: valueOf(body, 'pf-rate'),
            sessionTimeout: valueOf(body, 'pf-timeout'),
            sharedUsers: valueOf(body, 'pf-shared'),
          }),
        );
      } catch (err) {
        showError(err.message);
        return false;
      }
      showToast('Profile updated');
      reload();
      return true;
    },
  });
}
