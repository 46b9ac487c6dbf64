// The Linux helper as the end-to-end suites start it: in exactly the desktop session a case
// names, whatever session the terminal running the tests is in; and the pixel a move addresses.
import { config } from './config.js';
import { ControlApi } from './http.js';
import { startHelper } from './helper.js';
import { startProcess } from './processes.js';

/** Unsets every variable that names a desktop session (an undefined value removes it). */
export const noSession = { DISPLAY: undefined, WAYLAND_DISPLAY: undefined, XDG_SESSION_TYPE: undefined };

/** The pixel a fraction addresses: (size - 1) × fraction, truncated, as the Windows move. */
export const pixel = (fraction, size) => Math.trunc((size - 1) * fraction);

/** Starts the Linux helper in the session that sessionEnv names; resolves as startHelper does. */
export function startLinuxHelper(sessionEnv = {}) {
  return startHelper((extra) =>
    startProcess(config.linuxHelper(), [], {
      env: { ...process.env, ...noSession, ...sessionEnv, ...extra },
      name: 'kestrova-helper',
    }),
  );
}

/** startLinuxHelper, with the control API of that helper: { helper, api }. */
export async function linuxHelperOn(sessionEnv) {
  const helper = await startLinuxHelper(sessionEnv);
  return { helper, api: new ControlApi(helper.helperUrl, config.webOrigin()) };
}
