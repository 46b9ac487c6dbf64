// The X test client, seen from the test: the input events its window received, read as JSON
// lines from its standard output.
import { startProcess, waitFor } from './processes.js';

export class XClient {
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
    this.text = '';
  }

  /** Every complete line so far, parsed. */
  events() {
    const complete = this.text.slice(0, this.text.lastIndexOf('\n') + 1);
    return complete
      .split('\n')
      .filter((l) => l !== '')
      .map((l) => JSON.parse(l));
  }

  /** A position in the log; `since(mark)` returns what came after it. */
  mark() {
    return this.events().length;
  }

  since(mark) {
    return this.events().slice(mark);
  }

  /** Waits until `accept(eventsSinceMark)` is truthy and returns that value. */
  waitSince(mark, accept, { timeoutMs = 10000, what }) {
    return waitFor(() => accept(this.since(mark)), { timeoutMs, what }).catch((error) => {
      const seen = this.since(mark);
      error.message += `\nX client events since the mark (${seen.length}):\n${seen
        .slice(-60)
        .map((e) => JSON.stringify(e))
        .join('\n')}`;
      throw error;
    });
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
