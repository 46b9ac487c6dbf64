// The Linux helper on Xvfb, driven over loopback HTTP as the web application's page drives it,
// with the X test client reporting what reached its window: buttons, wheel, key chords and
// text, on the US, German and Brazilian layouts; the X pointer showing where a move took it;
// and the helper's answers where no X11 session can be reached or the X server goes away.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { config } from './lib/config.js';
import { displayNumbers, moveTargets, pointerLocation, screen, startDisplay } from './lib/display.js';
import { request } from './lib/http.js';
import { linuxHelperOn, noSession, pixel } from './lib/linux_helper.js';
import {
  cleanUp,
  requireTool,
  runBounded,
  stopProcess,
  waitExit,
  waitFor,
} from './lib/processes.js';
import { XClient, buttons, typedText } from './lib/xclient.js';
import { emptyKeycodes, keycodeOf, keymapDump } from './lib/x_keymap.js';

const keysym = {
  shiftL: 0xffe1,
  controlL: 0xffe3,
  altL: 0xffe9,
  superL: 0xffeb,
  levelThree: 0xfe03,
  left: 0xff51,
  home: 0xff50,
  next: 0xff56,
  del: 0xffff,
  f5: 0xffc2,
  ret: 0xff0d,
  a: 0x61,
  capitalA: 0x41,
  equal: 0x3d,
};

// Whether the key presses of events used a borrowed keycode.
function borrowed(events, empty) {
  return events.some((e) => e.ev === 'key' && empty.includes(e.keycode));
}

function setLayout(env, layout) {
  runBounded(requireTool('setxkbmap', 'x11-xkb-utils'), ['-layout', layout], { env });
}

describe('the Linux helper on an X11 session', { timeout: 300000 }, () => {
  let env;
  let client;
  let api;
  let helper;
  let keymapBefore;

  before(
    async () => {
      const display = await startDisplay();
      env = display.env;
      // The client keeps a connection open for the whole suite, so the X server does not reset
      // (and forget a layout set for a test) when the last other client leaves.
      client = await XClient.start(config.xclient(), { ...env, ...noSession, DISPLAY: display.display });
      assert.deepEqual([client.ready.w, client.ready.h], [screen.width, screen.height]);
      keymapBefore = keymapDump(env);
      ({ helper, api } = await linuxHelperOn({ DISPLAY: display.display }));
    },
    { timeout: 60000 },
  );

  // Waits for `count` matching events, then a little longer, so that an event sent twice or a
  // stray extra one is seen too.
  async function collect(mark, select, count, what, timeoutMs = 10000) {
    await client.waitSince(mark, (events) => select(events).length >= count, { timeoutMs, what });
    await sleep(150);
    return client.since(mark);
  }

  test('GET /health reports the linux platform', async () => {
    assert.equal(helper.platform, 'linux', 'the listening line names the platform');
    const res = await request(`${helper.helperUrl}/health`, { headers: { Origin: config.webOrigin() } });
    assert.equal(res.status, 200);
    assert.equal(res.body, '{"app":"kestrova-helper","ok":true,"platform":"linux"}\n');
  });

  describe('the pointer', () => {
    // A click holds the button 30 ms; a double click waits 60 ms between its clicks. The
    // server's time stamps are whole milliseconds: a millisecond less allows for rounding.
    const clicks = [
      { button: 'left', x: 0.25, y: 0.3, number: 1 },
      { button: 'middle', x: 0.8, y: 0.6, number: 2 },
      { button: 'right', x: 0.6, y: 0.2, number: 3 },
      { button: undefined, x: 1, y: 1, number: 1 },
    ];
    for (const { button, x, y, number } of clicks) {
      const name = `a ${button ?? 'default'} click presses and releases button ${number} at (${x}, ${y})`;
      test(name, async () => {
        const mark = client.mark();
        await api.input({ type: 'click', x, y, button });
        const events = await collect(mark, buttons, 2, `a click of button ${number}`);
        const px = pixel(x, screen.width);
        const py = pixel(y, screen.height);
        assert.deepEqual(buttons(events), [
          [number, 'press', px, py],
          [number, 'release', px, py],
        ]);
        const [press, release] = events.filter((e) => e.ev === 'button');
        assert.ok(release.t - press.t >= 29, `held ${release.t - press.t} ms`);
      });
    }

    test('a double click is two clicks at one place, close enough to be one double click', async () => {
      const mark = client.mark();
      await api.input({ type: 'dblclick', x: 0.4, y: 0.45 });
      const events = await collect(mark, buttons, 4, 'a double click');
      const px = pixel(0.4, screen.width);
      const py = pixel(0.45, screen.height);
      assert.deepEqual(buttons(events), [
        [1, 'press', px, py],
        [1, 'release', px, py],
        [1, 'press', px, py],
        [1, 'release', px, py],
      ]);
      const t = events.filter((e) => e.ev === 'button').map((e) => e.t);
      const gaps = t.slice(1).map((v, i) => v - t[i]);
      assert.ok(gaps[0] >= 29 && gaps[1] >= 59 && gaps[2] >= 29, `gaps ${gaps} ms`);
      // X toolkits count two presses within 400 ms (GTK's and Qt's default) as a double click.
      assert.ok(t[2] - t[0] < 400, `the second press came ${t[2] - t[0]} ms after the first`);
    });

    test('press, move and release drag with the button held', async () => {
      const mark = client.mark();
      await api.input({ type: 'down', x: 0.3, y: 0.4 });
      await api.input({ type: 'move', x: 0.45, y: 0.45 });
      await api.input({ type: 'move', x: 0.65, y: 0.55 });
      await api.input({ type: 'up', x: 0.65, y: 0.55 });
      const events = await collect(mark, buttons, 2, 'the drag');
      const seen = events.filter((e) => e.ev === 'button');
      assert.deepEqual(buttons(events), [
        [1, 'press', pixel(0.3, screen.width), pixel(0.4, screen.height)],
        [1, 'release', pixel(0.65, screen.width), pixel(0.55, screen.height)],
      ]);
      const between = events.slice(events.indexOf(seen[0]) + 1, events.indexOf(seen[1]));
      const moves = between.filter((e) => e.ev === 'motion');
      assert.ok(moves.length >= 2, 'the window saw the pointer move with the button held');
      // Button1Mask: the button is down during every move in between.
      assert.ok(moves.every((e) => (e.state & 0x100) !== 0), JSON.stringify(moves));
      assert.deepEqual(
        moves.map((e) => [e.x, e.y]).slice(-1),
        [[pixel(0.65, screen.width), pixel(0.55, screen.height)]],
      );
    });

    // Wheel units are -1.2 × deltaY, truncated, at least one; 120 make a notch, at least one.
    const wheels = [
      { deltaY: 100, button: 5, notches: 1 },
      { deltaY: -100, button: 4, notches: 1 },
      { deltaY: 150, button: 5, notches: 1 },
      { deltaY: 250, button: 5, notches: 2 },
      { deltaY: -0.4, button: 4, notches: 1 },
      { deltaY: 10000, button: 5, notches: 100 },
    ];
    for (const { deltaY, button, notches } of wheels) {
      test(`a wheel turn of deltaY ${deltaY} clicks button ${button} ${notches} times`, async () => {
        const mark = client.mark();
        await api.input({ type: 'wheel', x: 0.55, y: 0.25, deltaY });
        const events = await collect(mark, buttons, 2 * notches, 'the wheel clicks');
        const px = pixel(0.55, screen.width);
        const py = pixel(0.25, screen.height);
        assert.deepEqual(
          buttons(events),
          Array.from({ length: notches }, () => [
            [button, 'press', px, py],
            [button, 'release', px, py],
          ]).flat(),
        );
      });
    }

    for (const { x, y, at } of moveTargets) {
      test(`a move to (${x}, ${y}) puts the X pointer at (${at})`, async () => {
        await api.input({ type: 'move', x: (x + 0.5) % 1, y: (y + 0.5) % 1 });
        await api.input({ type: 'move', x, y });
        assert.deepEqual(pointerLocation(env), { x: at[0], y: at[1] });
      });
    }

    test('moves land in the primary monitor, its origin added, while one is marked', async () => {
      const xrandr = requireTool('xrandr', 'x11-xserver-utils');
      runBounded(xrandr, ['--setmonitor', '*kestrova-primary', '640/100x400/100+320+200', 'none'], { env });
      try {
        const cases = [
          { x: 0, y: 0, at: { x: 320, y: 200 } },
          { x: 1, y: 1, at: { x: 959, y: 599 } },
          { x: 0.5, y: 0.5, at: { x: 639, y: 399 } },
        ];
        for (const { x, y, at } of cases) {
          await api.input({ type: 'move', x, y });
          assert.deepEqual(pointerLocation(env), at, `a move to (${x}, ${y})`);
        }
      } finally {
        runBounded(xrandr, ['--delmonitor', 'kestrova-primary'], { env });
      }
      await api.input({ type: 'move', x: 1, y: 1 });
      assert.deepEqual(pointerLocation(env), { x: screen.width - 1, y: screen.height - 1 });
    });
  });

  // Presses in the order of the chord, releases in reverse, and every key released.
  function assertChord(events, pressedKeysyms, what) {
    const presses = events.filter((e) => e.ev === 'key' && e.action === 'press');
    const releases = events.filter((e) => e.ev === 'key' && e.action === 'release');
    assert.deepEqual(
      presses.map((e) => e.keysym),
      pressedKeysyms,
      `${what}: keysyms of the presses`,
    );
    assert.deepEqual(
      releases.map((e) => e.keycode),
      presses.map((e) => e.keycode).reverse(),
      `${what}: released in reverse`,
    );
    const order = events.filter((e) => e.ev === 'key').map((e) => e.action);
    assert.deepEqual(order, [...presses.map(() => 'press'), ...releases.map(() => 'release')]);
  }

  const pressesOf = (events) => events.filter((e) => e.ev === 'key' && e.action === 'press');

  describe('key chords on the US layout', () => {
    const chords = [
      { key: 'ctrl+shift+ArrowLeft', keysyms: [keysym.controlL, keysym.shiftL, keysym.left] },
      { key: 'ctrl+alt+del', keysyms: [keysym.controlL, keysym.altL, keysym.del] },
      { key: 'shift+Home', keysyms: [keysym.shiftL, keysym.home] },
      { key: 'ctrl+F5', keysyms: [keysym.controlL, keysym.f5] },
      { key: 'PgDn', keysyms: [keysym.next] },
      { key: 'Meta', keysyms: [keysym.superL] },
      { key: 'Enter', keysyms: [keysym.ret] },
      // No Shift of its own: the letter's key under Control, as Windows presses virtual keys.
      { key: 'Control+A', keysyms: [keysym.controlL, keysym.a] },
      { key: 'ctrl+=', keysyms: [keysym.controlL, keysym.equal] },
    ];
    for (const { key, keysyms } of chords) {
      test(`"${key}" presses ${keysyms.length} keys in order and releases them in reverse`, async () => {
        const mark = client.mark();
        await api.input({ type: 'key', key });
        const events = await collect(mark, (ev) => ev.filter((e) => e.ev === 'key'), 2 * keysyms.length, key);
        assertChord(events, keysyms, key);
      });
    }

    // One-name lists that type a character; "mapped" says whether a borrowed keycode was needed.
    const typed = [
      { key: 'A', text: 'A', keysyms: [keysym.shiftL, keysym.capitalA], mapped: false },
      { key: 'a', text: 'a', mapped: false },
      { key: 'shift+7', text: '&', mapped: false },
      { key: ';', text: ';', mapped: false },
      { key: '{', text: '{', mapped: false },
      { key: 'é', text: 'é', mapped: true },
      { key: 'F13', text: 'F13', mapped: false },
    ];
    for (const { key, text, keysyms, mapped } of typed) {
      test(`"${key}" types ${JSON.stringify(text)}`, async () => {
        const mark = client.mark();
        await api.input({ type: 'key', key });
        const events = await collect(mark, pressesOf, 1, `the character of ${key}`);
        assert.equal(typedText(events), text);
        if (keysyms) assertChord(events, keysyms, key);
        assert.equal(
          borrowed(events, emptyKeycodes(env)),
          mapped,
          'a borrowed keycode only for a character no key gives',
        );
      });
    }

    test('a lone "a", "A" and "é" type themselves with Caps Lock on, and again once it is off', async () => {
      const xdotool = requireTool('xdotool');
      // The lock as the X client's key events report it: Lock in their state.
      const lockBit = 0x2;
      let locked = false;
      const toggleCapsLock = async () => {
        const mark = client.mark();
        runBounded(xdotool, ['key', 'Caps_Lock'], { env });
        await collect(mark, (ev) => ev.filter((e) => e.ev === 'key'), 2, 'the Caps Lock key');
        locked = !locked;
      };
      try {
        for (const lock of [true, false]) {
          await toggleCapsLock();
          // "é" goes through a borrowed keycode, which Xlib would give its capital under the lock
          // unless the keycode's type takes the lock in.
          for (const key of ['a', 'A', 'é']) {
            const mark = client.mark();
            await api.input({ type: 'key', key });
            const events = await collect(mark, pressesOf, 1, `${key} with Caps Lock ${lock ? 'on' : 'off'}`);
            const what = `"${key}" with Caps Lock ${lock ? 'on' : 'off'}`;
            const typing = pressesOf(events).filter((e) => e.text !== '');
            assert.equal(typing.length, 1, `${what}: one key gave a character`);
            assert.equal((typing[0].state & lockBit) !== 0, lock, `${what}: the lock state the client saw`);
            assert.equal(typedText(events), key, what);
          }
        }
      } finally {
        if (locked) runBounded(xdotool, ['key', 'Caps_Lock'], { env });
      }
    });

    test('a chord with a name no key has presses nothing', async () => {
      const mark = client.mark();
      for (const key of ['ctrl+é', 'a+b']) {
        const res = await api.post({ type: 'key', key });
        assert.equal(res.status, 400, key);
        assert.deepEqual(res.json, { ok: false, error: 'unknown_key' }, key);
      }
      await sleep(300);
      assert.deepEqual(client.since(mark), []);
    });
  });

  describe('text', () => {
    const pattern = 'Olá, ação! Привет, мир. 日本語 😀🎉 ñ ';
    let long = '';
    while ([...long].length + [...pattern].length <= 1000) long += pattern;
    long += 'x'.repeat(1000 - [...long].length);
    const texts = [
      { what: 'accented letters', text: 'Ação, pé, avô, über, naïve, Ñandú' },
      { what: 'CJK and emoji', text: '日本語の文字 😀 🎉 한국어 中文' },
      // Return gives the client "\r".
      { what: 'a line feed, a lone CR and CR LF, each one Return', text: 'a\nb\rc\r\nd', typed: 'a\rb\rc\rd' },
      {
        what: 'a tab, and control characters typed as nothing',
        text: 'a\tb\u0001c\u007fd\u0085e',
        typed: 'a\tbcde',
      },
      { what: `${[...long].length} mixed characters`, text: long },
      // Ten times the empty keycodes, each character coming back: batch after batch of them.
      {
        what: '600 characters of 200 that no key gives',
        text: Array.from({ length: 600 }, (_, i) => String.fromCodePoint(0x4e00 + (i % 200))).join(''),
      },
    ];
    for (const { what, text, typed = text } of texts) {
      test(`${what} arrive whole and in order`, async () => {
        const mark = client.mark();
        await api.input({ type: 'text', text });
        const count = [...typed].length;
        await client.waitSince(mark, (events) => pressesOf(events).length >= count, {
          timeoutMs: 60000,
          what: `${count} characters`,
        });
        await sleep(150);
        assert.equal(typedText(client.since(mark)), typed);
      });
    }

    test('the borrowed keycodes are empty again: the keymap is as before the suite', () => {
      assert.equal(keymapDump(env), keymapBefore);
    });
  });

  describe('other layouts', () => {
    // Characters the US layout has on other keys, with the modifiers each needs here. The
    // German layout has "`" only as a dead key, which types nothing alone: a borrowed keycode
    // types it.
    const layouts = [
      { layout: 'de', text: '=/[;\'`', levelThree: '[', notOnKeys: '`' },
      { layout: 'br', text: '/;[]\'=', levelThree: null, notOnKeys: '' },
    ];
    for (const { layout, text, levelThree, notOnKeys } of layouts) {
      test(`on the ${layout} layout, single punctuation keys give their characters`, async () => {
        setLayout(env, layout);
        try {
          const empty = emptyKeycodes(env);
          for (const c of text) {
            const mark = client.mark();
            await api.input({ type: 'key', key: c });
            const events = await collect(mark, pressesOf, 1, `the character ${c}`);
            assert.equal(typedText(events), c, `"${c}" on ${layout}`);
            assert.equal(borrowed(events, empty), notOnKeys.includes(c), `"${c}" on a key of ${layout}`);
            if (c === levelThree) {
              assert.ok(
                pressesOf(events).some((e) => e.keysym === keysym.levelThree),
                `"${c}" is typed with AltGr on ${layout}`,
              );
            }
          }
          const mark = client.mark();
          await api.input({ type: 'text', text });
          await collect(mark, pressesOf, [...text].length, 'the text');
          assert.equal(typedText(client.since(mark)), text);
        } finally {
          setLayout(env, 'us');
        }
      });
    }

    // These layouts name their letters with keysyms older than Unicode's (Cyrillic_a, lstroke).
    const texts = [
      { layout: 'ru', text: 'Привет, мир! Ёлка' },
      { layout: 'pl', text: 'Zażółć gęślą jaźń' },
    ];
    for (const { layout, text } of texts) {
      test(`on the ${layout} layout, a text finds its characters on the keys`, async () => {
        setLayout(env, layout);
        try {
          const empty = emptyKeycodes(env);
          const mark = client.mark();
          await api.input({ type: 'text', text });
          const events = await collect(mark, pressesOf, [...text].length, 'the text');
          assert.equal(typedText(events), text);
          assert.ok(!borrowed(events, empty), 'no borrowed keycode');
        } finally {
          setLayout(env, 'us');
        }
      });
    }

    test('on the ru layout, which has no Latin letters, a lone letter types itself', async () => {
      setLayout(env, 'ru');
      try {
        for (const key of ['A', 'z', '7']) {
          const mark = client.mark();
          await api.input({ type: 'key', key });
          const events = await collect(mark, pressesOf, 1, `the letter ${key}`);
          assert.equal(typedText(events), key);
        }
      } finally {
        setLayout(env, 'us');
      }
    });

    test('on the de layout, "ctrl+=" presses Control and the key that carries "="', async () => {
      setLayout(env, 'de');
      try {
        const equalKey = keycodeOf(env, '0');
        const mark = client.mark();
        await api.input({ type: 'key', key: 'ctrl+=' });
        const events = await collect(mark, (ev) => ev.filter((e) => e.ev === 'key'), 4, 'ctrl+=');
        assert.deepEqual(
          pressesOf(events).map((e) => e.keycode),
          [keycodeOf(env, 'Control_L'), equalKey],
        );
        assertChord(events, pressesOf(events).map((e) => e.keysym), 'ctrl+=');
      } finally {
        setLayout(env, 'us');
      }
    });
  });

  after(async () => {
    const dir = join(config.outDir(), 'artifacts');
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'xclient-events.log'), client?.text ?? '');
  });
});

describe('quitting with a button held', { timeout: 120000 }, () => {
  test('releases the button where the pointer is, before the helper ends', async () => {
    const display = await startDisplay();
    const clientEnv = { ...display.env, ...noSession, DISPLAY: display.display };
    const client = await XClient.start(config.xclient(), clientEnv);
    const { helper, api } = await linuxHelperOn({ DISPLAY: display.display });
    const mark = client.mark();
    await api.input({ type: 'down', x: 0.3, y: 0.3 });
    const quit = await request(new URL('/__quit', helper.pageUrl).href);
    assert.equal(quit.body, 'ok');
    assert.ok(await waitExit(helper.process, 10000), 'the helper ended after the quit request');
    const events = await client.waitSince(mark, (ev) => (buttons(ev).length >= 2 ? ev : null), {
      what: 'the release',
    });
    const at = [pixel(0.3, screen.width), pixel(0.3, screen.height)];
    assert.deepEqual(buttons(events), [
      [1, 'press', ...at],
      [1, 'release', ...at],
    ]);
  });
});

describe('where no X11 session can be reached', { timeout: 120000 }, () => {
  const unsupported = '{"error":"unsupported_platform","ok":false,"platform":"linux"}\n';

  async function assertUnsupported(sessionEnv, what) {
    const { helper, api } = await linuxHelperOn(sessionEnv);
    try {
      const health = await request(`${helper.helperUrl}/health`);
      assert.equal(health.body, '{"app":"kestrova-helper","ok":true,"platform":"linux"}\n', what);
      for (const event of [
        { type: 'click', x: 0.5, y: 0.5 },
        { type: 'key', key: 'ctrl+c' },
        { type: 'text', text: 'olá' },
      ]) {
        const res = await api.post(event);
        assert.equal(res.status, 501, `${what}: ${JSON.stringify(event)}`);
        assert.equal(res.body, unsupported, what);
      }
    } finally {
      await stopProcess(helper.process);
    }
    return helper;
  }

  test('without DISPLAY the helper answers 501 and writes its two lines, as before', async () => {
    const helper = await assertUnsupported({}, 'no DISPLAY');
    // The two lines come from two threads, in either order.
    assert.deepEqual(
      helper.process.stderrLines().sort(),
      [
        `kestrova-helper: page at ${helper.pageUrl} (browser not opened)`,
        `kestrova-helper: listening on http://127.0.0.1:${helper.helperPort} (platform linux)`,
      ].sort(),
    );
  });

  test('a Wayland session, a server without XTEST, a missing or refusing server answer 501', async () => {
    const display = await startDisplay();
    const clientEnv = { ...display.env, ...noSession, DISPLAY: display.display };
    const client = await XClient.start(config.xclient(), clientEnv);
    const mark = client.mark();
    // A runtime folder with no compositor in it, so that a compositor of the machine's own
    // desktop is never reached.
    const noCompositor = join(config.outDir(), `no-compositor-${process.pid}`);
    mkdirSync(noCompositor, { recursive: true, mode: 0o700 });
    const sessions = [
      [{ DISPLAY: '' }, 'an empty DISPLAY'],
      [
        { DISPLAY: display.display, WAYLAND_DISPLAY: 'wayland-0', XDG_RUNTIME_DIR: noCompositor },
        'WAYLAND_DISPLAY set',
      ],
      [{ DISPLAY: display.display, XDG_SESSION_TYPE: 'wayland' }, 'a wayland session type'],
      [{ DISPLAY: ':7919' }, 'no server on the display'],
    ];
    for (const [sessionEnv, what] of sessions) await assertUnsupported(sessionEnv, what);
    await sleep(200);
    assert.deepEqual(client.since(mark), [], 'nothing reached the X11 windows');

    // The same display in an X11 session is reached: the cases above were refused for their
    // reason, not for the display.
    const { helper, api } = await linuxHelperOn({ DISPLAY: display.display, XDG_SESSION_TYPE: 'x11' });
    await api.input({ type: 'click', x: 0.5, y: 0.5 });
    await client.waitSince(mark, (ev) => buttons(ev).length >= 2, { what: 'the control click' });
    await stopProcess(helper.process);

    const noXtest = await startDisplay({ args: ['-extension', 'XTEST'] });
    await assertUnsupported({ DISPLAY: noXtest.display }, 'a server without XTEST');

    const cookies = join(config.outDir(), `xauth-${process.pid}`);
    const xauth = requireTool('xauth');
    // One cookie for every display number the runs take.
    const cookie = '0123456789abcdef0123456789abcdef';
    const { first, last } = displayNumbers;
    const entries = Array.from({ length: last - first + 1 }, (_, i) => `add :${first + i} . ${cookie}`);
    writeFileSync(`${cookies}.commands`, `${entries.join('\n')}\n`);
    writeFileSync(cookies, '');
    runBounded(xauth, ['-f', cookies, 'source', `${cookies}.commands`]);
    const guarded = await startDisplay({ args: ['-auth', cookies], env: { XAUTHORITY: cookies } });
    await assertUnsupported({ DISPLAY: guarded.display, XAUTHORITY: `${cookies}.none` }, 'no authorisation');
    const allowed = await linuxHelperOn({ DISPLAY: guarded.display, XAUTHORITY: cookies });
    await allowed.api.input({ type: 'move', x: 0.5, y: 0.5 });
    await stopProcess(allowed.helper.process);
  });
});

describe('an X server that goes away', { timeout: 120000 }, () => {
  test('the event that finds it gone fails with 500, the next finds none, a new one is used', async () => {
    const first = await startDisplay();
    const number = Number(first.display.slice(1));
    const { helper, api } = await linuxHelperOn({ DISPLAY: first.display });
    await api.input({ type: 'move', x: 0.25, y: 0.25 });
    await stopProcess(first.server);

    const lost = await api.post({ type: 'move', x: 0.5, y: 0.5 });
    assert.equal(lost.status, 500);
    assert.equal(lost.body, '{"error":"input_failed","ok":false}\n');
    const none = await api.post({ type: 'text', text: 'a' });
    assert.equal(none.status, 501);

    const second = await startDisplay({ number });
    await waitFor(async () => (await api.post({ type: 'move', x: 0.75, y: 0.5 })).status === 200, {
      timeoutMs: 10000,
      what: 'the helper to reach the new X server',
    });
    assert.deepEqual(pointerLocation(second.env), {
      x: pixel(0.75, screen.width),
      y: pixel(0.5, screen.height),
    });
    assert.ok(helper.process.alive(), 'the helper outlived its X server');
    assert.deepEqual(
      helper.process.stderrLines().filter((l) => !l.startsWith('kestrova-helper: ')),
      [],
      'nothing but its own lines on standard error',
    );
  });
});

after(cleanUp);
