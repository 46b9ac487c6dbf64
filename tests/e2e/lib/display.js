// A virtual X display of fixed size for one test file, on a display number nobody else holds,
// and the pointer position as X reports it.
import { existsSync } from 'node:fs';

import { requireTool, runBounded, startProcess, waitExit, waitFor } from './processes.js';

export const screen = { width: 1280, height: 800 };

const firstDisplay = 90;
const lastDisplay = 160;

function displayTaken(n) {
  return existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`);
}

/** Starts Xvfb, which the run's clean-up ends; resolves to { display, env }. */
export async function startDisplay() {
  const xvfb = requireTool('Xvfb', 'xvfb');
  const xdotool = requireTool('xdotool');
  for (let n = firstDisplay; n <= lastDisplay; n++) {
    if (displayTaken(n)) continue;
    const display = `:${n}`;
    const server = startProcess(
      xvfb,
      [display, '-screen', '0', `${screen.width}x${screen.height}x24`, '-nolisten', 'tcp'],
      { name: `Xvfb ${display}` },
    );
    const env = { ...process.env, DISPLAY: display };
    // Another run may have taken the number between the check and the start: Xvfb then exits
    // at once, and the next number is tried.
    const up = await waitFor(
      () => {
        if (!server.alive()) return 'exited';
        if (!existsSync(`/tmp/.X11-unix/X${n}`)) return null;
        const r = runBounded(xdotool, ['getdisplaygeometry'], { env, allowFailure: true });
        return r.status === 0 ? 'up' : null;
      },
      { timeoutMs: 15000, what: `Xvfb on ${display}` },
    );
    if (up === 'exited') {
      await waitExit(server, 1000);
      continue;
    }
    return { display, env };
  }
  throw new Error(`no free X display between :${firstDisplay} and :${lastDisplay}`);
}

/** The X pointer position on the display, as xdotool reads it. */
export function pointerLocation(env) {
  const r = runBounded(requireTool('xdotool'), ['getmouselocation'], { env });
  const m = /x:(\d+) y:(\d+)/.exec(r.stdout);
  if (!m) throw new Error(`unexpected xdotool output: ${r.stdout}`);
  return { x: Number(m[1]), y: Number(m[2]) };
}
