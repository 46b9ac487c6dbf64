// The Linux helper in a Wayland session of headless sway, driven over loopback HTTP as the web
// application's page drives it, with the Wayland test client reporting what reached its
// full-screen window: exact pixels, buttons, the wheel, chords with their modifiers, and text on
// the seat's keymap and on spare keycodes; the held button released at the end; a compositor
// that goes away and comes back; X11 windows under XWayland; no compositor; and an X11 session
// still on XTEST.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { config } from './lib/config.js';
import { startDisplay } from './lib/display.js';
import { request } from './lib/http.js';
import { linuxHelperOn, noSession } from './lib/linux_helper.js';
import { cleanUp, onCleanUp, requireTool, stopProcess, waitExit } from './lib/processes.js';
import { output, startSway, stopSway, xwaylandDisplay } from './lib/sway.js';
import { fullScreenClient, pixelsOf, testCases, waylandCases, wheelCase } from './lib/wayland_cases.js';
import { WaylandClient, axes, buttons, evdevButton, positions } from './lib/wlclient.js';
import { XClient, buttons as xButtons, typedText as xTypedText } from './lib/xclient.js';

const unsupported = '{"error":"unsupported_platform","ok":false,"platform":"linux"}\n';
const inputFailed = '{"error":"input_failed","ok":false}\n';

const { px, py } = pixelsOf(output);

// 1,000 characters of many kinds, the same on every run: ASCII, Latin-1, Greek, Cyrillic, CJK
// and emoji, with spaces; far more different ones than one keymap has spare keycodes for.
function mixedText(length) {
  const pools = [
    'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,;:!?-=/',
    'àáâãäåæçèéêëìíîïñòóôõöøùúûüýÿßÀÉÎÕÜ',
    'αβγδεζηθικλμνξοπρστυφχψωΩΔ',
    'абвгдежзийклмнопрстуфхцчшщъыьэюяЖЯ',
    '日本語中文字漢東京大阪名古屋札幌福岡',
    '😀😃😄😁😆😅🤣😂🙂🙃😉😊😇🥰😍🤩',
    '    ',
  ].map((p) => [...p]);
  let seed = 12345;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31);
  const out = [];
  while (out.length < length) {
    const pool = pools[next() % pools.length];
    out.push(pool[next() % pool.length]);
  }
  return out.join('');
}

// The cases of every Wayland suite, with what sway is held to besides: a click held at least
// 29 ms, nothing but the drag's own moves while its button is held, and the modifiers' state of
// a chord; then a double click and the wheel's exact notches.
const cases = [
  ...waylandCases(output, {
    minHeldMs: 29,
    exactPath: true,
    withModifierState: true,
    texts: [
      ['ASCII on the keymap', 'Hello, World! 42'],
      ['Latin-1', 'Grüße, señor café à la crème ÿ'],
      ['other scripts and emoji', 'Ωλ привет 日本語 😀🎉 €'],
      ['a thousand mixed characters', mixedText(1000)],
    ],
  }),
  {
    name: 'a double click is two clicks at one place, close together',
    events: [{ type: 'dblclick', x: 0.4, y: 0.45 }],
    select: buttons,
    count: 4,
    check: (events) => {
      const at = [px(0.4), py(0.45)];
      assert.deepEqual(buttons(events), [
        [evdevButton.left, 'press', ...at],
        [evdevButton.left, 'release', ...at],
        [evdevButton.left, 'press', ...at],
        [evdevButton.left, 'release', ...at],
      ]);
      const t = events.filter((e) => e.ev === 'button').map((e) => e.t);
      assert.ok(t[2] - t[0] < 400, `the second press came ${t[2] - t[0]} ms after the first`);
    },
  },
  wheelCase({
    select: axes,
    count: 3,
    check: (events) =>
      assert.deepEqual(axes(events), [
        ['vertical', 30, 2, 'wheel'],
        ['vertical', -15, -1, 'wheel'],
        ['vertical', -45, -3, 'wheel'],
      ]),
  }),
];

describe('the Linux helper in a wlroots Wayland session', { timeout: 300000 }, () => {
  let sway;
  let client;
  let helper;
  let api;

  before(
    async () => {
      sway = await startSway();
      client = await fullScreenClient(sway.env, output);
      ({ helper, api } = await linuxHelperOn(sway.env));
      // The first event makes the virtual pointer and keyboard. The seat had no keyboard, so
      // the client gets one now; keys sent before it has it would be lost.
      const mark = client.mark();
      await api.input({ type: 'move', x: 0.5, y: 0.5 });
      await client.waitSince(mark, (ev) => ev.some((e) => e.ev === 'focus'), {
        what: 'the keyboard focus on the client',
      });
    },
    { timeout: 60000 },
  );
  after(cleanUp);

  testCases(cases, () => ({ client, api }));

  test('quitting with a button held releases it', async () => {
    const { helper: quitting, api: quittingApi } = await linuxHelperOn(sway.env);
    const mark = client.mark();
    await quittingApi.input({ type: 'down', x: 0.2, y: 0.2, button: 'right' });
    const quit = await request(new URL('/__quit', quitting.pageUrl).href);
    assert.equal(quit.body, 'ok');
    assert.ok(await waitExit(quitting.process, 10000), 'the helper ended');
    const events = await client.waitSince(mark, (ev) => (buttons(ev).length >= 2 ? ev : null), {
      what: 'the release of the held button',
    });
    assert.deepEqual(buttons(events), [
      [evdevButton.right, 'press', px(0.2), py(0.2)],
      [evdevButton.right, 'release', px(0.2), py(0.2)],
    ]);
  });
});

describe('X11 windows under XWayland', { timeout: 120000 }, () => {
  after(cleanUp);

  test('get the pointer and the characters off the keymap, on spare keycodes', async () => {
    const sway = await startSway({ xwayland: true });
    const display = await xwaylandDisplay(sway);
    // A window that sway manages, so that it gets the keyboard: alone on the output, it covers it.
    const asNobody = ['--reuid=65534', '--regid=65534', '--clear-groups'];
    const xclient = await XClient.start(
      requireTool('setpriv', 'util-linux'),
      { PATH: process.env.PATH, DISPLAY: display },
      { args: [...asNobody, config.xclient(), '--managed'] },
    );
    const { api } = await linuxHelperOn(sway.env);
    const mark = xclient.mark();
    await api.input({ type: 'click', x: 0.5, y: 0.5 });
    const text = 'aé€Ж😀Ωz';
    await api.input({ type: 'text', text });
    const events = await xclient.waitSince(
      mark,
      (ev) => (xButtons(ev).length >= 2 && xTypedText(ev).length >= text.length ? ev : null),
      { what: 'the click and the text in the X11 window' },
    );
    assert.deepEqual(xButtons(events), [
      [1, 'press', px(0.5), py(0.5)],
      [1, 'release', px(0.5), py(0.5)],
    ]);
    assert.equal(xTypedText(events), text);
  });
});

describe('a compositor that goes away', { timeout: 120000 }, () => {
  after(cleanUp);

  test('the event that finds it gone answers 500, the next finds none, a new one is used', async () => {
    const first = await startSway();
    const { api } = await linuxHelperOn(first.env);
    await api.input({ type: 'move', x: 0.25, y: 0.25 });
    await stopSway(first);

    const lost = await api.post({ type: 'move', x: 0.5, y: 0.5 });
    assert.equal(lost.status, 500);
    assert.equal(lost.body, inputFailed);
    const none = await api.post({ type: 'text', text: 'a' });
    assert.equal(none.status, 501);
    assert.equal(none.body, unsupported);

    const second = await startSway({ runtimeDir: first.runtimeDir });
    assert.equal(second.env.WAYLAND_DISPLAY, first.env.WAYLAND_DISPLAY, 'the same socket name');
    const client = await WaylandClient.start({ ...process.env, ...noSession, ...second.env });
    const mark = client.mark();
    await api.input({ type: 'move', x: 0.75, y: 0.5 });
    await api.input({ type: 'click', x: 0.75, y: 0.5 });
    const events = await client.waitSince(mark, (ev) => (buttons(ev).length >= 2 ? ev : null), {
      what: 'the click on the new compositor',
    });
    assert.deepEqual(positions(events).at(-1), [px(0.75), py(0.5)]);
  });
});

describe('the session choice outside a wlroots session', { timeout: 120000 }, () => {
  after(cleanUp);

  test('a Wayland session whose compositor is not there answers 501', async () => {
    const runtimeDir = mkdtempSync(join(tmpdir(), 'kestrova-no-compositor-'));
    onCleanUp(() => rmSync(runtimeDir, { recursive: true, force: true }));
    const { helper, api } = await linuxHelperOn({
      WAYLAND_DISPLAY: 'wayland-1',
      XDG_RUNTIME_DIR: runtimeDir,
      XDG_SESSION_TYPE: 'wayland',
    });
    for (const event of [
      { type: 'move', x: 0.5, y: 0.5 },
      { type: 'key', key: 'ctrl+c' },
      { type: 'text', text: 'olá' },
    ]) {
      const res = await api.post(event);
      assert.equal(res.status, 501, JSON.stringify(event));
      assert.equal(res.body, unsupported);
    }
    await stopProcess(helper.process);
  });

  test('an X11 session stays on XTEST', async () => {
    const display = await startDisplay();
    const xclient = await XClient.start(config.xclient(), {
      ...display.env,
      ...noSession,
      DISPLAY: display.display,
    });
    const { helper, api } = await linuxHelperOn({ DISPLAY: display.display, XDG_SESSION_TYPE: 'x11' });
    const mark = xclient.mark();
    await api.input({ type: 'click', x: 1, y: 1, button: 'right' });
    await api.input({ type: 'text', text: 'Ab é' });
    const events = await xclient.waitSince(
      mark,
      (ev) => (xButtons(ev).length >= 2 && xTypedText(ev) === 'Ab é' ? ev : null),
      { what: 'the click and the text on the X display' },
    );
    assert.deepEqual(xButtons(events).map(([button, action]) => [button, action]), [
      [3, 'press'],
      [3, 'release'],
    ]);
    await stopProcess(helper.process);
  });
});
