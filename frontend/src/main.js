import './style.css';

// Both bars show the same destinations; only the labels differ in length.
export const NAV_ITEMS = [
  { hash: '#/dashboard', icon: '⊞', label: 'Dashboard', short: 'Dash' },
  { hash: '#/hotspot', icon: '◉', label: 'Hotspot', short: 'Hotspot' },
  { hash: '#/profiles', icon: '≡', label: 'Profiles', short: 'Profiles' },
  { hash: '#/vouchers', icon: '◈', label: 'Vouchers', short: 'Vouchers' },
  { hash: '#/scripts', icon: '>_', label: 'Scripts', short: 'Scripts' },
  { hash: '#/settings', icon: '⚙', label: 'Settings', short: 'Settings' },
];

function navLink(item, text) {
  const a = document.createElement('a');
  a.className = 'nav-item';
  a.href = item.hash;
  a.dataset.hash = item.hash;
  const icon = document.createElement('span');
  icon.className = 'nav-icon';
  icon.textContent = item.icon;
  const label = document.createElement('span');
  label.className = 'nav-label';
  label.textContent = text;
  a.append(icon, label);
  return a;
}

function renderNav() {
  document.getElementById('sidebar').replaceChildren(...NAV_ITEMS.map((i) => navLink(i, i.label)));
  document.getElementById('bottom-nav').replaceChildren(...NAV_ITEMS.map((i) => navLink(i, i.short)));
}

function markActive() {
  const hash = location.hash || NAV_ITEMS[0].hash;
  for (const a of document.querySelectorAll('.nav-item')) {
    a.classList.toggle('active', a.dataset.hash === hash);
  }
}

renderNav();
markActive();
window.addEventListener('hashchange', markActive);
