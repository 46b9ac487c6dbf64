// The Linux helper on Xvfb, ended while it holds input: by the quit route in the middle of a
// long text, and by SIGTERM, SIGINT and SIGHUP while it types. Whatever the way out, nothing
// stays held on the X server (no button, no key, no borrowed keycode), and a signal still ends
// the process as that signal.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import { config } from './lib/config.js';
import { startDisplay } from './lib/display.js';
import { request } from './lib/http.js';
import { linuxHelperOn, noSession } from './lib/linux_helper.js';
import { cleanUp, requireTool, runBounded, waitExit } from './lib/processes.js';
import { XClient, buttons } from './lib/xclient.js';
import { keymapDump } from './lib/x_keymap.js';

// Two texts of a few seconds' typing: one on the keymap with capitals (Shift comes and goes),
// one of characters that no key carries (borrowed keycodes come and go).
const latin = 'The Quick Brown Fox Jumps Over The Lazy Dog. '.repeat(22); // 990 characters
const cjk = Array.from({ length: 1000 }, (_, i) => String.fromCodePoint(0x4e00 + i)).join('');

describe('ending the helper while it holds input', { timeout: 300000 }, () => {
  let env;
  let client;
  let keymapBefore;

  // What the X server has held down now, as the X test client reads it.
  const heldNow = () => JSON.parse(runBounded(config.xclient(), ['--state'], { env }).stdout);

  before(async () => {
    const display = await startDisplay();
    // The client stays connected throughout, so the X server never resets between cases.
    env = { ...display.env, ...noSession, DISPLAY: display.display };
    client = await XClient.start(config.xclient(), env);
    keymapBefore = keymapDump(env);
  });

  // A case that found something held leaves the display as it found it to the next one: the
  // keys and buttons let go, and the keycodes that were empty before emptied again.
  afterEach(() => {
    runBounded(config.xclient(), ['--release-held'], { env });
    const before = new Set(keymapBefore.split('\n'));
    const changed = keymapDump(env)
      .split('\n')
      .filter((line) => line !== '' && !before.has(line))
      .map((line) => /^keycode +\d+ =/.exec(line)[0]);
    if (changed.length > 0) {
      const saved = join(config.outDir(), 'keymap-restore.xmodmap');
      writeFileSync(saved, changed.join('\n') + '\n');
      runBounded(requireTool('xmodmap', 'x11-xserver-utils'), [saved], { env });
    }
  });

  after(cleanUp);

  // Holds the left button, starts typing text and, once the client has seen the text's first
  // key, ends the helper with end(helper). Resolves to the helper's exit and how long it took.
  async function endWhileTyping(text, end) {
    const { helper, api } = await linuxHelperOn(env);
    const mark = client.mark();
    await api.input({ type: 'down', x: 0.3, y: 0.3 });
    const typing = api.post({ type: 'text', text }).catch(() => null); // may never be answered
    await client.waitSince(mark, (ev) => ev.find((e) => e.ev === 'key' && e.action === 'press'), {
      what: 'the first key of the text',
    });
    const started = Date.now();
    await end(helper);
    assert.ok(await waitExit(helper.process, 10000), 'the helper ended');
    const took = Date.now() - started;
    await typing;
    // The client may still be reading the text's key and mapping events that came first.
    const events = await client
      .waitSince(mark, (ev) => (buttons(ev).length >= 2 ? ev : null), {
        what: 'the release of the held button',
      })
      .catch(() => client.since(mark));
    assert.deepEqual(
      buttons(events).map(([button, action]) => [button, action]),
      [
        [1, 'press'],
        [1, 'release'],
      ],
      'the held button was released',
    );
    assert.deepEqual(heldNow(), { ev: 'state', buttons: 0, keys: [] }, 'nothing is held');
    assert.equal(keymapDump(env), keymapBefore, 'every borrowed keycode is empty again');
    return { exit: helper.process.exitInfo, took };
  }

  test('the quit route stops a long text and releases what is held', async () => {
    const { exit, took } = await endWhileTyping(cjk, async (helper) => {
      const quit = await request(new URL('/__quit', helper.pageUrl).href);
      assert.equal(quit.body, 'ok');
    });
    assert.deepEqual(exit, { code: 0, signal: null });
    // The 300 ms quit delay, the text's current step and the release: far less than the text.
    assert.ok(took < 5000, `the helper took ${took} ms to end`);
  });

  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    for (const [what, text] of [
      ['a text on the keymap', latin],
      ['a text of borrowed keycodes', cjk],
    ]) {
      test(`${signal} during ${what} releases what is held and ends the helper as ${signal}`, async () => {
        const { exit } = await endWhileTyping(text, (helper) => helper.process.child.kill(signal));
        assert.deepEqual(exit, { code: null, signal });
      });
    }
  }
});
