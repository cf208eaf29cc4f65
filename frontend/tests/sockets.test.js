import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { openTerminal, openVoucherStats } from '../src/sockets.js';

// A stand-in for the browser's WebSocket: records what is sent and lets the
// test play the server's side through emit().
class FakeSocket {
  static CONNECTING = 0;
  static OPEN = 1;
  static CLOSED = 3;
  static opened = [];

  constructor(url) {
    this.url = url;
    this.readyState = FakeSocket.CONNECTING;
    this.sent = [];
    this.listeners = {};
    FakeSocket.opened.push(this);
  }

  addEventListener(type, fn) {
    (this.listeners[type] ??= []).push(fn);
  }

  send(data) {
    if (this.readyState !== FakeSocket.OPEN) throw new Error('InvalidStateError');
    this.sent.push(data);
  }

  close() {
    this.readyState = FakeSocket.CLOSED;
  }

  emit(type, event = {}) {
    if (type === 'open') this.readyState = FakeSocket.OPEN;
    if (type === 'close') this.readyState = FakeSocket.CLOSED;
    for (const fn of this.listeners[type] ?? []) fn(event);
  }

  frame(data) {
    this.emit('message', { data: typeof data === 'string' ? data : JSON.stringify(data) });
  }
}

beforeEach(() => {
  FakeSocket.opened = [];
  vi.stubGlobal('WebSocket', FakeSocket);
  vi.stubGlobal('location', { host: '192.168.1.5:8001' });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('openTerminal', () => {
  test('run sends exactly one input frame with the script command', () => {
    const term = openTerminal({});
    const [ws] = FakeSocket.opened;
    expect(ws.url).toBe('ws://192.168.1.5:8001/ws/terminal');
    expect(term.ready).toBe(false);
    ws.emit('open');
    expect(term.ready).toBe(true);

    term.run('voucher-expiry-cleanup');
    expect(ws.sent.map((s) => JSON.parse(s))).toEqual([
      { type: 'input', data: '/system script run name=voucher-expiry-cleanup\r\n' },
    ]);
    term.send('ls\r');
    expect(JSON.parse(ws.sent[1])).toEqual({ type: 'input', data: 'ls\r' });
  });

  test('input before the socket is open is dropped, not thrown', () => {
    const term = openTerminal({});
    expect(() => term.run('x')).not.toThrow();
    expect(FakeSocket.opened[0].sent).toEqual([]);
  });

  test('frames and socket events reach the matching handlers', () => {
    const seen = [];
    openTerminal({
      onConnect: () => seen.push(['connect']),
      onDisconnect: () => seen.push(['disconnect']),
      onError: (text) => seen.push(['error', text]),
      onOutput: (text) => seen.push(['output', text]),
    });
    const [ws] = FakeSocket.opened;
    ws.emit('open');
    ws.frame({ type: 'output', data: '[admin@r1] > ' });
    ws.frame({ type: 'error', data: 'ssh: handshake failed' });
    ws.frame({ type: 'resize', data: 'x' });
    ws.frame('not json');
    ws.frame('null');
    ws.frame({ type: 'disconnect' });
    ws.emit('error');
    ws.emit('close');
    expect(seen).toEqual([
      ['connect'],
      ['output', '[admin@r1] > '],
      ['error', 'ssh: handshake failed'],
      ['disconnect'],
      ['error', 'WebSocket connection failed'],
      ['disconnect'],
    ]);
  });

  test('a host-key frame hands its fingerprint to onHostKey', () => {
    const seen = [];
    openTerminal({
      onHostKey: (fingerprint) => seen.push(['host-key', fingerprint]),
      onOutput: (text) => seen.push(['output', text]),
      onError: (text) => seen.push(['error', text]),
    });
    const [ws] = FakeSocket.opened;
    ws.emit('open');
    ws.frame({ fingerprint: 'SHA256:abc', type: 'host-key' });
    expect(seen).toEqual([['host-key', 'SHA256:abc']]);
  });

  test('missing handlers are skipped', () => {
    openTerminal({});
    const [ws] = FakeSocket.opened;
    expect(() => {
      ws.emit('open');
      ws.frame({ type: 'output', data: 'x' });
      ws.frame({ type: 'error', data: 'x' });
      ws.frame({ type: 'host-key', fingerprint: 'x' });
      ws.emit('error');
      ws.emit('close');
    }).not.toThrow();
  });

  test('close closes the socket', () => {
    const term = openTerminal({});
    FakeSocket.opened[0].emit('open');
    term.close();
    expect(FakeSocket.opened[0].readyState).toBe(FakeSocket.CLOSED);
    expect(term.ready).toBe(false);
  });
});

describe('openVoucherStats', () => {
  test('passes the data of stats frames only', () => {
    const callback = vi.fn();
    const stats = openVoucherStats(callback);
    const [ws] = FakeSocket.opened;
    expect(ws.url).toBe('ws://192.168.1.5:8001/ws/voucher-stats');
    ws.emit('open');
    const data = [{ user: 'ABCD2345', rx_rate: 10, tx_rate: 20 }];
    ws.frame({ type: 'error', data: 'not connected to router' });
    ws.frame('{broken');
    ws.frame({ type: 'stats', data });
    ws.frame({ type: 'stats', data: [] });
    expect(callback.mock.calls).toEqual([[data], [[]]]);
    ws.emit('error');
    ws.emit('close');
    expect(callback).toHaveBeenCalledTimes(2);
    stats.close();
    expect(ws.readyState).toBe(FakeSocket.CLOSED);
  });
});

test('a page served over HTTPS opens its sockets with wss:, a plain one with ws:', () => {
  vi.stubGlobal('location', { protocol: 'https:', host: 'corvane.lan:8443' });
  openTerminal();
  openVoucherStats(() => {});
  vi.stubGlobal('location', { protocol: 'http:', host: 'localhost:8000' });
  openVoucherStats(() => {});
  expect(FakeSocket.opened.map((ws) => ws.url)).toEqual([
    'wss://corvane.lan:8443/ws/terminal',
    'wss://corvane.lan:8443/ws/voucher-stats',
    'ws://localhost:8000/ws/voucher-stats',
  ]);
});

test('a page of a site opens its sockets on that site', () => {
  const hash = '#/sites/3/scripts';
  vi.stubGlobal('location', { protocol: 'http:', host: 'localhost:8000', hash });
  openTerminal();
  location.hash = '#/sites/4/vouchers';
  openVoucherStats(() => {});
  location.hash = '#/vouchers';
  openVoucherStats(() => {});
  expect(FakeSocket.opened.map((ws) => ws.url)).toEqual([
    'ws://localhost:8000/ws/terminal?site=3',
    'ws://localhost:8000/ws/voucher-stats?site=4',
    'ws://localhost:8000/ws/voucher-stats',
  ]);
});
