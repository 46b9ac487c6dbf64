// The end-to-end and load tests' port choice: never a port the system may hand out as an
// ephemeral one, in JavaScript and in Python alike.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { ephemeralPorts, freePort } from './lib/ports.js';

test('freePort lies outside the ephemeral range', async () => {
  const { low, high } = ephemeralPorts();
  const seen = new Set();
  for (let i = 0; i < 300; i++) {
    const port = await freePort();
    assert.ok(port >= 1024 && (port < low || port > high), `${port} lies in ${low}-${high}`);
    seen.add(port);
  }
  assert.ok(seen.size > 250, `only ${seen.size} distinct ports of 300`);
});

test('the Python tests choose their ports the same way', () => {
  const script = fileURLToPath(new URL('../support/free_port.py', import.meta.url));
  const r = spawnSync('python3', [script], { encoding: 'utf8', timeout: 60000 });
  assert.equal(r.status, 0, `${r.stdout}${r.stderr}`);
});
