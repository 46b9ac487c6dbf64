// What the Wayland suites share: the full-screen test client, the cases that drive the pointer
// and the keyboard through the helper's API, and the runner that sends a case's events and checks
// what the window received. A suite gives its screen and the few points where its compositor is
// held to more than another.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { noSession, pixel } from './linux_helper.js';
import { WaylandClient, buttons, evdevButton, keys, positions, typedText } from './wlclient.js';

const keysym = { shiftL: 0xffe1, controlL: 0xffe3, capitalA: 0x41 };

/** The pixel functions of a screen { width, height }: px(x) and py(y) for the fractions x and y. */
export function pixelsOf(screen) {
  return { px: (x) => pixel(x, screen.width), py: (y) => pixel(y, screen.height) };
}

/**
 * The cases every Wayland suite runs, on screen: moves to the corners and the centre, a click
 * of each button, a drag, a chord, a lone capital, and the texts given as [what, text]. A click
 * is held at least minHeldMs if given; exactPath and withModifierState are as in dragCase and
 * chordCase.
 */
export function waylandCases(screen, { minHeldMs, exactPath, withModifierState, texts }) {
  const pixels = pixelsOf(screen);
  return [
    ...moveCases(pixels),
    ...clickCases(pixels, { minHeldMs }),
    dragCase(pixels, { exactPath }),
    chordCase({ withModifierState }),
    capitalCase(),
    ...textCases(texts),
  ];
}

/** The wheel turned three times, down and up, with the compositor's own expectation of it. */
export function wheelCase({ select, count, check }) {
  return {
    name: 'the wheel scrolls down for a positive deltaY and up for a negative one, in notches',
    events: [
      { type: 'wheel', x: 0.5, y: 0.5, deltaY: 240 },
      { type: 'wheel', x: 0.5, y: 0.5, deltaY: -100 },
      { type: 'wheel', x: 0.5, y: 0.5, deltaY: -360 },
    ],
    select,
    count,
    check,
  };
}

/** Starts the test client on the compositor that env names; its window fills the whole screen. */
export async function fullScreenClient(env, screen) {
  const client = await WaylandClient.start({ ...process.env, ...noSession, ...env });
  assert.deepEqual([client.ready.w, client.ready.h], [screen.width, screen.height]);
  return client;
}

/** Moves to the corners and the centre, each from elsewhere, land on their pixel. */
function moveCases({ px, py }) {
  return [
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
  }));
}

/** A click of each button presses and releases it at its pixel, held minHeldMs if given. */
function clickCases({ px, py }, { minHeldMs } = {}) {
  return [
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
      if (minHeldMs === undefined) return;
      const [press, release] = events.filter((e) => e.ev === 'button');
      assert.ok(release.t - press.t >= minHeldMs, `held ${release.t - press.t} ms`);
    },
  }));
}

/**
 * A drag: the move in between and the last one come with the button held; with exactPath they
 * are the only motion while it is held (a compositor may add motion of its own).
 */
function dragCase({ px, py }, { exactPath }) {
  return {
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
      const between = [px(0.45), py(0.45)];
      const last = [px(0.65), py(0.55)];
      assert.deepEqual(during.at(-1), last);
      assert.ok(
        during.some(([x, y]) => x === between[0] && y === between[1]),
        `the move in between came with the button held: ${JSON.stringify(during)}`,
      );
      if (exactPath) assert.deepEqual(during, [between, last]);
    },
  };
}

/**
 * A chord presses in order and releases in reverse; withModifierState, the window also sees the
 * modifiers' state change and the control character the chord gives.
 */
function chordCase({ withModifierState }) {
  return {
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
      if (!withModifierState) return;
      const letter = events.find((e) => e.ev === 'key' && e.keysym === keysym.capitalA);
      assert.equal(letter.text, '\u0001', 'Control+Shift+a gives the control character');
      const mods = events.filter((e) => e.ev === 'modifiers').map((e) => e.depressed);
      assert.deepEqual(mods, [4, 5, 4, 0], 'Control, then Shift too, then each let go');
    },
  };
}

/** A lone capital is its letter with Shift. */
function capitalCase() {
  return {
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
  };
}

/** Texts, given as [what, text], each typed whole and in order. */
function textCases(texts) {
  return texts.map(([what, text]) => ({
    name: `text: ${what} arrives whole and in order`,
    events: [{ type: 'text', text }],
    select: (events) => events.filter((e) => e.ev === 'key' && e.action === 'press' && e.text),
    count: [...text].length,
    timeoutMs: 20000,
    check: (events) => assert.equal(typedText(events), text),
  }));
}

/**
 * A test for each case: it sends the case's events through the API and checks what the window
 * received since, once `count` events of the kind `select` picks have come (and a little longer,
 * so that an extra one is seen too). session() gives the suite's { client, api } when it runs.
 */
export function testCases(cases, session) {
  for (const c of cases) {
    test(c.name, async () => {
      const { client, api } = session();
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
}
