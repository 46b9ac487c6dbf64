// The Windows helper under Wine on a German keyboard: a lone punctuation key types its own
// character, which on this layout sits on other keys than on the US one the key table follows.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { config } from './lib/config.js';
import { startDisplay } from './lib/display.js';
import { ControlApi } from './lib/http.js';
import { startHelper } from './lib/helper.js';
import { Probe, charUnits, closeAndCleanUp, keyStrokes } from './lib/probe.js';
import { requireTool, runBounded } from './lib/processes.js';
import { createPrefix } from './lib/wine.js';

// Wine names the keyboard layout after the locale and maps the keys after the X keymap it finds
// when its X11 driver starts; both have to be German before any Wine program runs.
const locale = 'de_DE.UTF-8';
const german = 0x0407;

let probe;
let api;

function requireLocale() {
  const r = runBounded('locale', ['-a'], { allowFailure: true });
  if (!/^de_DE\.utf-?8$/im.test(r.stdout ?? '')) {
    throw new Error(`the locale ${locale} is missing; scripts/setup.sh generates it`);
  }
}

// Xvfb puts its keymap back when its last client leaves, and setxkbmap leaves as it exits:
// the display runs with -noreset so that the layout outlives the tool that set it.
function setGermanKeymap(env) {
  runBounded(requireTool('setxkbmap', 'x11-xkb-utils'), ['-layout', 'de'], { env });
  const keys = runBounded(requireTool('xmodmap', 'x11-xserver-utils'), ['-pke'], { env }).stdout;
  if (!/= udiaeresis Udiaeresis/.test(keys) || !/= comma semicolon/.test(keys)) {
    throw new Error(`the X keymap did not become German:\n${keys}`);
  }
}

before(
  async () => {
    requireLocale();
    const outDir = config.outDir();
    const display = await startDisplay({ args: ['-noreset'] });
    setGermanKeymap(display.env);
    const prefix = createPrefix(outDir, {
      display: display.display,
      env: { LANG: locale, LC_ALL: locale },
    });
    probe = await Probe.start(prefix, config.probeExe(), outDir, {
      log: 'probe-layout-messages.log',
    });
    const helper = await startHelper((extra) =>
      prefix.start(config.helperExe(), [], { env: extra, name: 'kestrova-helper.exe' }),
    );
    api = new ControlApi(helper.helperUrl, config.webOrigin());
  },
  { timeout: 240000 },
);

after(() => closeAndCleanUp(probe));

// Waits until `select(events)` holds `count` entries, then a little longer, so that a key or a
// character sent twice is seen too.
async function collect(mark, select, count, what) {
  await probe.waitSince(mark, (events) => select(events).length >= count, { what });
  await sleep(150);
  return probe.since(mark);
}

const shift = [0x10, 0];
const control = [0x11, 0];
const alt = [0x12, 0];

function strokesOf(...keys) {
  return [
    ...keys.map(([vk, ext]) => ['down', vk, ext]),
    ...[...keys].reverse().map(([vk, ext]) => ['up', vk, ext]),
  ];
}

// `us` is the key the table gives the character, the one a US keyboard types it with; `strokes`
// the keys that type it on the German layout (AltGr is Control with Alt).
// Wine's X11 driver turns a key into a character with the AltGr state of the last key event X
// sent it, not with the keys Windows holds down: injected Control+Alt+8 reaches the window but
// types nothing there, so for "[" only the keys are checked (`typed` false).
const cases = [
  { key: ';', us: 0xba, strokes: strokesOf(shift, [0xbc, 0]), typed: true },
  { key: '/', us: 0xbf, strokes: strokesOf(shift, [0x37, 0]), typed: true },
  { key: '=', us: 0xbb, strokes: strokesOf(shift, [0x30, 0]), typed: true },
  { key: '[', us: 0xdb, strokes: strokesOf(control, alt, [0x38, 0]), typed: false },
];

describe('a lone punctuation key on a German layout', { timeout: 120000 }, () => {
  test(`the probe's thread has the German layout, where the US keys type other characters`, async (t) => {
    const answer = await probe.command('layout');
    t.diagnostic(`layout ${answer.layout}, its punctuation keys' characters ${JSON.stringify(answer.keys)}`);
    const layout = Number.parseInt(answer.layout.slice(-4), 16);
    assert.equal(
      layout,
      german,
      `keyboard layout ${answer.layout}, expected the low word ${german.toString(16)}`,
    );
    for (const { key, us } of cases) {
      // The top bit marks a dead key; the rest is the character.
      const char = answer.keys[us] & 0x7fffffff;
      assert.notEqual(
        char,
        key.charCodeAt(0),
        `the US key ${us.toString(16)} of "${key}" types it here too: ${JSON.stringify(answer.keys)}`,
      );
    }
  });

  for (const { key, strokes, typed } of cases) {
    const what = typed ? 'types itself with' : 'presses';
    test(`"${key}" ${what} the German layout's keys`, async () => {
      await probe.clear();
      const mark = probe.mark();
      await api.input({ type: 'key', key });
      const events = typed
        ? await collect(mark, charUnits, 1, `the character of ${key}`)
        : await collect(mark, keyStrokes, strokes.length, `the keys of ${key}`);
      if (typed) {
        assert.deepEqual(charUnits(events), [key.charCodeAt(0)]);
        assert.equal(await probe.text(), key);
      }
      assert.deepEqual(keyStrokes(events), strokes);
    });
  }
});
