// The Windows helper under Wine, driven over loopback HTTP as the web application's page drives
// it, with the probe window reporting what reached it: buttons, wheel, key chords and text, and
// the X pointer showing where a move took the cursor.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { config } from './lib/config.js';
import { moveTargets, pointerLocation, screen, startDisplay } from './lib/display.js';
import { ControlApi, request } from './lib/http.js';
import { startHelper } from './lib/helper.js';
import { Probe, buttons, charUnits, closeAndCleanUp, keyStrokes } from './lib/probe.js';
import { requireTool, runBounded, waitExit, waitFor } from './lib/processes.js';
import { createPrefix } from './lib/wine.js';

let env;
let probe;
let api;
let helper;
let prefix;
let helperExe;

before(
  async () => {
    const outDir = config.outDir();
    helperExe = config.helperExe();
    const probeExe = config.probeExe();
    const display = await startDisplay();
    prefix = createPrefix(outDir, { display: display.display });
    env = display.env;
    probe = await Probe.start(prefix, probeExe, outDir);
    assert.deepEqual([probe.ready.w, probe.ready.h], [screen.width, screen.height]);
    helper = await startHelper((extra) =>
      prefix.start(helperExe, [], { env: extra, name: 'kestrova-helper.exe' }),
    );
    api = new ControlApi(helper.helperUrl, config.webOrigin());
  },
  { timeout: 240000 },
);

after(() => closeAndCleanUp(probe));

// Where an absolute SendInput position lands: the record carries x × 65535 truncated, which the
// system scales to the screen's pixels.
function pixel(fraction, size) {
  return Math.floor((Math.trunc(fraction * 65535) * size) / 65536);
}

function assertAt(event, x, y, what) {
  assert.ok(
    Math.abs(event.x - pixel(x, screen.width)) <= 1 && Math.abs(event.y - pixel(y, screen.height)) <= 1,
    `${what} at (${event.x}, ${event.y}), expected about (${pixel(x, screen.width)}, ${pixel(y, screen.height)})`,
  );
}

// A click holds the button 30 ms; a double click waits 60 ms between its clicks. The messages'
// own time stamps, in whole milliseconds, are compared, less a millisecond for rounding.
const pressMs = 29;
const betweenClicksMs = 59;

function assertGaps(events, minimumGaps) {
  const gaps = events.slice(1).map((e, i) => e.mt - events[i].mt);
  assert.ok(
    gaps.every((gap, i) => gap >= minimumGaps[i]),
    `gaps between the button messages ${gaps} ms, expected at least ${minimumGaps} ms`,
  );
}

// Waits for `count` matching messages, then a little longer, so that a message sent twice or
// a stray extra one is seen too.
async function collect(mark, select, count, what, timeoutMs = 10000) {
  await probe.waitSince(mark, (events) => select(events).length >= count, { timeoutMs, what });
  await sleep(150);
  return probe.since(mark);
}

describe('the control API of the Windows executable', { timeout: 120000 }, () => {
  test('GET /health reports the windows platform, with the CORS headers for the application', async () => {
    assert.equal(helper.platform, 'windows', 'the listening line names the platform');
    const res = await request(`${helper.helperUrl}/health`, { headers: { Origin: config.webOrigin() } });
    assert.equal(res.status, 200);
    assert.equal(res.body, '{"app":"kestrova-helper","ok":true,"platform":"windows"}\n');
    assert.equal(res.headers['access-control-allow-origin'], config.webOrigin());
    assert.equal(res.headers['content-type'], 'application/json');
  });

  test('refused events inject nothing', async () => {
    const cases = [
      { event: { type: 'key', key: 'a+b' }, status: 400, error: 'unknown_key' },
      { event: { type: 'key', key: 'ctrl+é' }, status: 400, error: 'unknown_key' },
      { event: { type: 'click', x: 1.5, y: 0.5 }, status: 400, error: 'invalid_coordinates' },
      { event: { type: 'text', text: '' }, status: 400, error: 'invalid_text' },
    ];
    const mark = probe.mark();
    for (const { event, status, error } of cases) {
      const res = await api.post(event);
      assert.equal(res.status, status, JSON.stringify(event));
      assert.deepEqual(res.json, { ok: false, error }, JSON.stringify(event));
    }
    await sleep(300);
    const seen = probe.since(mark).filter((e) => e.ev !== 'done');
    assert.deepEqual(seen, [], `no message reached the window, but ${JSON.stringify(seen)} did`);
  });
});

describe('the pointer', { timeout: 120000 }, () => {
  // Positions stay clear of the text field in the bottom-left corner and far enough apart that
  // two clicks never count as one double click.
  const clicks = [
    { button: 'left', x: 0.25, y: 0.3 },
    { button: 'right', x: 0.6, y: 0.2 },
    { button: 'middle', x: 0.8, y: 0.6 },
    { button: undefined, x: 0.5, y: 0.5, expect: 'left' },
  ];
  for (const { button, x, y, expect = button } of clicks) {
    test(`a ${button ?? 'default'} click presses and releases ${expect} at (${x}, ${y})`, async () => {
      const mark = probe.mark();
      await api.input({ type: 'click', x, y, button });
      const events = await collect(mark, buttons, 2, `a ${expect} click`);
      const seen = events.filter((e) => e.ev === 'button');
      assert.deepEqual(
        seen.map((e) => [e.button, e.action]),
        [
          [expect, 'down'],
          [expect, 'up'],
        ],
      );
      seen.forEach((e) => assertAt(e, x, y, `${expect} ${e.action}`));
      assertGaps(seen, [pressMs]);
    });
  }

  const doubleClicks = [
    { button: 'left', x: 0.4, y: 0.45 },
    { button: 'right', x: 0.7, y: 0.35 },
  ];
  for (const { button, x, y } of doubleClicks) {
    test(`a ${button} double click arrives as a double click`, async () => {
      const mark = probe.mark();
      await api.input({ type: 'dblclick', x, y, button });
      const events = await collect(mark, buttons, 4, `a ${button} double click`);
      const seen = events.filter((e) => e.ev === 'button');
      assert.deepEqual(
        seen.map((e) => [e.button, e.action]),
        [
          [button, 'down'],
          [button, 'up'],
          [button, 'dblclk'],
          [button, 'up'],
        ],
      );
      seen.forEach((e) => assertAt(e, x, y, `${button} ${e.action}`));
      assertGaps(seen, [pressMs, betweenClicksMs, pressMs]);
    });
  }

  test('press, move and release drag from one place to another', async () => {
    const from = { x: 0.3, y: 0.4 };
    const to = { x: 0.65, y: 0.55 };
    const mark = probe.mark();
    await api.input({ type: 'down', ...from });
    await api.input({ type: 'move', x: 0.45, y: 0.45 });
    await api.input({ type: 'move', ...to });
    await api.input({ type: 'up', ...to });
    const events = await collect(mark, buttons, 2, 'the drag');
    const seen = events.filter((e) => e.ev === 'button');
    assert.deepEqual(
      seen.map((e) => [e.button, e.action]),
      [
        ['left', 'down'],
        ['left', 'up'],
      ],
    );
    assertAt(seen[0], from.x, from.y, 'the press');
    assertAt(seen[1], to.x, to.y, 'the release');
    const drags = events
      .slice(events.indexOf(seen[0]), events.indexOf(seen[1]))
      .filter((e) => e.ev === 'drag');
    assert.ok(drags.length > 0, 'the window saw the pointer move with the button held');
    assert.ok(
      drags.every((e) => (e.keys & 1) === 1),
      'MK_LBUTTON is set on every move in between',
    );
    const last = drags.at(-1);
    assert.ok(
      Math.abs(last.x - Math.trunc((screen.width - 1) * to.x)) <= 1 &&
        Math.abs(last.y - Math.trunc((screen.height - 1) * to.y)) <= 1,
      `the last move ends at the release point, not at (${last.x}, ${last.y})`,
    );
  });

  // Wheel units are -1.2 times deltaY, truncated, and never 0 for a non-zero deltaY.
  const wheels = [
    { deltaY: 100, delta: -120 },
    { deltaY: -100, delta: 120 },
    { deltaY: 53, delta: -63 },
    { deltaY: 0.4, delta: -1 },
    { deltaY: -3, delta: 3 },
  ];
  for (const { deltaY, delta } of wheels) {
    test(`a wheel turn of deltaY ${deltaY} arrives as ${delta}`, async () => {
      const x = 0.55;
      const y = 0.25;
      const mark = probe.mark();
      await api.input({ type: 'wheel', x, y, deltaY });
      const events = await collect(mark, (ev) => ev.filter((e) => e.ev === 'wheel'), 1, 'the wheel message');
      const wheel = events.filter((e) => e.ev === 'wheel');
      assert.deepEqual(
        wheel.map((e) => e.delta),
        [delta],
      );
      assertAt(wheel[0], x, y, 'the wheel');
    });
  }

  for (const { x, y, at } of moveTargets) {
    test(`a move to (${x}, ${y}) puts the X pointer at (${at})`, async () => {
      await api.input({ type: 'move', x, y });
      let last;
      await waitFor(
        () => {
          last = pointerLocation(env);
          return last.x === at[0] && last.y === at[1];
        },
        { timeoutMs: 5000, what: `the pointer at (${at})` },
      ).catch((error) => {
        error.message += `; it is at (${last.x}, ${last.y})`;
        throw error;
      });
    });
  }
});

// Virtual keys as [code, extended bit]: the arrows, the editing block and the Windows key carry
// the extended bit; Enter, the modifiers and the function keys do not.
const K = {
  shift: [0x10, 0],
  control: [0x11, 0],
  alt: [0x12, 0],
  enter: [0x0d, 0],
  left: [0x25, 1],
  del: [0x2e, 1],
  home: [0x24, 1],
  pageDown: [0x22, 1],
  meta: [0x5b, 1],
  f5: [0x74, 0],
  a: [0x41, 0],
  seven: [0x37, 0],
  semicolon: [0xba, 0],
  capsLock: [0x14, 0],
};

// The key messages a chord must give: the keys pressed in order, then released in reverse.
function strokesOf(...keys) {
  return [
    ...keys.map(([vk, ext]) => ['down', vk, ext]),
    ...[...keys].reverse().map(([vk, ext]) => ['up', vk, ext]),
  ];
}

describe('key chords', { timeout: 120000 }, () => {
  const chords = [
    { key: 'ctrl+shift+ArrowLeft', strokes: strokesOf(K.control, K.shift, K.left) },
    { key: 'ctrl+alt+del', strokes: strokesOf(K.control, K.alt, K.del) },
    { key: 'option+left', strokes: strokesOf(K.alt, K.left) },
    { key: 'shift+Home', strokes: strokesOf(K.shift, K.home) },
    { key: 'ctrl+F5', strokes: strokesOf(K.control, K.f5) },
    { key: 'PgDn', strokes: strokesOf(K.pageDown) },
    { key: 'Meta', strokes: strokesOf(K.meta) },
    { key: 'Enter', strokes: strokesOf(K.enter) },
  ];
  for (const { key, strokes } of chords) {
    test(`"${key}" presses and releases ${strokes.length / 2} keys with the right extended bits`, async () => {
      const mark = probe.mark();
      await api.input({ type: 'key', key });
      const events = await collect(mark, keyStrokes, strokes.length, `the keys of ${key}`);
      assert.deepEqual(keyStrokes(events), strokes);
    });
  }

  // Single keys that type a character: the characters show that the modifiers were held.
  const typed = [
    { key: 'A', strokes: strokesOf(K.shift, K.a), text: 'A' },
    { key: 'a', strokes: strokesOf(K.a), text: 'a' },
    { key: 'shift+7', strokes: strokesOf(K.shift, K.seven), text: '&' },
    { key: ';', strokes: strokesOf(K.semicolon), text: ';' },
    { key: 'é', strokes: null, text: 'é' },
  ];
  for (const { key, strokes, text } of typed) {
    test(`"${key}" types ${JSON.stringify(text)}`, async () => {
      await probe.clear();
      const mark = probe.mark();
      await api.input({ type: 'key', key });
      const events = await collect(mark, charUnits, text.length, `the character of ${key}`);
      if (strokes) assert.deepEqual(keyStrokes(events), strokes);
      assert.deepEqual(
        charUnits(events),
        [...text].map((c) => c.charCodeAt(0)),
      );
      assert.equal(await probe.text(), text);
    });
  }
});

// Caps Lock is the X server's, as a user's would be: Wine follows its lock state, and the
// helper asks what the letter's key types with it before choosing Shift.
describe('a lone letter with Caps Lock on and off', { timeout: 120000 }, () => {
  let capsLockOn = false;

  async function turnCapsLock(on) {
    const mark = probe.mark();
    runBounded(requireTool('xdotool'), ['key', 'Caps_Lock'], { env });
    capsLockOn = !capsLockOn;
    // The key reaches the probe, whose thread then sees the new lock state.
    const capsLockStrokes = (events) => keyStrokes(events).filter(([, vk]) => vk === K.capsLock[0]);
    await collect(mark, capsLockStrokes, 2, 'the Caps Lock key');
    const { state } = await probe.command('capslock');
    assert.equal(state & 1, on ? 1 : 0, `GetKeyState(VK_CAPITAL) is ${state} in the probe`);
  }

  after(async () => {
    if (capsLockOn) await turnCapsLock(false);
  });

  for (const on of [true, false]) {
    test(`Caps Lock turned ${on ? 'on' : 'off'} through the X server reaches the probe`, async () => {
      await turnCapsLock(on);
    });
    // Shift goes with the letter whose case Caps Lock does not give.
    for (const key of ['a', 'A']) {
      const strokes = on === (key === 'a') ? strokesOf(K.shift, K.a) : strokesOf(K.a);
      test(`with Caps Lock ${on ? 'on' : 'off'}, "${key}" types itself`, async () => {
        await probe.clear();
        const mark = probe.mark();
        await api.input({ type: 'key', key });
        const events = await collect(mark, charUnits, 1, `the character of ${key}`);
        assert.deepEqual(charUnits(events), [key.charCodeAt(0)]);
        assert.deepEqual(keyStrokes(events), strokes);
        assert.equal(await probe.text(), key);
      });
    }
  }
});

describe('text', { timeout: 120000 }, () => {
  // 99 letters leave no room for the astral character's two halves in the first SendInput
  // chunk: the pair goes whole into the second.
  const long =
    'x'.repeat(99) +
    '😀' +
    Array.from({ length: 80 }, (_, i) => `${String(i).padStart(3, '0')} ação|`).join('');
  const texts = [
    { what: 'accented letters', text: 'Ação, pé, avô, über, naïve, Ñandú' },
    { what: 'a line feed, typed as Enter', text: 'linha 1\nlinha 2', field: 'linha 1\r\nlinha 2' },
    { what: 'characters outside the Basic Multilingual Plane', text: 'clave 𝄞 e 😀!' },
    { what: `a text of ${[...long].length} characters, longer than one chunk`, text: long },
  ];
  for (const { what, text, field = text } of texts) {
    test(`${what} arrives whole and in order`, async () => {
      await probe.clear();
      const mark = probe.mark();
      await api.input({ type: 'text', text });
      const units = [...text.replaceAll('\n', '\r')].flatMap((c) =>
        Array.from({ length: c.length }, (_, i) => c.charCodeAt(i)),
      );
      const events = await collect(mark, charUnits, units.length, `${units.length} characters`, 30000);
      assert.deepEqual(charUnits(events), units);
      assert.equal(await probe.text(), field);
      if (text.includes('\n')) {
        assert.deepEqual(
          keyStrokes(events).filter(([, vk]) => vk === K.enter[0]),
          strokesOf(K.enter),
          'the line feed is the Enter key',
        );
      }
    });
  }
});

describe('line breaks and names that stand for no key', { timeout: 120000 }, () => {
  test('"a\\r\\nb" gives exactly one line break', async () => {
    await probe.clear();
    const mark = probe.mark();
    await api.input({ type: 'text', text: 'a\r\nb' });
    // Enter's own character message is a CR: a, CR, b, and nothing else.
    const events = await collect(mark, charUnits, 3, 'the three characters');
    assert.deepEqual(charUnits(events), [0x61, 0x0d, 0x62]);
    assert.deepEqual(
      keyStrokes(events).filter(([, vk]) => vk === K.enter[0]),
      strokesOf(K.enter),
      'one Enter',
    );
    assert.equal(await probe.text(), 'a\r\nb');
  });

  for (const key of ['Dead', 'Unidentified', 'Process']) {
    test(`"${key}" answers 400 unknown_key and types nothing`, async () => {
      await probe.clear();
      const mark = probe.mark();
      const res = await api.post({ type: 'key', key });
      assert.equal(res.status, 400);
      assert.deepEqual(res.json, { ok: false, error: 'unknown_key' });
      await sleep(300);
      const seen = probe.since(mark).filter((e) => e.ev !== 'done');
      assert.deepEqual(seen, [], `no message reached the window, but ${JSON.stringify(seen)} did`);
      assert.equal(await probe.text(), '');
    });
  }

  for (const key of ['F13', 'hello']) {
    test(`"${key}", a name the key table lacks, is still typed as text`, async () => {
      await probe.clear();
      const mark = probe.mark();
      await api.input({ type: 'key', key });
      const events = await collect(mark, charUnits, key.length, `the characters of ${key}`);
      assert.deepEqual(
        charUnits(events),
        [...key].map((c) => c.charCodeAt(0)),
      );
      assert.equal(await probe.text(), key);
    });
  }
});

describe('quitting with a button held', { timeout: 120000 }, () => {
  test('the quit route releases the button where the pointer is, and the local mouse no longer drags', async () => {
    // A helper of its own, so that the one the other tests use goes on.
    const quitting = await startHelper((extra) =>
      prefix.start(helperExe, [], { env: extra, name: 'kestrova-helper.exe (quit)' }),
    );
    const remote = new ControlApi(quitting.helperUrl, config.webOrigin());
    await probe.command('moves');
    const at = { x: 0.3, y: 0.3 };
    const pressed = probe.mark();
    await remote.input({ type: 'down', ...at });
    await probe.waitSince(pressed, (events) => buttons(events).length >= 1, { what: 'the press' });

    const quitMark = probe.mark();
    const quit = await request(new URL('/__quit', quitting.pageUrl).href);
    assert.equal(quit.body, 'ok');
    const exit = await waitExit(quitting.process, 15000);
    assert.deepEqual(exit && { code: exit.code, signal: exit.signal }, { code: 0, signal: null });
    const released = await collect(quitMark, buttons, 1, 'the release');
    const ups = released.filter((e) => e.ev === 'button');
    assert.deepEqual(
      ups.map((e) => [e.button, e.action]),
      [['left', 'up']],
    );
    assertAt(ups[0], at.x, at.y, 'the release, where the pointer was');
    const held = await probe.command('buttons');
    assert.deepEqual([held.left, held.right, held.middle], [0, 0, 0], 'the system holds no button');

    // The local mouse: a plain move, not a drag.
    const local = probe.mark();
    runBounded(requireTool('xdotool'), ['mousemove', '700', '500'], { env });
    const moved = await probe.waitSince(
      local,
      (events) => events.find((e) => e.ev === 'move' || e.ev === 'drag'),
      { what: 'the local move' },
    );
    await sleep(150);
    assert.equal(moved.ev, 'move', `the local move arrived as ${JSON.stringify(moved)}`);
    assert.deepEqual(
      probe.since(local).filter((e) => e.ev === 'drag' || e.ev === 'button'),
      [],
      'no drag and no button message',
    );
  });
});

// Last, because it ends the probe: a chord the system itself acts on.
describe('the system acting on a chord', { timeout: 120000 }, () => {
  test('Alt+F4 closes the focused window, which reports what was typed into it', async () => {
    await probe.clear();
    const typed = probe.mark();
    await api.input({ type: 'text', text: 'até logo' });
    await probe.waitSince(typed, (events) => charUnits(events).length >= 8, { what: 'the text' });
    const mark = probe.mark();
    await api.input({ type: 'key', key: 'alt+F4' });
    const closed = await probe.waitSince(
      mark,
      (events) => events.find((e) => e.ev === 'done' && e.cmd === 'close'),
      { what: 'the probe window to close' },
    );
    assert.equal(closed.text, 'até logo');
    const exit = await waitExit(probe.process, 10000);
    assert.deepEqual(exit && { code: exit.code, signal: exit.signal }, { code: 0, signal: null });
  });
});
