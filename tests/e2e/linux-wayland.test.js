// The Linux helper in a Wayland session of headless sway, driven over loopback HTTP as the web
// application's page drives it, with the Wayland test client reporting what reached its
// full-screen window: exact pixels, buttons, the wheel, chords with their modifiers, and text on
// the seat's keymap and on spare keycodes; the held button released at the end; a compositor
// that goes away and comes back; no compositor; and an X11 session still on XTEST.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { config } from './lib/config.js';
import { startDisplay } from './lib/display.js';
import { request } from './lib/http.js';
import { linuxHelperOn, noSession, pixel } from './lib/linux_helper.js';
import { cleanUp, onCleanUp, stopProcess, waitExit } from './lib/processes.js';
import { output, startSway, stopSway } from './lib/sway.js';
import { WaylandClient, axes, buttons, evdevButton, keys, positions, typedText } from './lib/wlclient.js';
import { XClient, buttons as xButtons, typedText as xTypedText } from './lib/xclient.js';

const keysym = { shiftL: 0xffe1, controlL: 0xffe3, a: 0x61, capitalA: 0x41 };
const unsupported = '{"error":"unsupported_platform","ok":false,"platform":"linux"}\n';
const inputFailed = '{"error":"input_failed","ok":false}\n';

const px = (x) => pixel(x, output.width);
const py = (y) => pixel(y, output.height);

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

// Each case sends its events and checks what the window received since, once `count` events
// of the kind `select` picks have come (and a little longer, so that an extra one is seen too).
const cases = [
  ...[
    [0, 0],
    [1, 0],
    [0, 1],
    [1, 1],
    [0.5, 0.5],
  ].map(([x, y]) => ({
    name: `a move to (${x}, ${y}) lands on pixel (${px(x)}, ${py(y)})`,
    events: [{ type: 'move', x: 0.3, y: 0.7 }, { type: 'move', x, y }],
    select: positions,
    count: 2,
    check: (events) => assert.deepEqual(positions(events).at(-1), [px(x), py(y)]),
  })),
  ...[
    ['left', 0.25, 0.3],
    ['middle', 0.8, 0.6],
    ['right', 0.6, 0.2],
  ].map(([button, x, y]) => ({
    name: `a ${button} click presses and releases the ${button} button at (${x}, ${y})`,
    events: [{ type: 'click', x, y, button }],
    select: buttons,
    count: 2,
    check: (events) => {
      assert.deepEqual(buttons(events), [
        [evdevButton[button], 'press', px(x), py(y)],
        [evdevButton[button], 'release', px(x), py(y)],
      ]);
      const [press, release] = events.filter((e) => e.ev === 'button');
      assert.ok(release.t - press.t >= 29, `held ${release.t - press.t} ms`);
    },
  })),
  {
    name: 'press, move and release drag with the button held',
    events: [
      { type: 'down', x: 0.3, y: 0.4 },
      { type: 'move', x: 0.45, y: 0.45 },
      { type: 'move', x: 0.65, y: 0.55 },
      { type: 'up', x: 0.65, y: 0.55 },
    ],
    select: buttons,
    count: 2,
    check: (events) => {
      assert.deepEqual(buttons(events), [
        [evdevButton.left, 'press', px(0.3), py(0.4)],
        [evdevButton.left, 'release', px(0.65), py(0.55)],
      ]);
      const press = events.findIndex((e) => e.ev === 'button');
      const during = positions(events.slice(press, events.findLastIndex((e) => e.ev === 'button')));
      assert.deepEqual(during, [
        [px(0.45), py(0.45)],
        [px(0.65), py(0.55)],
      ]);
    },
  },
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
  {
    name: 'the wheel scrolls down for a positive deltaY and up for a negative one, in notches',
    events: [
      { type: 'wheel', x: 0.5, y: 0.5, deltaY: 240 },
      { type: 'wheel', x: 0.5, y: 0.5, deltaY: -100 },
      { type: 'wheel', x: 0.5, y: 0.5, deltaY: -360 },
    ],
    select: axes,
    count: 3,
    check: (events) =>
      assert.deepEqual(axes(events), [
        ['vertical', 30, 2, 'wheel'],
        ['vertical', -15, -1, 'wheel'],
        ['vertical', -45, -3, 'wheel'],
      ]),
  },
  {
    name: 'a chord presses in order, releases in reverse, with its modifiers in force',
    events: [{ type: 'key', key: 'Control+Shift+a' }],
    select: keys,
    count: 6,
    check: (events) => {
      assert.deepEqual(keys(events), [
        ['press', keysym.controlL],
        ['press', keysym.shiftL],
        ['press', keysym.capitalA],
        ['release', keysym.capitalA],
        ['release', keysym.shiftL],
        ['release', keysym.controlL],
      ]);
      const letter = events.find((e) => e.ev === 'key' && e.keysym === keysym.capitalA);
      assert.equal(letter.text, '\u0001', 'Control+Shift+a gives the control character');
      const mods = events.filter((e) => e.ev === 'modifiers').map((e) => e.depressed);
      assert.deepEqual(mods, [4, 5, 4, 0], 'Control, then Shift too, then each let go');
    },
  },
  {
    name: 'a lone capital is its letter with Shift',
    events: [{ type: 'key', key: 'A' }],
    select: keys,
    count: 4,
    check: (events) => {
      assert.deepEqual(keys(events), [
        ['press', keysym.shiftL],
        ['press', keysym.capitalA],
        ['release', keysym.capitalA],
        ['release', keysym.shiftL],
      ]);
      assert.equal(typedText(events), 'A');
    },
  },
  ...[
    ['ASCII on the keymap', 'Hello, World! 42'],
    ['Latin-1', 'Grüße, señor café à la crème ÿ'],
    ['other scripts and emoji', 'Ωλ привет 日本語 😀🎉 €'],
    ['a thousand mixed characters', mixedText(1000)],
  ].map(([what, text]) => ({
    name: `text: ${what} arrives whole and in order`,
    events: [{ type: 'text', text }],
    select: (events) => events.filter((e) => e.ev === 'key' && e.action === 'press'),
    count: [...text].length,
    timeoutMs: 20000,
    check: (events) => assert.equal(typedText(events), text),
  })),
];

describe('the Linux helper in a wlroots Wayland session', { timeout: 300000 }, () => {
  let sway;
  let client;
  let helper;
  let api;

  before(
    async () => {
      sway = await startSway();
      client = await WaylandClient.start({ ...process.env, ...noSession, ...sway.env });
      assert.deepEqual([client.ready.w, client.ready.h], [output.width, output.height]);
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

  for (const c of cases) {
    test(c.name, async () => {
      const mark = client.mark();
      for (const event of c.events) await api.input(event);
      await client.waitSince(mark, (ev) => c.select(ev).length >= c.count, {
        what: c.name,
        timeoutMs: c.timeoutMs ?? 10000,
      });
      await sleep(150);
      c.check(client.since(mark));
    });
  }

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
