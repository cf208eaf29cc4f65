// Drawn in place of a page the operator's role may not open (a seller who
// types an admin page's address): says so, instead of a page whose every
// call the server would refuse.
import './sign-in.css';
import { operatorBadge } from '../access.js';
import { box, el } from '../dom.js';
import { HOME, currentOperator } from '../session.js';
import { onPageSite } from '../site-address.js';

export function render(container) {
  const badge = operatorBadge(currentOperator());
  const who = badge ? 'You are signed in as ' + badge.name + ' (' + badge.role + '). ' : '';
  const home = el('a', 'btn btn-primary unavailable-home', 'Go to Dashboard');
  home.href = onPageSite(HOME);
  const card = box(
    'div',
    'card unavailable-card',
    el('div', 'unavailable-glyph', '⊘'),
    el('h1', 'page-title unavailable-title', 'Not available for your role'),
    el('p', 'note unavailable-text', who + 'This page is for admins; ask one if you need it.'),
    home,
  );
  card.setAttribute('role', 'alert');
  container.replaceChildren(box('div', 'page unavailable-page', card));
}
