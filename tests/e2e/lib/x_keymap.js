// The X server's keyboard mapping as xmodmap prints it, read by the Linux suites: the proof that
// borrowed keycodes were emptied, and the keycodes the helper may borrow.
import assert from 'node:assert/strict';

import { requireTool, runBounded } from './processes.js';

/** The whole mapping, "keycode N = symbols" a line. */
export function keymapDump(env) {
  return runBounded(requireTool('xmodmap', 'x11-xserver-utils'), ['-pke'], { env }).stdout;
}

/** The keycode that carries a keysym name at its first level. */
export function keycodeOf(env, name) {
  const line = keymapDump(env)
    .split('\n')
    .find((l) => new RegExp(`^keycode +\\d+ = ${name}( |$)`).test(l));
  assert.ok(line, `a key with ${name} first`);
  return Number(/^keycode +(\d+)/.exec(line)[1]);
}

/** The keycodes that the mapping leaves empty. */
export function emptyKeycodes(env) {
  return keymapDump(env)
    .split('\n')
    .map((l) => /^keycode +(\d+) =\s*$/.exec(l))
    .filter(Boolean)
    .map((m) => Number(m[1]));
}
