// Settings → Operators (admins): the accounts that sign in to this server.
// Lists them and adds, resets the password of, changes the role of, binds to
// sites (sellers), disables, enables and deletes them. The server guards its
// own rules (the last admin stays); its refusals are shown as they come.
import { api } from '../api.js';
import { createModal } from '../dialog.js';
import { box, button, el } from '../dom.js';
import { newestOnly } from '../newest.js';
import { HOME, currentOperator, loadOperator, navigate } from '../session.js';
import { onPageSite } from '../site-address.js';
import { escapeHtml, showError, showToast } from '../ui.js';
import { bindingText, tickedSites } from './sites-format.js';
import {
  ROLE_NOTES,
  boundSites,
  deleteQuestion,
  disableQuestion,
  newOperatorBody,
  operatorRowView,
  roleQuestion,
  sitePickerMarkup,
} from './operators-format.js';
import { accountProblem, newPasswordProblem } from './sign-in-format.js';

const COLUMNS = ['Name', 'Role', 'Sites', 'Created', 'Status', ''];

// The values of the ticked boxes of the site picker in `body`.
const tickedIn = (body) =>
  [...body.querySelectorAll('#op-sites input:checked')].map((input) => input.value);

// The panel's fixed parts are drawn into `panel`; show() loads the list.
export function operatorsPanel(panel) {
  const add = button('btn btn-small btn-flat btn-primary operators-add', '+ Add Operator');
  const list = box('div', 'operators-list', el('p', 'note', 'Loading...'));
  panel.replaceChildren(
    box(
      'div',
      'card settings-card',
      box('div', 'page-header', el('h2', 'card-title', 'Operators'), add),
      el('p', 'label settings-lead', ROLE_NOTES.admin + ' ' + ROLE_NOTES.seller),
      list,
    ),
  );

  // The saved sites, for the binding column and the pickers; without them the
  // bindings show by id.
  let sites = [];
  const reload = newestOnly(
    () => Promise.all([api.operators.list(), api.sites.list().catch(() => sites)]),
    ([operators, listed]) => {
      sites = Array.isArray(listed) ? listed : [];
      draw(Array.isArray(operators) ? operators : []);
    },
    (err) => list.replaceChildren(el('p', 'note-error', err.message)),
  );

  function draw(operators) {
    if (operators.length === 0) {
      list.replaceChildren(el('p', 'note', 'No operators yet.'));
      return;
    }
    const me = currentOperator();
    const head = box('tr', null, ...COLUMNS.map((label) => el('th', null, label)));
    const rows = operators.map((op) =>
      row(operatorRowView(op, me), boundSites(op), bindingText(op, sites)),
    );
    const body = box('tbody', null, ...rows);
    const table = box('table', 'data-table operators-table', box('thead', null, head), body);
    list.replaceChildren(box('div', 'table-scroll', table));
  }

  // `bound`: the ids of the seller's sites; `binding`: how they read.
  function row(view, bound, binding) {
    const name = box('td', 'operators-name', el('span', null, view.name));
    if (view.you) name.append(el('span', 'badge badge-muted operators-you', 'you'));
    const role = box('td', null, el('span', 'badge operators-role', view.role));
    const status = box(
      'td',
      null,
      el('span', view.disabled ? 'badge badge-muted' : 'badge', view.status),
    );

    const password = button('btn btn-small btn-outline operators-password', 'Password');
    password.addEventListener('click', () => openPassword(view));
    const changeRole = button('btn btn-small btn-outline operators-change-role', view.roleLabel);
    changeRole.addEventListener('click', () =>
      confirmChange(view, {
        title: 'Change Role',
        question: roleQuestion(view.name, view.otherRole),
        confirmText: view.roleLabel,
        // An admin has every site: a seller's binding goes with the role.
        send: () =>
          api.operators.update(
            view.id,
            view.otherRole === 'admin' ? { role: 'admin', sites: [] } : { role: view.otherRole },
          ),
        done: view.name + ' is now ' + (view.otherRole === 'admin' ? 'an admin' : 'a seller'),
      }),
    );
    const toggle = button('btn btn-small btn-outline operators-toggle', view.toggleLabel);
    toggle.addEventListener('click', () => {
      const change = {
        send: () => api.operators.update(view.id, { disabled: !view.disabled }),
        done: view.name + (view.disabled ? ' enabled' : ' disabled'),
      };
      if (view.disabled) {
        apply(view, change);
      } else {
        confirmChange(view, {
          ...change,
          title: 'Disable Operator',
          question: disableQuestion(view.name),
          confirmText: 'Disable',
        });
      }
    });
    const remove = button('btn btn-small btn-outline btn-danger operators-delete', 'Delete');
    remove.addEventListener('click', () =>
      confirmChange(view, {
        title: 'Delete Operator',
        question: deleteQuestion(view.name),
        confirmText: 'Delete',
        send: () => api.operators.delete(view.id),
        done: 'Operator ' + view.name + ' deleted',
      }),
    );

    const actions = [password, changeRole, toggle, remove];
    if (view.role === 'seller') {
      const bind = button('btn btn-small btn-outline operators-sites-edit', 'Sites');
      bind.addEventListener('click', () => openSites(view, bound));
      actions.splice(1, 0, bind);
    }
    const tr = box(
      'tr',
      'operators-row',
      name,
      role,
      el('td', 'operators-binding', binding),
      el('td', 'settings-mono', view.created),
      status,
      box('td', 'operators-actions-cell', box('div', 'operators-actions', ...actions)),
    );
    tr.dataset.name = view.name;
    tr.dataset.id = String(view.id ?? '');
    return tr;
  }

  // Sends one change; true when the server took it.
  async function apply(view, { send, done }) {
    try {
      await send();
    } catch (err) {
      showError(err.message);
      return false;
    }
    showToast(done);
    if (view.you) {
      // The operator changed their own account: the shell learns the new role
      // (or that the session is over, which leads to the sign-in page).
      const who = await loadOperator();
      if (who && who.role !== view.role) {
        navigate(onPageSite(HOME));
        return true;
      }
    }
    reload();
    return true;
  }

  // A change that asks first. A refusal (such as removing the last admin)
  // closes the question and shows the server's reason.
  function confirmChange(view, change) {
    createModal({
      title: change.title,
      content: '<p class="settings-question">' + escapeHtml(change.question) + '</p>',
      confirmText: change.confirmText,
      onConfirm: async () => {
        await apply(view, change);
        return true;
      },
    }).el.classList.add('operators-dialog');
  }

  function openPassword(view) {
    const modal = createModal({
      title: 'Reset Password',
      content:
        '<div class="stack">' +
        '<p class="settings-question">New password for ' + escapeHtml(view.name) + '</p>' +
        passwordFields('op-reset') +
        '</div>',
      confirmText: 'Set Password',
      onConfirm: async (body) => {
        const value = (id) => body.querySelector('#' + id).value;
        const problem = newPasswordProblem(value('op-reset-password'), value('op-reset-confirm'));
        if (problem) {
          showError(problem);
          return false;
        }
        return apply(view, {
          send: () => api.operators.update(view.id, { password: value('op-reset-password') }),
          done: 'Password of ' + view.name + ' changed',
        });
      },
    });
    modal.el.classList.add('operators-dialog');
    modal.el.querySelector('#op-reset-password')?.focus();
  }

  function openSites(view, bound) {
    const modal = createModal({
      title: 'Sites of ' + view.name,
      content: '<div class="stack">' + sitePickerMarkup(sites, bound) + '</div>',
      confirmText: 'Save',
      onConfirm: (body) =>
        apply(view, {
          send: () => api.operators.update(view.id, { sites: tickedSites(tickedIn(body)) }),
          done: 'Sites of ' + view.name + ' saved',
        }),
    });
    modal.el.classList.add('operators-dialog');
  }

  function openAdd() {
    const modal = createModal({
      title: 'Add Operator',
      content:
        '<div class="stack">' +
        '<label class="field"><span class="label">Name</span>' +
        '<input class="input" id="op-new-name" type="text" autocomplete="off" ' +
        'autocapitalize="off" spellcheck="false"></label>' +
        passwordFields('op-new') +
        '<label class="field"><span class="label">Role</span>' +
        '<select class="input" id="op-new-role">' +
        '<option value="seller">seller</option><option value="admin">admin</option>' +
        '</select></label>' +
        sitePickerMarkup(sites, []) +
        '</div>',
      confirmText: 'Add',
      onConfirm: async (body) => {
        const value = (id) => body.querySelector('#' + id).value;
        const fields = {
          name: value('op-new-name'),
          password: value('op-new-password'),
          role: value('op-new-role'),
          sites: tickedIn(body),
        };
        const problem = accountProblem(fields.name, fields.password, value('op-new-confirm'));
        if (problem) {
          showError(problem);
          return false;
        }
        const request = newOperatorBody(fields);
        try {
          await api.operators.create(request);
        } catch (err) {
          showError(err.message);
          return false;
        }
        showToast('Operator ' + request.name + ' added');
        reload();
        return true;
      },
    });
    modal.el.classList.add('operators-dialog');
    // Sites bind sellers only: the picker goes while the role is admin.
    const role = modal.el.querySelector('#op-new-role');
    const picker = modal.el.querySelector('#op-sites');
    role?.addEventListener('change', () => {
      if (picker) picker.hidden = role.value !== 'seller';
    });
    modal.el.querySelector('#op-new-name')?.focus();
  }

  add.addEventListener('click', openAdd);

  return { show: reload };
}

function passwordFields(prefix) {
  return (
    '<label class="field"><span class="label">Password</span>' +
    `<input class="input" id="${prefix}-password" type="password" autocomplete="new-password">` +
    '</label>' +
    '<label class="field"><span class="label">Confirm Password</span>' +
    `<input class="input" id="${prefix}-confirm" type="password" autocomplete="new-password">` +
    '</label>'
  );
}
