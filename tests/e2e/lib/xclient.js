// The X test client, seen from the test: the input events its window received, read as JSON
// lines from its standard output.
import { ClientLog, buttons, typedText } from './client_log.js';

export { buttons, typedText };

export class XClient extends ClientLog {
  /** Starts the client on the display of `env` and waits until its window has the focus. */
  static start(exe, env, { args = [] } = {}) {
    return super.start(exe, args, env, {
      name: 'kestrova-xclient',
      label: 'X client events',
      what: 'the X client window to take the focus',
    });
  }
}

/** Key events as [action, keycode]. */
export function keyStrokes(events) {
  return events.filter((e) => e.ev === 'key').map((e) => [e.action, e.keycode]);
}
