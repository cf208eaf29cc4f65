// The profiles page: lists the router's hotspot user profiles and creates,
// changes and deletes them (admins; a seller reads the list). The router is
// the only store; every change is followed by a fresh load of the list.
import './profiles.css';
import { isAdmin } from '../access.js';
import { api } from '../api.js';
import { box, button, el, mountPage } from '../dom.js';
import { createModal } from '../dialog.js';
import { currentOperator } from '../session.js';
import { showToast, showError } from '../ui.js';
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
  const editable = isAdmin(currentOperator());
  const reload = () => loadList(list, reload, editable);

  reload();
  const create = page.querySelector('#new-profile-btn');
  create.hidden = !editable;
  create.addEventListener('click', () => openNewDialog(reload));
}

async function loadList(list, reload, editable) {
  if (!list.isConnected) return;
  let profiles;
  try {
    profiles = await api.profiles.list();
  } catch (err) {
    list.replaceChildren(el('p', 'note-error', err.message));
    return;
  }
  if (!Array.isArray(profiles) || profiles.length === 0) {
    list.replaceChildren(el('p', 'note', 'No hotspot profiles found.'));
    return;
  }
  list.replaceChildren(...profiles.map((profile) => profileCard(profile, reload, editable)));
}

function profileCard(profile, reload, editable) {
  const name = profile?.name == null ? '' : String(profile.name);

  const info = box(
    'div',
    'pf-info',
    el('div', 'pf-name', name),
    el('div', 'pf-summary', profileSummary(profile)),
  );

  const card = box('div', 'card pf-card', info);
  if (editable) {
    const edit = button('btn btn-small btn-outline pf-edit', 'Edit');
    edit.addEventListener('click', () => openEditDialog(profile, reload));
    const del = button('btn btn-small btn-outline btn-danger pf-delete', 'Delete');
    del.addEventListener('click', () => deleteProfile(name, reload));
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
// it reads through value(id); a refusal keeps the dialog open with the
// router's text in an error toast.
function openDialog({ title, content, confirmText, send, done }, reload) {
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
      reload();
      return true;
    },
  });
}

// The fields both dialogs share.
const limitFields = (value) => ({
  rateLimit: value('pf-rate'),
  sessionTimeout: value('pf-timeout'),
  sharedUsers: value('pf-shared'),
});

function openNewDialog(reload) {
  openDialog(
    {
      title: 'New Hotspot Profile',
      content: newProfileForm(),
      confirmText: 'Create',
      done: 'Profile created',
      send: (value) =>
        api.profiles.create(createBody({ name: value('pf-name'), ...limitFields(value) })),
    },
    reload,
  );
}

function openEditDialog(profile, reload) {
  const name = profile?.name == null ? '' : String(profile.name);
  openDialog(
    {
      title: editTitle(name),
      content: editProfileForm(profile),
      confirmText: 'Save',
      done: 'Profile updated',
      send: (value) => api.profiles.update(name, updateBody(limitFields(value))),
    },
    reload,
  );
}
