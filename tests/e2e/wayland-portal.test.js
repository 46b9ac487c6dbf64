// The Linux helper in a headless GNOME session (mutter), through the RemoteDesktop portal, with
// the desktop's consent dialog answered over AT-SPI as a user would, and the Wayland test client
// reporting what reached its full-screen window: the dialog refused and then shared, exact
// pixels, buttons, a drag, the wheel, chords, a lone capital, text on a German layout, a
// character off the layout, and a session the desktop ends.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { linuxHelperOn, noSession } from './lib/linux_helper.js';
import {
  answerConsent,
  consentShown,
  monitor,
  startPortalDesktop,
  stopPortalDesktop,
} from './lib/portal_desktop.js';
import { cleanUp, waitFor } from './lib/processes.js';
import { fullScreenClient, pixelsOf, testCases, waylandCases, wheelCase } from './lib/wayland_cases.js';
import { WaylandClient, axes, buttons, evdevButton, positions, typedText } from './lib/wlclient.js';

const denied = '{"error":"accessibility_required","ok":false}\n';
const inputFailed = '{"error":"input_failed","ok":false}\n';
// The dialog is shown at most once in this many milliseconds.
const askIntervalMs = 10000;

const { px, py } = pixelsOf(monitor);

// Sends event until the helper takes it: the portal answers Start a moment after the user
// shared, and until then the event answers 403.
async function untilAccepted(api, event) {
  await waitFor(
    async () => {
      const res = await api.post(event);
      if (res.status === 200) return true;
      assert.equal(res.status, 403, `before the session started: ${res.body}`);
      return false;
    },
    { timeoutMs: 10000, intervalMs: 100, what: `${JSON.stringify(event)} to be taken` },
  );
}

// Moves to (x, y) until the window reports that pixel: mutter animates a new window into
// place, and a new session's first events may come before its devices reach the window.
async function untilLanded(api, client, x, y) {
  const mark = client.mark();
  await waitFor(
    async () => {
      await api.input({ type: 'move', x, y });
      await sleep(100);
      return positions(client.since(mark)).some(([px_, py_]) => px_ === px(x) && py_ === py(y));
    },
    { timeoutMs: 15000, what: `a move on the pixel of (${x}, ${y})`, intervalMs: 100 },
  );
}

// What the window reports of input: pointer, buttons, wheel and keys (not focus or frames).
const inputEvents = (events) => events.filter((e) => ['motion', 'button', 'axis', 'key'].includes(e.ev));

// The cases of every Wayland suite (mutter may add motion of its own while the drag's button is
// held, and shows no modifiers' state), and the wheel as mutter hands it on.
const cases = [
  ...waylandCases(monitor, {
    exactPath: false,
    withModifierState: false,
    texts: [
      ['ASCII', 'Hello, World! 42'],
      ['Latin-1 on the German layout', 'Grüße, Äpfel öffnen für 5 µ°§'],
      // ¡ and ¿ sit on the Shift+AltGr level, for which the compositor presses no modifier.
      ['characters of the Shift+AltGr level', '¡¿'],
    ],
  }),
  wheelCase({
    // mutter hands each notch on as an axis event of its own.
    select: (events) => axes(events).filter(([, , discrete]) => discrete),
    count: 6,
    check: (events) =>
      assert.deepEqual(
        axes(events)
          .filter(([, , discrete]) => discrete)
          .map(([axis, , discrete]) => [axis, discrete]),
        [1, 1, -1, -1, -1, -1].map((notch) => ['vertical', notch]),
      ),
  }),
];

describe('the Linux helper in a GNOME Wayland session, through the RemoteDesktop portal', { timeout: 300000 }, () => {
  let desktop;
  let client;
  let api;
  let firstAsk;

  before(
    async () => {
      desktop = await startPortalDesktop({ layout: 'de' });
      client = await fullScreenClient(desktop.env, monitor);
      ({ api } = await linuxHelperOn(desktop.env));
    },
    { timeout: 60000 },
  );
  after(async () => {
    if (desktop) await stopPortalDesktop(desktop);
    await cleanUp();
  });

  test('the dialog refused: 403 while it is open and after, and nothing arrives', async () => {
    const mark = client.mark();
    const first = await api.post({ type: 'move', x: 0.5, y: 0.5 });
    // The dialog was asked for before this answer came.
    firstAsk = Date.now();
    assert.equal(first.status, 403);
    assert.equal(first.body, denied);
    await answerConsent(desktop, 'wait');
    for (const event of [{ type: 'click', x: 0.5, y: 0.5 }, { type: 'text', text: 'open' }]) {
      const res = await api.post(event);
      assert.equal(res.status, 403, `while the dialog is open: ${JSON.stringify(event)}`);
    }
    await answerConsent(desktop, 'cancel');
    await sleep(300);
    for (const event of [{ type: 'move', x: 0.2, y: 0.2 }, { type: 'key', key: 'a' }]) {
      const res = await api.post(event);
      assert.equal(res.status, 403, `after the refusal: ${JSON.stringify(event)}`);
      assert.equal(res.body, denied);
    }
    await sleep(500);
    assert.deepEqual(inputEvents(client.since(mark)), [], 'nothing reached the window');
    assert.equal(consentShown(desktop), false, 'no new dialog within 10 s of the last');
  });

  test('10 s after the last dialog the next event asks again; shared, input arrives', async () => {
    await sleep(Math.max(0, firstAsk + askIntervalMs + 200 - Date.now()));
    const again = await api.post({ type: 'move', x: 0.5, y: 0.5 });
    assert.equal(again.status, 403);
    await answerConsent(desktop, 'share');
    await untilAccepted(api, { type: 'move', x: 0.2, y: 0.2 });
    await untilLanded(api, client, 0.5, 0.5);
    // The headless seat has no keyboard: the window gets the keyboard with the first key, which
    // it does not see as a key.
    const mark = client.mark();
    await api.input({ type: 'key', key: 'Shift' });
    await client.waitSince(mark, (ev) => ev.some((e) => e.ev === 'focus'), {
      what: 'the keyboard focus on the window',
    });
  });

  testCases(cases, () => ({ client, api }));

  test('a text with a character off the layout answers 500 and types none of it', async () => {
    const mark = client.mark();
    for (const text of ['abc ñ', 'x😀', 'é']) {
      const res = await api.post({ type: 'text', text });
      assert.equal(res.status, 500, text);
      assert.equal(res.body, inputFailed);
    }
    // The next text shows that the keyboard still works and that nothing came before it.
    await api.input({ type: 'text', text: 'ok' });
    const events = await client.waitSince(mark, (ev) => (typedText(ev).length >= 2 ? ev : null), {
      what: 'the text after the refused ones',
    });
    await sleep(150);
    assert.equal(typedText(client.since(mark)), 'ok');
    assert.ok(events.length > 0);
  });

  test('the session closed from the desktop: the next event asks again', async () => {
    // Without PipeWire mutter ends the screen cast, and with it the remote desktop session; the
    // portal says so with the session's Closed signal.
    await desktop.stopPipewire();
    await sleep(500);
    const mark = client.mark();
    const res = await api.post({ type: 'move', x: 0.1, y: 0.1 });
    assert.equal(res.status, 403, `the first event after the end: ${res.body}`);
    assert.equal(res.body, denied);
    // The dialog comes with this event, or with one after the 10 s since the last one.
    await waitFor(
      async () => {
        const r = await api.post({ type: 'text', text: 'x' });
        assert.equal(r.status, 403, `before the new dialog is answered: ${r.body}`);
        return consentShown(desktop);
      },
      { timeoutMs: 25000, intervalMs: 500, what: 'a new consent dialog' },
    );
    // mutter does not stream again on a PipeWire started anew, so this dialog is refused.
    await answerConsent(desktop, 'cancel');
    await sleep(300);
    const refused = await api.post({ type: 'click', x: 0.1, y: 0.1 });
    assert.equal(refused.status, 403);
    await sleep(300);
    assert.deepEqual(inputEvents(client.since(mark)), [], 'nothing reached the window');
  });
});

describe('the Linux helper in a KDE Plasma Wayland session (kwin), through the RemoteDesktop portal', { timeout: 120000 }, () => {
  let desktop;
  let client;
  let api;

  before(
    async () => {
      desktop = await startPortalDesktop({ desktop: 'kde' });
      client = await WaylandClient.start({ ...process.env, ...noSession, ...desktop.env });
      ({ api } = await linuxHelperOn(desktop.env));
    },
    { timeout: 60000 },
  );
  after(async () => {
    if (desktop) await stopPortalDesktop(desktop);
    await cleanUp();
  });

  test('the first event asks the portal; once it has started, input arrives', async () => {
    const mark = client.mark();
    const first = await api.post({ type: 'move', x: 0.5, y: 0.5 });
    assert.equal(first.status, 403);
    assert.equal(first.body, denied);
    // xdg-desktop-portal-kde 5.27 starts the session here without a dialog of its own.
    await untilAccepted(api, { type: 'move', x: 0.2, y: 0.2 });
    await untilLanded(api, client, 1, 1);
    await api.input({ type: 'click', x: 0.25, y: 0.75, button: 'right' });
    await api.input({ type: 'text', text: 'Hi!' });
    const events = await client.waitSince(
      mark,
      (ev) => (buttons(ev).length >= 2 && typedText(ev) === 'Hi!' ? ev : null),
      { what: 'the click and the text' },
    );
    assert.deepEqual(buttons(events), [
      [evdevButton.right, 'press', px(0.25), py(0.75)],
      [evdevButton.right, 'release', px(0.25), py(0.75)],
    ]);
    const offLayout = await api.post({ type: 'text', text: 'aé' });
    assert.equal(offLayout.status, 500);
    assert.equal(offLayout.body, inputFailed);
    await sleep(300);
    assert.equal(typedText(client.since(mark)), 'Hi!', 'nothing of the refused text was typed');
  });
});
