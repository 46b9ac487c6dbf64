// A fresh Wine prefix for one test file, under the build folder, and Windows programs run in it.
// Only this prefix's wineserver is ever ended: other people's Wine sessions are left alone.
import { existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';

import { onCleanUp, requireTool, runBounded, startProcess } from './processes.js';

const wine64Loader = '/usr/lib/wine/wine64';

/** A path as a Windows program in the prefix sees it (Wine maps drive Z: to the root). */
export function windowsPath(unixPath) {
  return `Z:${unixPath.replaceAll('/', '\\')}`;
}

/**
 * Makes the prefix; the run's clean-up ends its wineserver and removes it. `display` is the X
 * display Wine draws on, `env` what every program of the prefix gets besides (a locale, say).
 * Returns { start(exe, args, opts) }.
 */
export function createPrefix(outDir, { display, env: prefixEnv = {} } = {}) {
  const wine = requireTool('wine');
  const wineserver = requireTool('wineserver', 'wine');
  if (!existsSync(wine64Loader)) {
    throw new Error(`${wine64Loader} is missing; install the Debian package "wine64"`);
  }
  const dir = join(outDir, `wineprefix-${process.pid}`);
  rmSync(dir, { recursive: true, force: true });
  const base = {
    ...process.env,
    WINEPREFIX: dir,
    WINEDEBUG: '-all',
    // No Mono or Gecko install dialogs: the programs under test need neither.
    WINEDLLOVERRIDES: 'mscoree,mshtml=',
    ...prefixEnv,
  };
  if (display) base.DISPLAY = display;
  else delete base.DISPLAY;

  onCleanUp(() => {
    runBounded(wineserver, ['-k'], { env: base, timeoutMs: 15000, allowFailure: true });
    if (!process.env.KESTROVA_E2E_KEEP_PREFIX) {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  // The first start of a prefix builds it (about ten seconds); doing it up front keeps that time
  // out of the waits for the programs under test.
  // Its server is then waited out, so that no program under test starts while the prefix is
  // still being written.
  runBounded(wine, ['wineboot', '--init'], { env: base, timeoutMs: 180000 });
  runBounded(wineserver, ['--wait'], { env: base, timeoutMs: 60000 });

  return {
    start: (exe, args = [], { env = {}, name } = {}) =>
      startProcess(wine, [exe, ...args], { env: { ...base, ...env }, name: name ?? exe }),
  };
}
