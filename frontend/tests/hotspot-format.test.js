import { describe, expect, test } from 'vitest';
import {
  adminBody,
  adminSavedMessage,
  interfaceOptions,
  serverRows,
  setupBody,
} from '../src/pages/hotspot-format.js';

describe('interfaceOptions', () => {
  test('an empty or missing list offers the single empty choice', () => {
    for (const list of [[], null, undefined]) {
      expect(interfaceOptions(list)).toEqual([{ value: '', label: 'No interfaces found' }]);
    }
  });

  test.each([
    [{ name: 'ether1', type: 'ether', running: 'true' }, 'ether1 (ether)'],
    [{ name: 'ether3', type: 'ether', running: 'false' }, 'ether3 (ether) — down'],
    [{ name: 'wlan1', type: 'wlan', running: '' }, 'wlan1 (wlan) — down'],
    [{ name: 'lo', type: '', running: 'true' }, 'lo'],
    [{ name: 'x', type: '', running: 'TRUE' }, 'x — down'],
    [{ name: 'y', type: 'vlan', running: true }, 'y (vlan) — down'],
  ])('%o is labelled %s', (iface, label) => {
    expect(interfaceOptions([iface])).toEqual([{ value: iface.name, label }]);
  });

  test('keeps the router order and uses the name as the value', () => {
    const opts = interfaceOptions([
      { name: 'b', type: 'ether', running: 'true' },
      { name: 'a', type: 'ether', running: 'true' },
    ]);
    expect(opts.map((o) => o.value)).toEqual(['b', 'a']);
  });
});

describe('serverRows', () => {
  test('drops dot-prefixed members and keeps the answer order', () => {
    const rows = serverRows({
      '.id': '*1',
      name: 'hotspot1',
      '.nextid': '*2',
      interface: 'ether2',
      disabled: 'false',
    });
    expect(rows).toEqual([
      ['name', 'hotspot1'],
      ['interface', 'ether2'],
      ['disabled', 'false'],
    ]);
  });

  test.each([[{}], [{ '.id': '*1', '.about': 'x' }], [null], [[]], ['text']])(
    '%o counts as no server',
    (answer) => {
      expect(serverRows(answer)).toEqual([]);
    },
  );
});

test('setupBody trims typed texts, keeps the interface and the check box as they are', () => {
  expect(
    setupBody({
      interface: ' ether2 ',
      localAddress: ' 10.5.50.1/24 ',
      masquerade: false,
      addressPool: '\t10.5.50.10-10.5.50.99 ',
      smtpServer: '  ',
      dnsServers: ' 1.1.1.1 ',
      dnsName: ' login.net\n',
    }),
  ).toEqual({
    interface: ' ether2 ',
    local_address: '10.5.50.1/24',
    masquerade: false,
    address_pool: '10.5.50.10-10.5.50.99',
    smtp_server: '',
    dns_servers: '1.1.1.1',
    dns_name: 'login.net',
  });
});

test('adminBody trims the name but sends the password exactly as typed', () => {
  expect(adminBody({ name: '  ', password: ' p w ', profile: 'default' })).toEqual({
    name: '',
    password: ' p w ',
    profile: 'default',
  });
  expect(adminSavedMessage('admin')).toBe('Admin account "admin" saved');
});
