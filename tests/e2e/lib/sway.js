// A headless sway compositor for one test file: one 1280×1024 output at 0,0, no input devices
// of its own, its own XDG_RUNTIME_DIR. sway refuses to run as root, so it runs as nobody; a
// root client may still use its socket.
import { chmodSync, chownSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { onCleanUp, requireTool, startProcess, stopProcess, waitFor } from './processes.js';

export const output = { width: 1280, height: 1024 };

const nobody = 65534;

const swayConfig = (xwayland) => `output * mode ${output.width}x${output.height} position 0 0
xwayland ${xwayland ? 'force' : 'disable'}
default_border none
focus_follows_mouse no
`;

function socketIn(runtimeDir) {
  return readdirSync(runtimeDir).find((name) => /^wayland-\d+$/.test(name));
}

/**
 * Starts sway; resolves to { env, runtimeDir, server }, where env is what a client needs to
 * reach it (WAYLAND_DISPLAY, XDG_RUNTIME_DIR, XDG_SESSION_TYPE). `runtimeDir` reuses the folder
 * of a compositor that has ended, so that a restarted one answers on the same socket name.
 * `xwayland` starts XWayland with it (see xwaylandDisplay).
 */
export async function startSway({ runtimeDir, xwayland = false } = {}) {
  const setpriv = requireTool('setpriv', 'util-linux');
  const sway = requireTool('sway');
  if (!runtimeDir) {
    runtimeDir = mkdtempSync(join(tmpdir(), 'kestrova-sway-'));
    chownSync(runtimeDir, nobody, nobody);
    chmodSync(runtimeDir, 0o700);
    writeFileSync(join(runtimeDir, 'sway.config'), swayConfig(xwayland), { mode: 0o644 });
    onCleanUp(() => rmSync(runtimeDir, { recursive: true, force: true }));
  }
  const server = startProcess(
    setpriv,
    [`--reuid=${nobody}`, `--regid=${nobody}`, '--clear-groups', sway, '-c', join(runtimeDir, 'sway.config')],
    {
      env: {
        PATH: process.env.PATH,
        HOME: runtimeDir,
        XDG_RUNTIME_DIR: runtimeDir,
        WLR_BACKENDS: 'headless',
        WLR_LIBINPUT_NO_DEVICES: '1',
        WLR_RENDERER: 'pixman',
      },
      name: 'sway',
    },
  );
  const socket = await waitFor(
    () => {
      if (!server.alive()) throw new Error(`sway ended at start\n${server.output()}`);
      return socketIn(runtimeDir);
    },
    { timeoutMs: 10000, what: 'the sway socket' },
  );
  const env = { WAYLAND_DISPLAY: socket, XDG_RUNTIME_DIR: runtimeDir, XDG_SESSION_TYPE: 'wayland' };
  return { env, runtimeDir, server };
}

/** Ends the compositor and waits for it to be gone. */
export function stopSway(sway) {
  return stopProcess(sway.server);
}

/**
 * The X display of the XWayland server that sway started, once it is there: the display whose
 * lock file sway wrote (wlroots takes the display for XWayland and writes its own id there). Its
 * X clients must run as nobody, as sway does: the server lets in only its own user.
 */
export function xwaylandDisplay(sway) {
  const lockOwner = (name) => {
    try {
      return Number.parseInt(readFileSync(join('/tmp', name), 'utf8').trim(), 10);
    } catch {
      return null;
    }
  };
  return waitFor(
    () => {
      for (const name of readdirSync('/tmp')) {
        const lock = /^\.X(\d+)-lock$/.exec(name);
        if (lock && lockOwner(name) === sway.server.pid) return `:${lock[1]}`;
      }
      return null;
    },
    { timeoutMs: 15000, what: "sway's XWayland display" },
  );
}
