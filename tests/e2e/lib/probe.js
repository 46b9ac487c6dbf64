// The probe window under Wine, seen from the test: its message log, read as JSON lines, and the
// command file through which a test asks for the text field's contents or empties it.
import { existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { EventLog } from './event_log.js';
import { cleanUp, waitExit, waitFor } from './processes.js';
import { windowsPath } from './wine.js';

export class Probe extends EventLog {
  /**
   * Starts the probe in `prefix` and waits until its window is in front with the focus. `log`
   * names the message log, so that test files running side by side keep theirs apart.
   */
  static async start(prefix, probeExe, outDir, { log = 'probe-messages.log' } = {}) {
    // Kept after the run as an artefact: every message the window saw.
    const dir = join(outDir, 'artifacts');
    mkdirSync(dir, { recursive: true });
    const logPath = join(dir, log);
    // A log left by an earlier run would otherwise read as this probe being ready.
    rmSync(logPath, { force: true });
    rmSync(`${logPath}.cmd`, { force: true });
    const probe = new Probe(logPath);
    probe.process = prefix.start(probeExe, [windowsPath(logPath)], { name: 'probe' });
    probe.ready = await waitFor(
      () => {
        if (!probe.process.alive()) {
          throw new Error(`the probe ended before it was ready\n${probe.process.output()}`);
        }
        return probe.events().find((e) => e.ev === 'ready');
      },
      { timeoutMs: 60000, what: 'the probe window to take the focus' },
    );
    return probe;
  }

  constructor(logPath) {
    super('probe log');
    this.logPath = logPath;
    this.nextId = 1;
  }

  logText() {
    return existsSync(this.logPath) ? readFileSync(this.logPath, 'utf8') : '';
  }

  /** Sends a command and resolves to the probe's answer line. */
  async command(verb, { timeoutMs = 10000 } = {}) {
    const id = this.nextId++;
    const commandPath = `${this.logPath}.cmd`;
    // Written aside and renamed into place, so the probe never reads half a command.
    await waitFor(() => !existsSync(commandPath), {
      timeoutMs,
      what: 'the previous probe command to be taken',
    });
    writeFileSync(`${commandPath}.tmp`, `${id} ${verb}\n`);
    renameSync(`${commandPath}.tmp`, commandPath);
    return waitFor(() => this.events().find((e) => e.ev === 'done' && e.id === id), {
      timeoutMs,
      what: `the probe to answer "${verb}"`,
    });
  }

  /** The text field's contents. */
  async text() {
    return (await this.command('text')).text;
  }

  /** Empties the text field. */
  async clear() {
    const answer = await this.command('clear');
    if (answer.text !== '') throw new Error(`the probe's text field did not empty: ${answer.text}`);
  }

  /** Asks the probe to report its contents and close its window; resolves to the contents. */
  async close() {
    const answer = await this.command('close');
    await waitExit(this.process, 10000);
    return answer.text;
  }
}

/** Key messages only (down or up, system or not), as [direction, virtual key, extended bit]. */
export function keyStrokes(events) {
  return events
    .filter((e) => /^(sys)?key(down|up)$/.test(e.ev))
    .map((e) => [e.ev.endsWith('down') ? 'down' : 'up', e.vk, e.ext]);
}

/** The UTF-16 code units of the character messages, in order. */
export function charUnits(events) {
  return events.filter((e) => e.ev === 'char' || e.ev === 'syschar').map((e) => e.u);
}

/** Button messages as [button, action, x, y]. */
export function buttons(events) {
  return events.filter((e) => e.ev === 'button').map((e) => [e.button, e.action, e.x, e.y]);
}

/** A suite's last step: the probe's final field contents into the output, then every process ended. */
export async function closeAndCleanUp(probe) {
  if (probe?.process.alive()) {
    const contents = await probe.close().catch((e) => `(no answer: ${e.message})`);
    process.stdout.write(`# probe's final contents: ${JSON.stringify(contents)}\n`);
  }
  await cleanUp();
}
