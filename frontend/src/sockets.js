// The two WebSocket clients. Neither reconnects: a page that wants a fresh
// socket opens a new one.
import { pageSite, siteSocketPath } from './site-address.js';

// Same host and port as the page; a page served over HTTPS must use wss:, as
// browsers refuse a plain socket from a secure page. A page on a site names
// it, so the socket follows that site's router (see site-address.js).
function socketUrl(path) {
  const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
  return scheme + location.host + siteSocketPath(path, pageSite());
}

function parseFrame(event) {
  try {
    const frame = JSON.parse(event.data);
    return frame && typeof frame === 'object' ? frame : null;
  } catch {
    return null;
  }
}

export function openTerminal(handlers = {}) {
  const ws = new WebSocket(socketUrl('/ws/terminal'));
  const input = (data) => {
    if (ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify({ type: 'input', data }));
  };

  ws.addEventListener('open', () => handlers.onConnect?.());
  ws.addEventListener('close', () => handlers.onDisconnect?.());
  ws.addEventListener('error', () => handlers.onError?.('WebSocket connection failed'));
  ws.addEventListener('message', (event) => {
    const frame = parseFrame(event);
    if (!frame) return;
    if (frame.type === 'output') handlers.onOutput?.(frame.data);
    else if (frame.type === 'error') handlers.onError?.(frame.data);
    // The router's SSH host key is not confirmed; the server closes next.
    else if (frame.type === 'host-key') handlers.onHostKey?.(String(frame.fingerprint ?? ''));
    else if (frame.type === 'disconnect') handlers.onDisconnect?.();
  });

  return {
    send: (text) => input(text),
    run: (name) => input('/system script run name=' + name + '\r\n'),
    close: () => ws.close(),
    get ready() {
      return ws.readyState === WebSocket.OPEN;
    },
  };
}

export function openVoucherStats(callback) {
  const ws = new WebSocket(socketUrl('/ws/voucher-stats'));
  ws.addEventListener('message', (event) => {
    const frame = parseFrame(event);
    if (frame && frame.type === 'stats') callback(frame.data);
  });
  return { close: () => ws.close() };
}
