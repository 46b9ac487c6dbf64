// The Windows helper under Wine on other keyboard layouts than the US one the key table follows.
// On a German keyboard a lone punctuation key types its own character, which sits on other keys
// there; on a Russian one, whose keys type no Latin letter, a lone letter or digit types itself
// while a chord keeps its virtual keys.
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
// when its X11 driver starts; both have to be set before any Wine program runs. Each layout runs
// on a display and in a Wine prefix of its own.
const layouts = {
  german: { xkb: 'de', locale: 'de_DE.UTF-8', id: 0x0407, keymap: [/= udiaeresis Udiaeresis/, /= comma semicolon/] },
  // The Russian keymap alone, as a user with only that layout has it: no key types a Latin letter.
  russian: { xkb: 'ru', locale: 'ru_RU.UTF-8', id: 0x0419, keymap: [/= Cyrillic_ef Cyrillic_EF/], noLatin: true },
};

function requireLocale(locale) {
  const r = runBounded('locale', ['-a'], { allowFailure: true });
  const [name] = locale.split('.');
  if (!new RegExp(`^${name}\\.utf-?8$`, 'im').test(r.stdout ?? '')) {
    throw new Error(`the locale ${locale} is missing; scripts/setup.sh generates it`);
  }
}

// Xvfb puts its keymap back when its last client leaves, and setxkbmap leaves as it exits:
// the display runs with -noreset so that the layout outlives the tool that set it.
function setKeymap(env, { xkb, keymap, noLatin }) {
  runBounded(requireTool('setxkbmap', 'x11-xkb-utils'), ['-layout', xkb], { env });
  const keys = runBounded(requireTool('xmodmap', 'x11-xserver-utils'), ['-pke'], { env }).stdout;
  const latin = noLatin && keys.split('\n').find((line) => /= .*\b[a-z] [A-Z]\b/.test(line));
  if (!keymap.every((pattern) => pattern.test(keys)) || latin) {
    throw new Error(`the X keymap did not become "${xkb}"${latin ? ` (${latin})` : ''}:\n${keys}`);
  }
}

// Starts the display, Wine, the probe and the helper on `layout`; the suite's after() ends them.
async function startOnLayout(layout, log) {
  requireLocale(layout.locale);
  const outDir = config.outDir();
  const display = await startDisplay({ args: ['-noreset'] });
  setKeymap(display.env, layout);
  const prefix = createPrefix(outDir, {
    display: display.display,
    env: { LANG: layout.locale, LC_ALL: layout.locale },
  });
  const probe = await Probe.start(prefix, config.probeExe(), outDir, { log });
  const helper = await startHelper((extra) =>
    prefix.start(config.helperExe(), [], { env: extra, name: 'kestrova-helper.exe' }),
  );
  return { probe, api: new ControlApi(helper.helperUrl, config.webOrigin()) };
}

// The probe's layout: its identifier in the low word, and what the keys it was asked about type.
async function probeLayout(probe, t) {
  const answer = await probe.command('layout');
  t.diagnostic(`layout ${answer.layout}, its keys' characters ${JSON.stringify(answer.keys)}`);
  return { id: Number.parseInt(answer.layout.slice(-4), 16), keys: answer.keys };
}

// Waits until `select(events)` holds `count` entries, then a little longer, so that a key or a
// character sent twice is seen too.
async function collect(probe, mark, select, count, what) {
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

describe('a lone punctuation key on a German layout', { timeout: 240000 }, () => {
  let probe;
  let api;
  before(async () => ({ probe, api } = await startOnLayout(layouts.german, 'probe-layout-messages.log')), {
    timeout: 240000,
  });
  after(() => closeAndCleanUp(probe));

  test(`the probe's thread has the German layout, where the US keys type other characters`, async (t) => {
    const layout = await probeLayout(probe, t);
    assert.equal(
      layout.id,
      layouts.german.id,
      `keyboard layout ${layout.id.toString(16)}, expected the low word ${layouts.german.id.toString(16)}`,
    );
    for (const { key, us } of cases) {
      // The top bit marks a dead key; the rest is the character.
      const char = layout.keys[us] & 0x7fffffff;
      assert.notEqual(
        char,
        key.charCodeAt(0),
        `the US key ${us.toString(16)} of "${key}" types it here too: ${JSON.stringify(layout.keys)}`,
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
        ? await collect(probe, mark, charUnits, 1, `the character of ${key}`)
        : await collect(probe, mark, keyStrokes, strokes.length, `the keys of ${key}`);
      if (typed) {
        assert.deepEqual(charUnits(events), [key.charCodeAt(0)]);
        assert.equal(await probe.text(), key);
      }
      assert.deepEqual(keyStrokes(events), strokes);
    });
  }
});

describe('lone letters and digits on a Russian layout', { timeout: 240000 }, () => {
  let probe;
  let api;
  before(async () => ({ probe, api } = await startOnLayout(layouts.russian, 'probe-layout-ru-messages.log')), {
    timeout: 240000,
  });
  after(() => closeAndCleanUp(probe));

  test(`the probe's thread has the Russian layout, where VK_A, VK_Q and VK_Z type no Latin letter`, async (t) => {
    const layout = await probeLayout(probe, t);
    assert.equal(
      layout.id,
      layouts.russian.id,
      `keyboard layout ${layout.id.toString(16)}, expected the low word ${layouts.russian.id.toString(16)}`,
    );
    // Wine gives the Cyrillic letters other virtual keys, and VK_A a control character or none.
    for (const vk of [0x41, 0x51, 0x5a]) {
      const char = String.fromCharCode(layout.keys[vk] & 0x7fffffff);
      assert.doesNotMatch(char, /[A-Za-z]/, `VK ${vk.toString(16)} types "${char}": ${JSON.stringify(layout.keys)}`);
    }
    assert.equal(layout.keys[0x31], '1'.charCodeAt(0), 'VK_1 types "1"');
  });

  // A letter no key types goes as text; a digit, on its own key.
  const lone = [
    { key: 'a', strokes: null },
    { key: 'z', strokes: null },
    { key: '1', strokes: strokesOf([0x31, 0]) },
  ];
  for (const { key, strokes } of lone) {
    test(`"${key}" types itself`, async () => {
      await probe.clear();
      const mark = probe.mark();
      await api.input({ type: 'key', key });
      const events = await collect(probe, mark, charUnits, 1, `the character of ${key}`);
      assert.deepEqual(charUnits(events), [key.charCodeAt(0)]);
      if (strokes) assert.deepEqual(keyStrokes(events), strokes);
      assert.equal(await probe.text(), key);
    });
  }

  // Shortcuts go by virtual key, as programs on this layout expect them.
  test('"ctrl+a" still reaches the probe as WM_KEYDOWN 0x41 with Control down', async () => {
    await probe.clear();
    const mark = probe.mark();
    await api.input({ type: 'key', key: 'ctrl+a' });
    const strokes = strokesOf(control, [0x41, 0]);
    const events = await collect(probe, mark, keyStrokes, strokes.length, 'the keys of ctrl+a');
    assert.deepEqual(keyStrokes(events), strokes);
    const keyDown = events.find((e) => e.vk === 0x41 && /keydown$/.test(e.ev));
    assert.equal(keyDown.ev, 'keydown', 'a WM_KEYDOWN, not a WM_SYSKEYDOWN');
  });
});
