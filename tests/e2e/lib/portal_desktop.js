// A headless desktop for one test file: a private session bus, PipeWire, a compositor with one
// 1280×1024 monitor (mutter for GNOME, kwin for KDE Plasma), and the RemoteDesktop portal
// (xdg-desktop-portal with the desktop's back end, which the bus starts when first asked), with
// their own XDG_RUNTIME_DIR and HOME; and the GNOME portal's consent dialog answered over AT-SPI.
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { onCleanUp, requireTool, runBounded, startProcess, stopProcess, waitFor } from './processes.js';

export const monitor = { width: 1280, height: 1024 };

const consentScript = join(dirname(fileURLToPath(import.meta.url)), 'atspi_consent.py');
// Debian's python3-gi and gir1.2-atspi-2.0 belong to the system's Python, not to one on PATH.
const systemPython = '/usr/bin/python3';

// mutter without GNOME Shell types on the "us" layout of the evdev rules, and only the Shell
// changes it. libxkbcommon looks in $XDG_CONFIG_HOME/xkb before the system's layouts, so a
// "us" there that includes another layout gives mutter that one.
function layoutAsUs(configHome, layout) {
  const symbols = join(configHome, 'xkb', 'symbols');
  mkdirSync(symbols, { recursive: true });
  writeFileSync(
    join(symbols, 'us'),
    `default partial alphanumeric_keys modifier_keys
xkb_symbols "basic" {
    include "${layout}(basic)"
    name[Group1] = "${layout} for the tests";
};
`,
  );
}

// The compositors, started on the socket wayland-0 of the desktop's runtime folder.
const compositors = {
  gnome: {
    portal: '/usr/libexec/xdg-desktop-portal-gnome',
    desktop: 'GNOME',
    start: (env) =>
      startProcess(
        requireTool('mutter'),
        ['--headless', '--wayland', '--no-x11', '--virtual-monitor', `${monitor.width}x${monitor.height}`],
        { env, name: 'mutter' },
      ),
  },
  kde: {
    portal: '/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde',
    desktop: 'KDE',
    env: { QT_QPA_PLATFORM: 'wayland', KDE_FULL_SESSION: 'true' },
    start: (env) => {
      // Debian's kwin_wayland carries a file capability that a sandbox may refuse to honour
      // ("Operation not permitted"); a plain copy of it runs.
      const kwin = join(env.XDG_RUNTIME_DIR, 'kwin_wayland');
      copyFileSync(requireTool('kwin_wayland', 'kwin-wayland'), kwin);
      chmodSync(kwin, 0o755);
      return startProcess(
        kwin,
        ['--virtual', '--no-lockscreen', '--width', `${monitor.width}`, '--height', `${monitor.height}`,
          '--socket', 'wayland-0'],
        { env, name: 'kwin_wayland' },
      );
    },
  },
};

/**
 * Starts the desktop ('gnome' or 'kde') with keyboard layout `layout` (an xkeyboard-config
 * layout name); resolves to { env, runtimeDir, processes, stopPipewire }, where env is what a
 * client of this desktop needs.
 */
export async function startPortalDesktop({ desktop = 'gnome', layout = 'us' } = {}) {
  const dbusDaemon = requireTool('dbus-daemon', 'dbus-daemon');
  const pipewire = requireTool('pipewire');
  const compositor = compositors[desktop];
  if (!existsSync(compositor.portal)) {
    throw new Error(`${compositor.portal} is not installed (scripts/setup.sh installs it)`);
  }
  if (!existsSync(systemPython)) throw new Error(`${systemPython} is missing`);
  const runtimeDir = mkdtempSync(join(tmpdir(), 'kestrova-gnome-'));
  chmodSync(runtimeDir, 0o700);
  onCleanUp(() => rmSync(runtimeDir, { recursive: true, force: true }));
  const bus = `unix:path=${join(runtimeDir, 'bus')}`;
  // What every program of this desktop sees; the bus hands it on to the services it starts.
  const env = {
    PATH: process.env.PATH,
    HOME: runtimeDir,
    XDG_RUNTIME_DIR: runtimeDir,
    XDG_CONFIG_HOME: join(runtimeDir, 'config'),
    XDG_CACHE_HOME: join(runtimeDir, 'cache'),
    XDG_DATA_HOME: join(runtimeDir, 'data'),
    XDG_CURRENT_DESKTOP: compositor.desktop,
    XDG_SESSION_TYPE: 'wayland',
    WAYLAND_DISPLAY: 'wayland-0',
    DBUS_SESSION_BUS_ADDRESS: bus,
    GTK_A11Y: 'atspi',
    NO_AT_BRIDGE: '0',
    LANG: 'C.UTF-8',
    ...compositor.env,
  };
  if (layout !== 'us') layoutAsUs(env.XDG_CONFIG_HOME, layout);
  const processes = {};
  processes.bus = startProcess(dbusDaemon, ['--session', `--address=${bus}`, '--nofork', '--nopidfile'], {
    env,
    name: 'dbus-daemon',
  });
  await waitFor(() => existsSync(join(runtimeDir, 'bus')), { timeoutMs: 10000, what: 'the session bus' });
  processes.pipewire = startProcess(pipewire, [], { env, name: 'pipewire' });
  await waitFor(() => existsSync(join(runtimeDir, 'pipewire-0')), {
    timeoutMs: 10000,
    what: 'the PipeWire socket',
  });
  processes.compositor = compositor.start(env);
  await waitFor(
    () => {
      if (!processes.compositor.alive()) {
        throw new Error(`the compositor ended at start\n${processes.compositor.output()}`);
      }
      return existsSync(join(runtimeDir, 'wayland-0'));
    },
    { timeoutMs: 20000, what: 'the compositor socket' },
  );
  return {
    env,
    runtimeDir,
    processes,
    stopPipewire: () => stopProcess(processes.pipewire),
  };
}

/** Ends the desktop's processes, the compositor first; the services the bus started end with it. */
export async function stopPortalDesktop(desktop) {
  for (const name of ['compositor', 'pipewire', 'bus']) {
    if (desktop.processes[name]) await stopProcess(desktop.processes[name]);
  }
}

/**
 * Answers the consent dialog ('share' or 'cancel'), or only waits for it ('wait'), polling the
 * accessibility tree for at most `timeoutMs`. Fails when no dialog comes.
 */
export function answerConsent(desktop, answer, { timeoutMs = 20000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = startProcess(systemPython, [consentScript, answer, String(timeoutMs / 1000)], {
      env: desktop.env,
      name: `atspi-consent-${answer}`,
    });
    child.exited.then(({ code }) => {
      if (code === 0) resolve(child.output());
      else reject(new Error(`the consent dialog was not answered (${answer})\n${child.output()}`));
    });
  });
}

/** Whether a consent dialog is shown now, looked at once (bounded). */
export function consentShown(desktop) {
  const r = runBounded(systemPython, [consentScript, 'wait', '0'], {
    env: desktop.env,
    timeoutMs: 15000,
    allowFailure: true,
  });
  return r.status === 0;
}
