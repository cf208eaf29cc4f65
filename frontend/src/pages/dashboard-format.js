// Pure helpers of the dashboard: what each element shows for an API answer.
import { siteName, siteStateView } from './sites-format.js';

// The badge for an /api/auth/status answer.
export function badgeView(status) {
  if (status && status.connected === true) {
    return { text: '● ' + (status.host ?? ''), connected: true };
  }
  return { text: '○ disconnected', connected: false };
}

// The badge of a site's dashboard for its entry (GET /api/sites/{id}): the
// site's name and host, lit while its router answers.
export function siteBadgeView(entry) {
  const { on, text } = siteStateView(entry);
  const host = String(entry?.host ?? '');
  const parts = [siteName(entry)];
  if (host) parts.push(host);
  if (!on) parts.push(text);
  return { text: (on ? '● ' : '○ ') + parts.join(' · '), connected: on };
}

// A tile's count, or null when the answer is not a list (the tile then keeps
// its placeholder rather than showing a made-up number).
export function countOf(list) {
  return Array.isArray(list) ? String(list.length) : null;
}

export function schedulerView(answer) {
  const active = Boolean(answer) && answer.exists === true;
  return { text: active ? 'active' : 'not set', active };
}

const SERVER_FIELDS = [
  ['name: ', 'name'],
  ['interface: ', 'interface'],
  ['pool: ', 'address-pool'],
  ['profile: ', 'profile'],
];

// The hotspot card's label/value pairs, or null when the router has no
// hotspot server (the answer is then an empty object).
export function serverRows(server) {
  if (!server || typeof server !== 'object' || !textOf(server.name)) return null;
  return SERVER_FIELDS.map(([label, key]) => [label, textOf(server[key]) || '—']);
}

function textOf(value) {
  return typeof value === 'string' ? value : value == null ? '' : String(value);
}

// The router check card. Findings as the card lists them: the level, the
// sentence with a capital, and the fix an admin may apply (null: none here).
// `report` is a GET /api/router/check answer; null when it is not one.
export function findingsView(report) {
  if (!report || typeof report !== 'object' || !Array.isArray(report.findings)) return null;
  const zone = textOf(report.local?.time_zone_name);
  return report.findings.map((f) => ({
    level: f?.level === 'error' ? 'error' : 'warning',
    message: capitalised(textOf(f?.message)),
    fix: fixView(f?.fix, zone),
  }));
}

// What a fix button says, what its confirmation asks, and the body it posts.
export function fixView(fix, localZone) {
  if (fix === 'set-router-zone' && localZone) {
    return {
      label: `Set router zone to ${localZone}`,
      title: 'Set Router Time Zone',
      question:
        `Set the router's time zone to ${localZone}, this machine's zone? The router's clock ` +
        `will then show ${localZone} time, and both read voucher expiry alike.`,
      confirmText: 'Set Zone',
      done: `Router time zone set to ${localZone}`,
      body: { fix, time_zone_name: localZone },
    };
  }
  if (fix === 'install-expiry') {
    return {
      label: 'Install expiry cleanup',
      title: 'Install Expiry Cleanup',
      question:
        'Install the voucher expiry script and its hourly scheduler entry on the router? An ' +
        'edited copy of either is replaced by corvane\'s own.',
      confirmText: 'Install',
      done: 'Expiry cleanup installed',
      body: { fix },
    };
  }
  return null;
}

// One line of facts under the findings: "RouterOS 7.16 (stable) · router
// 04:44 America/New_York (-05:00) · here 10:44 Europe/Berlin (+01:00)".
export function checkFacts(report) {
  if (!report || typeof report !== 'object') return '';
  const router = report.router ?? {};
  const local = report.local ?? {};
  const clock = (side) =>
    [shortTime(side.time), textOf(side.time_zone_name) || 'unnamed zone', `(${textOf(side.utc_offset)})`]
      .filter(Boolean)
      .join(' ');
  const version = textOf(router.version);
  return [version && `RouterOS ${version}`, `router ${clock(router)}`, `here ${clock(local)}`]
    .filter(Boolean)
    .join(' · ');
}

function shortTime(text) {
  const value = textOf(text);
  const match = /^\d{4}-\d\d-\d\d (\d\d:\d\d)/.exec(value);
  return match ? match[1] : value;
}

function capitalised(text) {
  return text ? text[0].toUpperCase() + text.slice(1) : text;
}
