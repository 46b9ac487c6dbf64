// Starting the helper the way a user's system does, and reading the status lines it writes to
// standard error to learn its two addresses.
import { freePort } from './ports.js';
import { waitFor } from './processes.js';

const listeningLine = /^kestrova-helper: listening on http:\/\/127\.0\.0\.1:(\d+) \(platform (\S+)\)$/;
const pageLine = /^kestrova-helper: page at (http:\/\/127\.0\.0\.1:(\d+)\/) \(browser not opened\)$/;

export function parseStatusLines(lines) {
  const result = { listening: [], page: [] };
  for (const line of lines) {
    const l = listeningLine.exec(line);
    if (l) result.listening.push({ port: Number(l[1]), platform: l[2] });
    const p = pageLine.exec(line);
    if (p) result.page.push({ url: p[1], port: Number(p[2]) });
  }
  return result;
}

/**
 * Starts a helper through `launch(env)` on a free helper port. With `browser` false the browser
 * is suppressed and the page line is awaited; otherwise only the listening line is. Resolves to
 * { process, helperPort, helperUrl, platform, pageUrl (when known) }.
 */
export async function startHelper(launch, { browser = false, env = {}, timeoutMs = 30000 } = {}) {
  const helperPort = await freePort();
  // An undefined value removes the variable from the child's environment altogether.
  const fullEnv = {
    ...env,
    KESTROVA_HELPER_PORT: String(helperPort),
    KESTROVA_NO_BROWSER: browser ? undefined : '1',
  };
  const proc = launch(fullEnv);
  const status = await waitFor(
    () => {
      const s = parseStatusLines(proc.stderrLines());
      if (s.listening.length > 0 && (browser || s.page.length > 0)) return s;
      if (!proc.alive()) {
        throw new Error(
          `the helper ended before it was ready (${JSON.stringify(proc.exitInfo)})\n${proc.output()}`,
        );
      }
      return null;
    },
    { timeoutMs, what: 'the helper status lines' },
  ).catch((error) => {
    if (!error.message.includes(proc.name)) error.message += `\n${proc.output()}`;
    throw error;
  });
  if (status.listening[0].port !== helperPort) {
    throw new Error(
      `the helper listens on ${status.listening[0].port}, not on the port it was given, ${helperPort}`,
    );
  }
  return {
    process: proc,
    helperPort,
    helperUrl: `http://127.0.0.1:${helperPort}`,
    platform: status.listening[0].platform,
    pageUrl: status.page[0]?.url,
    status,
  };
}
