// A display that takes connections and never answers, as a stopped or hung X server does: a
// listener on the X socket of a free display number, the abstract one or the file, that holds
// every connection it accepts. Python's, because Node 20 binds an abstract name padded with
// zeros to the full address length, which is not the name X clients connect to.
import { existsSync, rmSync, writeFileSync } from 'node:fs';

import { displayNumbers } from './display.js';
import { onCleanUp, requireTool, startProcess, stopProcess, waitFor } from './processes.js';

// Prints "ready" once listening, then a line for each connection it takes.
const listener = `
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1].replace("@", "\\0", 1))
s.listen(64)
print("ready", flush=True)
held = []
while True:
    held.append(s.accept()[0])
    print("accepted", flush=True)
`;

/** Resolves to { display, accepted() (connections so far), close() }. */
export async function startSilentDisplay({ socket = 'abstract' } = {}) {
  const python = requireTool('python3');
  for (let n = displayNumbers.first; n <= displayNumbers.last; n++) {
    const lock = `/tmp/.X${n}-lock`;
    const file = `/tmp/.X11-unix/X${n}`;
    if (existsSync(lock) || existsSync(file)) continue;
    // A lock file as an X server writes it keeps other runs, and their Xvfb, off the number.
    try {
      writeFileSync(lock, `${String(process.pid).padStart(10)}\n`, { flag: 'wx' });
    } catch {
      continue;
    }
    const proc = startProcess(python, ['-c', listener, socket === 'abstract' ? `@${file}` : file], {
      name: `silent display :${n}`,
    });
    const lines = () => proc.output().split('\n');
    const up = await waitFor(() => (lines().includes('ready') ? 'up' : proc.alive() ? null : 'ended'), {
      timeoutMs: 10000,
      what: `the silent display :${n}`,
    });
    if (up !== 'up') {
      rmSync(lock, { force: true });
      continue;
    }
    let closed = false;
    const removeFiles = () => {
      if (socket !== 'abstract') rmSync(file, { force: true });
      rmSync(lock, { force: true });
    };
    onCleanUp(() => !closed && removeFiles());
    return {
      display: `:${n}`,
      accepted: () => lines().filter((l) => l === 'accepted').length,
      close: async () => {
        closed = true;
        await stopProcess(proc);
        removeFiles();
      },
    };
  }
  throw new Error(`no free X display between :${displayNumbers.first} and :${displayNumbers.last}`);
}
