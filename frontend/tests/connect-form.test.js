import { describe, expect, test } from 'vitest';
import {
  connectBody,
  parsePort,
  portForTls,
  profileAddress,
  profileBody,
  profileConnectBody,
} from '../src/pages/connect-form.js';

describe('parsePort', () => {
  test.each([
    ['8728', 8728],
    [' 1234 ', 1234],
    ['', null],
    ['   ', null],
    ['abc', null],
    [undefined, null],
    ['12.9', 12],
    ['0', 0],
  ])('%j reads as %j', (raw, expected) => {
    expect(parsePort(raw)).toBe(expected);
  });

  test('an emptied port goes out as JSON null', () => {
    expect(JSON.stringify(connectBody({ port: '' }))).toContain('"port":null');
  });
});

test('TLS box always picks the port of its transport', () => {
  expect(portForTls(true)).toBe('8729');
  expect(portForTls(false)).toBe('8728');
});

test('connect body trims host and user but keeps the password as typed', () => {
  const typed = { host: ' 10.0.0.1 ', port: '8729', username: ' admin\t', password: ' p w ' };
  expect(connectBody({ ...typed, tls: true })).toEqual({
    host: '10.0.0.1',
    port: 8729,
    username: 'admin',
    password: ' p w ',
    tls: true,
  });
});

test('connecting with a saved profile sends only its id, as a number', () => {
  expect(profileConnectBody({ id: 7, host: 'h', port: 1, username: 'u', tls: true })).toEqual({
    profile_id: 7,
  });
});

describe('profileBody', () => {
  const fields = { host: 'r1', port: '8728', username: 'admin', password: '', tls: false };

  test.each([null, undefined, ''])('name %j saves nothing', (name) => {
    expect(profileBody(name, fields)).toBeNull();
  });

  test('keeps the name as typed and the empty password', () => {
    expect(profileBody('  <b>lab</b> ', fields)).toEqual({
      name: '  <b>lab</b> ',
      host: 'r1',
      port: 8728,
      username: 'admin',
      password: '',
      tls: false,
    });
  });
});

test('profile address is host:port', () => {
  expect(profileAddress({ host: '192.168.88.1', port: 8729 })).toBe('192.168.88.1:8729');
});
