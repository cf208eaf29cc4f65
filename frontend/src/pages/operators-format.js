// Pure helpers of the operator accounts (Settings → Operators): what a row
// shows and offers, and the request bodies of its dialogs.
import { ADMIN, SELLER } from '../access.js';
import { formatInstant } from './activity-format.js';

export const ROLE_NOTES = {
  [ADMIN]: 'Admins run everything, operator accounts included.',
  [SELLER]: 'Sellers connect to saved routers, generate and print vouchers.',
};

// One table row's texts and the actions it offers. `me` is the operator
// signed in, to mark their own row.
export function operatorRowView(operator, me, timeZone) {
  const name = String(operator?.name ?? '');
  const role = operator?.role === ADMIN ? ADMIN : SELLER;
  const disabled = operator?.disabled === true;
  return {
    id: operator?.id,
    name,
    role,
    created: formatInstant(operator?.created, timeZone),
    disabled,
    status: disabled ? 'disabled' : 'active',
    you: Boolean(me) && me.local !== true && me.name === name,
    otherRole: role === ADMIN ? SELLER : ADMIN,
    roleLabel: role === ADMIN ? 'Make seller' : 'Make admin',
    toggleLabel: disabled ? 'Enable' : 'Disable',
  };
}

// A new operator's request: the name without surrounding blanks, the password
// as typed, one of the two roles.
export function newOperatorBody({ name, password, role }) {
  return {
    name: String(name ?? '').trim(),
    password: String(password ?? ''),
    role: role === ADMIN ? ADMIN : SELLER,
  };
}

export const roleQuestion = (name, role) => `Change the role of ${name} to ${role}?`;
export const disableQuestion = (name) =>
  `Disable ${name}? They can no longer sign in until enabled again.`;
export const deleteQuestion = (name) =>
  `Delete the operator ${name}? Their account is removed; the activity trail keeps their entries.`;
