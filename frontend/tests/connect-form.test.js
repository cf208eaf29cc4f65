import { describe, expect, test } from 'vitest';
import { apiError } from '../src/api.js';
import {
  certificateQuestion,
  confirmingBody,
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

describe('certificateQuestion', () => {
  const answer = {
    message: 'the router\'s TLS certificate is not trusted (self-signed certificate): ...',
    tls_fingerprint: 'SHA256:lbWIziBff0BS39GGoRbfDpfPEWPGaaz9GfIY5hu9zcM',
    tls_subject: 'CN=192.168.88.1',
    tls_not_after: '2027-12-17T04:40:28Z',
  };

  test('a 409 with the certificate members asks about it', () => {
    expect(certificateQuestion(apiError(answer.message, 409, null, answer))).toEqual({
      message: answer.message,
      fingerprint: answer.tls_fingerprint,
      subject: 'CN=192.168.88.1',
      notAfter: '2027-12-17T04:40:28Z',
    });
  });

  test.each([
    ['another status', apiError('x', 502, null, answer)],
    ['a 409 without a fingerprint', apiError('x', 409, null, { message: 'x' })],
    ['a 409 without a body', apiError('x', 409)],
    ['a fingerprint that is not text', apiError('x', 409, null, { tls_fingerprint: 7 })],
    ['a plain error', new Error('x')],
    ['nothing', undefined],
  ])('%s asks nothing', (_, err) => {
    expect(certificateQuestion(err)).toBeNull();
  });

  test('members that are not text show as empty', () => {
    const odd = { tls_fingerprint: 'SHA256:x', tls_subject: null, tls_not_after: 5 };
    expect(certificateQuestion(apiError('m', 409, null, odd))).toEqual({
      message: '',
      fingerprint: 'SHA256:x',
      subject: '',
      notAfter: '',
    });
  });
});

test('confirming repeats the connect with the fingerprint', () => {
  expect(confirmingBody({ profile_id: 3 }, 'SHA256:abc')).toEqual({
    profile_id: 3,
    tls_fingerprint: 'SHA256:abc',
  });
  const typed = connectBody({ host: 'r', port: '8729', username: 'a', password: 'p', tls: true });
  expect(confirmingBody(typed, 'SHA256:abc')).toEqual({ ...typed, tls_fingerprint: 'SHA256:abc' });
});
