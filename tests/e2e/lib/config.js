// What the build tells the end-to-end tests: where the executables are, the web application's
// origin and the folder for this run's files. The CMake test registration sets all of them.
import { existsSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const sourceRoot = resolve(here, '..', '..', '..');

function variable(name, hint) {
  const value = process.env[name];
  if (!value) {
    throw new Error(`environment variable ${name} is not set; ${hint}`);
  }
  return value;
}

function builtFile(name, what, buildHint) {
  const path = variable(name, 'run the end-to-end tests through ctest in the native build');
  if (!existsSync(path)) {
    throw new Error(`${what} not found at ${path}; ${buildHint}`);
  }
  return path;
}

const windowsHint = 'build the windows preset first (cmake --preset windows && cmake --build build/windows)';

export const config = {
  /** The helper cross-built for Windows, run under Wine. */
  helperExe: () => builtFile('KESTROVA_E2E_HELPER_EXE', 'the Windows helper executable', windowsHint),
  /** The test-only Windows program that logs the window messages it receives. */
  probeExe: () => builtFile('KESTROVA_E2E_PROBE_EXE', 'the probe executable', windowsHint),
  /** The native helper, whose landing page is the same document. */
  linuxHelper: () =>
    builtFile('KESTROVA_E2E_LINUX_HELPER', 'the native helper', 'build the target kestrova-helper'),
  /** The test-only X client that logs the input events its window receives. */
  xclient: () =>
    builtFile('KESTROVA_E2E_XCLIENT', 'the X test client', 'build the target kestrova-xclient'),
  /** The origin the guard admits and the landing page links to. */
  webOrigin: () => variable('KESTROVA_WEB_ORIGIN', 'it comes from the CMake cache'),
  /** This run's folder for Wine prefixes, logs and screenshots. */
  outDir: () => {
    const dir = process.env.KESTROVA_E2E_OUT ?? join(sourceRoot, 'build', 'e2e-local');
    mkdirSync(dir, { recursive: true });
    return dir;
  },
};
