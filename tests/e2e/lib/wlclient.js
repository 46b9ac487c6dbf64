// The Wayland test client, seen from the test: the input events its full-screen window
// received, read as JSON lines from its standard output (tests/e2e/wlclient/wlclient.cpp says
// what each line holds).
import { existsSync } from 'node:fs';

import { EventLog } from './event_log.js';
import { startProcess, waitFor } from './processes.js';

/** Evdev button codes, as the client reports them. */
export const evdevButton = { left: 0x110, right: 0x111, middle: 0x112 };

/** The client executable the build made (the CMake test registration names it). */
export function wlclientExe() {
  const path = process.env.KESTROVA_E2E_WLCLIENT;
  if (!path || !existsSync(path)) {
    throw new Error(
      `the Wayland test client is not at ${path}; build the target kestrova-wlclient and run the ` +
        'end-to-end tests through ctest',
    );
  }
  return path;
}

export class WaylandClient extends EventLog {
  /** Starts the client on the compositor that `env` names and waits until its window is shown. */
  static async start(env, { exe = wlclientExe() } = {}) {
    const client = new WaylandClient();
    client.process = startProcess(exe, [], { env, name: 'kestrova-wlclient' });
    client.process.child.stdout.on('data', (d) => (client.text += d));
    client.ready = await waitFor(
      () => {
        if (!client.process.alive()) {
          throw new Error(`the Wayland client ended before it was ready\n${client.process.output()}`);
        }
        return client.events().find((e) => e.ev === 'ready');
      },
      { timeoutMs: 15000, what: 'the Wayland client window to be shown' },
    );
    return client;
  }

  constructor() {
    super('Wayland client events');
    this.text = '';
  }

  logText() {
    return this.text;
  }
}

/** Pointer positions as [x, y], from enter and motion events. */
export function positions(events) {
  return events.filter((e) => e.ev === 'motion' || e.ev === 'enter').map((e) => [e.x, e.y]);
}

/** Button events as [button, action, x, y]. */
export function buttons(events) {
  return events.filter((e) => e.ev === 'button').map((e) => [e.button, e.action, e.x, e.y]);
}

/** Axis events as [axis, value, discrete, source]. */
export function axes(events) {
  return events.filter((e) => e.ev === 'axis').map((e) => [e.axis, e.value, e.discrete, e.source]);
}

/** Key events as [action, keysym]. */
export function keys(events) {
  return events.filter((e) => e.ev === 'key').map((e) => [e.action, e.keysym]);
}

/** The text that the key presses gave, in order. */
export function typedText(events) {
  return events
    .filter((e) => e.ev === 'key' && e.action === 'press')
    .map((e) => e.text)
    .join('');
}
