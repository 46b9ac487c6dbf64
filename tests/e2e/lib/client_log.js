// A test client of our own (the X one, the Wayland one) seen from the test: a program whose
// standard output is its event log, one JSON line an event, which says "ready" once its window
// is shown; and the readings both kinds of client share.
import { EventLog } from './event_log.js';
import { startProcess, waitFor } from './processes.js';

export class ClientLog extends EventLog {
  /** Starts exe with args in env as a client of this kind and waits for its "ready" line. */
  static async start(exe, args, env, { name, label, what }) {
    const client = new this(label);
    client.process = startProcess(exe, args, { env, name });
    client.process.child.stdout.on('data', (d) => (client.text += d));
    client.ready = await waitFor(
      () => {
        if (!client.process.alive()) {
          throw new Error(`${name} ended before it was ready\n${client.process.output()}`);
        }
        return client.events().find((e) => e.ev === 'ready');
      },
      { timeoutMs: 15000, what },
    );
    return client;
  }

  constructor(label) {
    super(label);
    this.text = '';
  }

  logText() {
    return this.text;
  }
}

/** Button events as [button, action, x, y]. */
export function buttons(events) {
  return events.filter((e) => e.ev === 'button').map((e) => [e.button, e.action, e.x, e.y]);
}

/** The text that the key presses gave, in order. */
export function typedText(events) {
  return events
    .filter((e) => e.ev === 'key' && e.action === 'press')
    .map((e) => e.text)
    .join('');
}
