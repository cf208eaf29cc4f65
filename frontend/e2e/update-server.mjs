// A stand-in update server for the end-to-end tests: HTTPS on loopback with a
// throwaway certificate authority (made with the openssl tool, trusted by the
// program through SSL_CERT_FILE), serving the update manifest and one release
// asset. Also finds the test build of corvane whose update origin comes from
// CORVANE_TEST_UPDATE_ORIGIN.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const MANIFEST_PATH = '/json-h/tamberly-update.json';
export const RELEASE_BASE_PATH = '/releases';

// The test build of corvane: CORVANE_UPDATE_TEST_BIN, or the one that the same
// build tree holds beside CORVANE_BIN.
export function updateTestBin() {
  const explicit = process.env.CORVANE_UPDATE_TEST_BIN;
  if (explicit) return explicit;
  const main = process.env.CORVANE_BIN;
  if (!main) throw new Error('CORVANE_BIN is not set: point it at the built binary');
  const sibling = path.join(path.dirname(main), 'tests', 'update', 'corvane_update_test_bin');
  if (!existsSync(sibling)) {
    throw new Error(`no update test build at ${sibling}; build corvane_update_test_bin or set CORVANE_UPDATE_TEST_BIN`);
  }
  return sibling;
}

// Every platform's asset name for `version`; the manifest names them all so
// that the test does not depend on the processor it runs on.
export function assetNames(version) {
  return ['arm', 'arm64', 'amd64'].map((arch) => `tamberly_v${version}_linux_${arch}`);
}

export function sha256Hex(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

function makePki(dir) {
  const run = (args) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes'];
  run(['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2',
    '-subj', '/CN=corvane e2e CA',
    '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  run(['req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1']);
  writeFileSync(
    path.join(dir, 'server.ext'),
    'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n' +
      'extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n',
  );
  run(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key',
    '-CAcreateserial', '-out', 'server.pem', '-days', '2', '-extfile', 'server.ext']);
  return {
    ca: path.join(dir, 'ca.pem'),
    cert: readFileSync(path.join(dir, 'server.pem')),
    key: readFileSync(path.join(dir, 'server.key')),
  };
}

// Starts the server. `setManifest(object)` sets the manifest's JSON;
// `setAsset(bytes)` the bytes answered for every path under the release base
// (null: 404). `requests` lists "METHOD path" in arrival order.
export async function startUpdateServer() {
  const dir = mkdtempSync(path.join(tmpdir(), 'corvane-e2e-pki-'));
  const pki = makePki(dir);
  let manifest = null;
  let asset = null;
  const requests = [];

  const server = createServer({ cert: pki.cert, key: pki.key }, (req, res) => {
    requests.push(`${req.method} ${req.url}`);
    let body = null;
    let type = 'application/octet-stream';
    if (req.url === MANIFEST_PATH && manifest !== null) {
      body = Buffer.from(JSON.stringify(manifest));
      type = 'application/json';
    } else if (req.url.startsWith(RELEASE_BASE_PATH + '/') && asset !== null) {
      body = asset;
    }
    if (body === null) {
      res.writeHead(404, { 'Content-Length': '0' });
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': type, 'Content-Length': String(body.length) });
    res.end(req.method === 'HEAD' ? undefined : body);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const origin = `https://127.0.0.1:${server.address().port}`;

  return {
    origin,
    caFile: pki.ca,
    requests,
    releaseBase: (version) => `${origin}${RELEASE_BASE_PATH}/v${version}`,
    setManifest(value) {
      manifest = value;
    },
    setAsset(bytes) {
      asset = bytes === null ? null : Buffer.from(bytes);
    },
    async stop() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
