// The X test client, seen from the test: the input events its window received, read as JSON
// lines from its standard output.
import { EventLog } from './event_log.js';
import { startProcess, waitFor } from './processes.js';

export class XClient extends EventLog {
  /** Starts the client on the display of `env` and waits until its window has the focus. */
  static async start(exe, env, { args = [] } = {}) {
    const client = new XClient();
    client.process = startProcess(exe, args, { env, name: 'kestrova-xclient' });
    client.process.child.stdout.on('data', (d) => (client.text += d));
    client.ready = await waitFor(
      () => {
        if (!client.process.alive()) {
          throw new Error(`the X client ended before it was ready\n${client.process.output()}`);
        }
        return client.events().find((e) => e.ev === 'ready');
      },
      { timeoutMs: 15000, what: 'the X client window to take the focus' },
    );
    return client;
  }

  constructor() {
    super('X client events');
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

/** Key events as [action, keycode]. */
export function keyStrokes(events) {
  return events.filter((e) => e.ev === 'key').map((e) => [e.action, e.keycode]);
}

/** The text that the key presses gave, in order. */
export function typedText(events) {
  return events
    .filter((e) => e.ev === 'key' && e.action === 'press')
    .map((e) => e.text)
    .join('');
}
