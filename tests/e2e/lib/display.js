// A virtual X display of fixed size for one test file, on a display number nobody else holds,
// and the pointer position as X reports it.
import { existsSync, readFileSync } from 'node:fs';

import { requireTool, runBounded, startProcess, stopProcess, waitFor } from './processes.js';

export const screen = { width: 1280, height: 800 };

/** Moves and the pixel each must reach: (width - 1) × x, (height - 1) × y, truncated. */
export const moveTargets = [
  { x: 0, y: 0, at: [0, 0] },
  { x: 1, y: 0, at: [screen.width - 1, 0] },
  { x: 0, y: 1, at: [0, screen.height - 1] },
  { x: 1, y: 1, at: [screen.width - 1, screen.height - 1] },
  { x: 0.5, y: 0.5, at: [639, 399] },
];

const firstDisplay = 90;
const lastDisplay = 160;
/** The display numbers the runs take. */
export const displayNumbers = { first: firstDisplay, last: lastDisplay };

// The X server's lock file holds the id of the server that owns the display.
function lockOwner(n) {
  try {
    const pid = Number.parseInt(readFileSync(`/tmp/.X${n}-lock`, 'utf8').trim(), 10);
    return Number.isInteger(pid) ? pid : null;
  } catch {
    return null;
  }
}

function displayTaken(n) {
  return existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`);
}

/**
 * Starts Xvfb, which the run's clean-up ends; resolves to { display, env, server }. `args` are
 * further Xvfb options, `env` what a client needs besides DISPLAY to connect (an XAUTHORITY),
 * `number` a display number to take instead of the first free one.
 */
export async function startDisplay({ args = [], env: clientEnv = {}, number } = {}) {
  const xvfb = requireTool('Xvfb', 'xvfb');
  const xdotool = requireTool('xdotool');
  const first = number ?? firstDisplay;
  const last = number ?? lastDisplay;
  for (let n = first; n <= last; n++) {
    if (displayTaken(n)) continue;
    const display = `:${n}`;
    const server = startProcess(
      xvfb,
      [display, '-screen', '0', `${screen.width}x${screen.height}x24`, '-nolisten', 'tcp', ...args],
      { name: `Xvfb ${display}` },
    );
    const env = { ...process.env, ...clientEnv, DISPLAY: display };
    // Another run may have taken the number between the check and the start: Xvfb then exits,
    // and the next number is tried. Until it has exited, the display answers for the other
    // server, so only the lock file says whose display it is.
    const up = await waitFor(
      () => {
        if (!server.alive()) return 'exited';
        const owner = lockOwner(n);
        if (owner !== null && owner !== server.pid) return 'taken';
        if (owner !== server.pid || !existsSync(`/tmp/.X11-unix/X${n}`)) return null;
        const r = runBounded(xdotool, ['getdisplaygeometry'], { env, allowFailure: true });
        return r.status === 0 ? 'up' : null;
      },
      { timeoutMs: 15000, what: `Xvfb on ${display}` },
    );
    if (up !== 'up') {
      await stopProcess(server);
      continue;
    }
    return { display, env, server };
  }
  throw new Error(`no free X display between :${first} and :${last}`);
}

/** The X pointer position on the display, as xdotool reads it. */
export function pointerLocation(env) {
  const r = runBounded(requireTool('xdotool'), ['getmouselocation'], { env });
  const m = /x:(\d+) y:(\d+)/.exec(r.stdout);
  if (!m) throw new Error(`unexpected xdotool output: ${r.stdout}`);
  return { x: Number(m[1]), y: Number(m[2]) };
}
