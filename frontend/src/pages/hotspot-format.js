// Pure helpers of the hotspot page: turning router answers into what the page
// shows, and form values into request bodies. No DOM here, so they can be
// tested on their own.

// One select option per interface, in the router's order. An interface that
// is not reported running with exactly "true" is marked as down.
export function interfaceOptions(list) {
  if (!Array.isArray(list) || list.length === 0) {
    return [{ value: '', label: 'No interfaces found' }];
  }
  return list.map((iface) => {
    const name = textOf(iface?.name);
    const type = textOf(iface?.type);
    let label = type !== '' ? `${name} (${type})` : name;
    if (iface?.running !== 'true') label += ' — down';
    return { value: name, label };
  });
}

// The rows of the current-configuration panel: every member of the server's
// settings except the router's internal dot-prefixed ones, in answer order.
// An empty result means the router has no hotspot server.
export function serverRows(server) {
  if (!server || typeof server !== 'object' || Array.isArray(server)) return [];
  return Object.entries(server)
    .filter(([name]) => !name.startsWith('.'))
    .map(([name, value]) => [name, textOf(value)]);
}

// The setup request as the server expects it. The interface goes as selected;
// every typed text is trimmed; nothing is validated here, the server does it.
export function setupBody(fields) {
  return {
    interface: fields.interface,
    local_address: trimmed(fields.localAddress),
    masquerade: Boolean(fields.masquerade),
    address_pool: trimmed(fields.addressPool),
    smtp_server: trimmed(fields.smtpServer),
    dns_servers: trimmed(fields.dnsServers),
    dns_name: trimmed(fields.dnsName),
  };
}

// The administrator request: the name trimmed (the server falls back to
// "admin" when it is empty), the password exactly as typed.
export function adminBody(fields) {
  return {
    name: trimmed(fields.name),
    password: textOf(fields.password),
    profile: textOf(fields.profile),
  };
}

export function adminSavedMessage(name) {
  return `Admin account "${textOf(name)}" saved`;
}

function textOf(value) {
  return value === undefined || value === null ? '' : String(value);
}

function trimmed(value) {
  return textOf(value).trim();
}
