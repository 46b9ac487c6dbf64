// Throw-away Authenticode material for the release tests, made with openssl in a temporary
// folder: a self-signed code-signing certificate in a .pfx with a random password, and a local
// RFC 3161 time-stamp server that answers with `openssl ts -reply`.
import { execFile, spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';

import { run } from './resources.js';

/** A self-signed certificate for one key usage; the key stays in dir as `${name}.key`. */
function selfSigned(dir, name, subject, extendedKeyUsage) {
  run('openssl', [
    'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2',
    '-subj', `/CN=${subject}`,
    '-keyout', join(dir, `${name}.key`),
    '-out', join(dir, `${name}.pem`),
    '-addext', 'basicConstraints=critical,CA:FALSE',
    '-addext', 'keyUsage=critical,digitalSignature',
    '-addext', `extendedKeyUsage=critical,${extendedKeyUsage}`,
  ]);
  return join(dir, `${name}.pem`);
}

/**
 * A code-signing certificate in dir: { pfx, password, certificate }. The password reaches
 * openssl through its environment, and the key file is gone once the .pfx holds the key.
 */
export function makeSigningCertificate(dir) {
  const certificate = selfSigned(dir, 'signing', 'Kestrova release test', 'codeSigning');
  const pfx = join(dir, 'signing.pfx');
  const password = randomBytes(18).toString('base64url');
  const key = join(dir, 'signing.key');
  const result = spawnSync(
    'openssl',
    ['pkcs12', '-export', '-inkey', key, '-in', certificate, '-out', pfx, '-passout', 'env:KESTROVA_TEST_PFX_PASSWORD'],
    { env: { ...process.env, KESTROVA_TEST_PFX_PASSWORD: password }, timeout: 30000 },
  );
  rmSync(key, { force: true });
  if (result.status !== 0) throw new Error(`openssl pkcs12 -export failed: ${result.stderr}`);
  return { pfx, password, certificate };
}

/**
 * An RFC 3161 time-stamp server on a loopback port, signing with its own self-signed
 * certificate: { url, certificate, requests (a count), close() }.
 */
export async function startTimeStampServer(dir) {
  const certificate = selfSigned(dir, 'tsa', 'Kestrova release test time-stamps', 'timeStamping');
  const config = join(dir, 'tsa.cnf');
  writeFileSync(join(dir, 'tsa.serial'), '01\n');
  writeFileSync(
    config,
    [
      '[ tsa ]',
      'default_tsa = test_tsa',
      '[ test_tsa ]',
      `serial = ${join(dir, 'tsa.serial')}`,
      `signer_cert = ${certificate}`,
      `signer_key = ${join(dir, 'tsa.key')}`,
      'signer_digest = sha256',
      'default_policy = 1.3.6.1.4.1.4146.2.3',
      'digests = sha1, sha256, sha384, sha512',
      'accuracy = secs:1',
      'ess_cert_id_alg = sha256',
      '',
    ].join('\n'),
  );
  const state = { requests: 0 };
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const n = ++state.requests;
      if (req.method !== 'POST' || req.headers['content-type'] !== 'application/timestamp-query') {
        res.writeHead(400).end();
        return;
      }
      const query = join(dir, `query-${n}.tsq`);
      const reply = join(dir, `reply-${n}.tsr`);
      writeFileSync(query, Buffer.concat(chunks));
      const args = ['ts', '-reply', '-config', config, '-queryfile', query, '-out', reply];
      execFile('openssl', args, { timeout: 30000 }, (error) => {
        if (error) {
          res.writeHead(500).end();
          return;
        }
        res.writeHead(200, { 'Content-Type': 'application/timestamp-reply' }).end(readFileSync(reply));
      });
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    certificate,
    get requests() {
      return state.requests;
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/**
 * Runs a command without blocking this process's event loop (the time-stamp server answers
 * meanwhile): { status, output } with standard output and error together, as text.
 */
export function runWithLoop(command, args, { env, timeoutMs }) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const chunks = [];
    child.stdout.on('data', (chunk) => chunks.push(chunk));
    child.stderr.on('data', (chunk) => chunks.push(chunk));
    const timer = setTimeout(() => {
      child.kill();
      reject(new Error(`${command} took longer than ${timeoutMs} ms`));
    }, timeoutMs);
    child.on('error', reject);
    child.on('close', (status) => {
      clearTimeout(timer);
      resolve({ status, output: Buffer.concat(chunks).toString('utf8') });
    });
  });
}

/**
 * A stand-in osslsigncode, first on PATH, that records its arguments one a line in argsFile and
 * runs the real one: { path (the folder to put first on PATH), argsFile }.
 */
export function recordingOsslsigncode(dir) {
  const found = spawnSync('sh', ['-c', 'command -v osslsigncode'], { timeout: 30000 });
  const real = found.stdout.toString('utf8').trim();
  if (found.status !== 0 || !real) throw new Error('"osslsigncode" is not installed; scripts/setup.sh installs it');
  const bin = join(dir, 'bin');
  const argsFile = join(dir, 'osslsigncode-args');
  run('mkdir', ['-p', bin]);
  writeFileSync(
    join(bin, 'osslsigncode'),
    `#!/bin/sh\nprintf '%s\\n' "$@" >> '${argsFile}'\nexec '${real}' "$@"\n`,
    { mode: 0o755 },
  );
  return { path: bin, argsFile };
}
