// The Linux helper on Xvfb when something around it fails or ends: helpers killed in the
// middle of a text and the keycodes they had borrowed, two helpers on one display, a helper
// ended by SIGTERM while it types, an X server that takes connections and never answers, one
// that is stopped and continued, and one killed in the middle of a text. Run against the TSan
// build's helper too, the last one shows that Xlib's I/O-error path leaves no report.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { config } from './lib/config.js';
import { pointerLocation, screen, startDisplay } from './lib/display.js';
import { linuxHelperOn, noSession, pixel } from './lib/linux_helper.js';
import {
  cleanUp,
  requireTool,
  runBounded,
  stopProcess,
  waitExit,
  waitFor,
} from './lib/processes.js';
import { startSilentDisplay } from './lib/silent_display.js';
import { XClient, typedText } from './lib/xclient.js';
import { emptyKeycodes, keymapDump } from './lib/x_keymap.js';

const pressesOf = (events) => events.filter((e) => e.ev === 'key' && e.action === 'press');

// A thousand characters of forty that no key of the US layout gives: the helper binds its
// borrowed keycodes batch after batch, for more than a second.
const longText = Array.from({ length: 1000 }, (_, i) => String.fromCodePoint(0x4e00 + (i % 40))).join('');
// Twenty characters off the US layout, more than Xvfb's empty keycodes hold at once.
const offKeymap = '日本語 ñ é 😀 Привет, мир. Ελληνικά';

const record = '_KESTROVA_BORROWED_KEYCODES';

// The symbols of a keycode as xmodmap names them; '' for an empty one.
function symbolsOf(env, keycode) {
  const line = keymapDump(env)
    .split('\n')
    .find((l) => new RegExp(`^keycode +${keycode} =`).test(l));
  return line.replace(/^keycode +\d+ =\s*/, '').trim();
}

function xprop(env, args) {
  return runBounded(requireTool('xprop', 'x11-utils'), args, { env }).stdout;
}

// The root window's record of borrowed keycodes as numbers; [] when there is none.
function recordItems(env) {
  const m = /= (.*)$/m.exec(xprop(env, ['-root', record]));
  return m ? m[1].split(',').map((v) => Number(v.trim())) : [];
}

function setCardinals(env, target, values) {
  xprop(env, [...target, '-f', record, '32c', '-set', record, values.join(',')]);
}

// Waits until the X client has logged nothing new for a while: the key events of a helper
// that was killed are all in.
async function quiet(client) {
  let last = -1;
  await waitFor(
    async () => {
      const now = client.mark();
      if (now === last) return true;
      last = now;
      await sleep(300);
      return false;
    },
    { timeoutMs: 10000, intervalMs: 1, what: 'the X client to go quiet' },
  );
}

// POSTs event and polls /health meanwhile; resolves to the answer, how long it took, and the
// health answers.
async function timedPost(api, event) {
  const began = Date.now();
  let done = false;
  const health = [];
  const polling = (async () => {
    while (!done) {
      const res = await api.health();
      health.push(res.status);
      await sleep(250);
    }
  })();
  const res = await api.post(event).finally(() => (done = true));
  await polling;
  return { res, ms: Date.now() - began, health };
}

// The answer of an event the X server left unanswered: 500 after the 5 s bound, well before
// twice that, with /health answering all along.
function assertBounded({ res, ms, health }, what) {
  assert.equal(res.status, 500, what);
  assert.equal(res.body, '{"error":"input_failed","ok":false}\n', what);
  assert.ok(ms >= 5000 && ms <= 10000, `${what}: answered after ${ms} ms`);
  assert.ok(health.length >= 10, `${what}: /health answered ${health.length} times`);
  assert.deepEqual(new Set(health), new Set([200]), `${what}: /health`);
}

// Stops a helper (SIGSTOP) at a moment when it does not hold the X server grabbed, as it does
// for a round trip at each batch of bindings: while it does, another client's request waits.
async function stopOutsideGrab(helper, env) {
  const xpropTool = requireTool('xprop', 'x11-utils');
  for (let attempt = 0; attempt < 20; attempt++) {
    process.kill(helper.process.pid, 'SIGSTOP');
    const r = runBounded(xpropTool, ['-root', record], { env, timeoutMs: 2000, allowFailure: true });
    if (!r.error) return;
    process.kill(helper.process.pid, 'SIGCONT');
    await sleep(5);
  }
  throw new Error('the helper held the X server grabbed each time it was stopped');
}

function onlyOwnLines(helper) {
  return helper.process.stderrLines().filter((l) => !l.startsWith('kestrova-helper: '));
}

describe('borrowed keycodes outlive no helper', { timeout: 300000 }, () => {
  let display;
  let env;
  let client;
  let keymapBefore;

  before(async () => {
    display = await startDisplay();
    env = display.env;
    client = await XClient.start(config.xclient(), { ...env, ...noSession, DISPLAY: display.display });
    keymapBefore = keymapDump(env);
    // The X client's Xlib sets up its keyboard description at the first key event it looks up,
    // and until that is done it hears of no change of the keymap: a key typed here gets that
    // out of the way of the first text.
    const mark = client.mark();
    runBounded(requireTool('xdotool'), ['key', 'a'], { env });
    await client.waitSince(mark, (events) => pressesOf(events).length >= 1, { what: 'a first key' });
  });

  after(() => {
    const dir = join(config.outDir(), 'artifacts');
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'xclient-faults-events.log'), client?.text ?? '');
  });

  test('three helpers killed in the middle of a text leave the fourth a whole keymap', async () => {
    for (let round = 1; round <= 3; round++) {
      const { helper, api } = await linuxHelperOn({ DISPLAY: display.display });
      const mark = client.mark();
      const answer = api.post({ type: 'text', text: longText }).catch((error) => error);
      await client.waitSince(mark, (events) => pressesOf(events).length >= 1, {
        what: `the first character of helper ${round}`,
      });
      process.kill(helper.process.pid, 'SIGKILL');
      assert.ok(await waitExit(helper.process, 10000), `helper ${round} ended`);
      assert.ok((await answer) instanceof Error, `helper ${round} never answered`);
      assert.ok(pressesOf(client.since(mark)).length < 1000, `helper ${round} was cut short`);
    }
    assert.notEqual(keymapDump(env), keymapBefore, 'the killed helpers left keycodes bound');
    await quiet(client);

    const { helper, api } = await linuxHelperOn({ DISPLAY: display.display });
    const mark = client.mark();
    await api.input({ type: 'text', text: offKeymap });
    await client.waitSince(mark, (events) => pressesOf(events).length >= [...offKeymap].length, {
      what: 'the fourth helper\'s text',
    });
    await sleep(150);
    assert.equal(typedText(client.since(mark)), offKeymap);
    assert.equal(keymapDump(env), keymapBefore);
    assert.deepEqual(recordItems(env), []);
    assert.deepEqual(onlyOwnLines(helper), []);
    await stopProcess(helper.process);
  });

  test('a helper that connects empties only what gone helpers left, as they left it', async () => {
    const [kept, emptied, rebound] = emptyKeycodes(env);
    // The X client's window stands for a living helper's: it carries the mark a helper puts
    // on its own window. The other entry's window is no window at all.
    const living = Number(runBounded(requireTool('xdotool'), ['getwindowfocus'], { env }).stdout.trim());
    const gone = 0x7ffff01;
    const xmodmap = requireTool('xmodmap', 'x11-xserver-utils');
    runBounded(xmodmap, [
      '-e', `keycode ${kept} = U65E5 U65E5`,
      '-e', `keycode ${emptied} = U672C U672C`,
      // Bound by the gone helper to U+8A9E, and by another client since.
      '-e', `keycode ${rebound} = U6587 U6587`,
    ], { env });
    const keptSymbols = symbolsOf(env, kept);
    const reboundSymbols = symbolsOf(env, rebound);
    setCardinals(env, ['-id', String(living)], [living]);
    const livingEntry = [living, 1, kept, 0x10065e5];
    setCardinals(env, ['-root'], [...livingEntry, gone, 2, emptied, 0x100672c, rebound, 0x1008a9e]);
    try {
      const { helper, api } = await linuxHelperOn({ DISPLAY: display.display });
      await api.input({ type: 'move', x: 0.5, y: 0.5 });
      assert.equal(symbolsOf(env, emptied), '', 'the gone helper\'s keycode is empty');
      assert.equal(symbolsOf(env, kept), keptSymbols, 'the living helper\'s keycode is as it was');
      assert.equal(symbolsOf(env, rebound), reboundSymbols, 'the rebound keycode is as it was');
      assert.deepEqual(recordItems(env), livingEntry, 'only the gone helper\'s entry is dropped');
      assert.deepEqual(onlyOwnLines(helper), []);
      await stopProcess(helper.process);
    } finally {
      const emptying = [kept, rebound, emptied].flatMap((keycode) => ['-e', `keycode ${keycode} =`]);
      runBounded(xmodmap, emptying, { env });
      xprop(env, ['-root', '-remove', record]);
      xprop(env, ['-id', String(living), '-remove', record]);
    }
    assert.equal(keymapDump(env), keymapBefore);
  });

  test('a helper that connects while another is in the middle of a text leaves it alone', async () => {
    const first = await linuxHelperOn({ DISPLAY: display.display });
    const mark = client.mark();
    const typing = first.api.post({ type: 'text', text: longText });
    await client.waitSince(mark, (events) => pressesOf(events).length >= 1, {
      what: 'the first character of the first helper',
    });
    // Stopped, the first helper holds its borrowed keycodes and its window for as long as the
    // test needs.
    await stopOutsideGrab(first.helper, env);
    try {
      await quiet(client);
      assert.ok(pressesOf(client.since(mark)).length < 1000, 'stopped in the middle of the text');
      const keymapWhileTyping = keymapDump(env);
      const recordWhileTyping = recordItems(env);
      assert.notEqual(keymapWhileTyping, keymapBefore, 'the first helper has keycodes borrowed');
      assert.ok(recordWhileTyping.length >= 4, 'and lists them');
      const second = await linuxHelperOn({ DISPLAY: display.display });
      await second.api.input({ type: 'move', x: 0.25, y: 0.75 });
      assert.equal(keymapDump(env), keymapWhileTyping, 'the second emptied none of them');
      assert.deepEqual(recordItems(env), recordWhileTyping, 'nor dropped their entry');
      assert.deepEqual(onlyOwnLines(second.helper), []);
      await stopProcess(second.helper.process);
    } finally {
      process.kill(first.helper.process.pid, 'SIGCONT');
    }
    const answer = await typing;
    assert.equal(answer.status, 200, answer.body);
    await client.waitSince(mark, (events) => pressesOf(events).length >= 1000, {
      timeoutMs: 30000,
      what: 'the whole text',
    });
    assert.equal(typedText(client.since(mark)), longText);
    assert.equal(keymapDump(env), keymapBefore);
    assert.deepEqual(onlyOwnLines(first.helper), []);
    await stopProcess(first.helper.process);
  });
});

describe('ending the helper in the middle of a text', { timeout: 120000 }, () => {
  test('SIGTERM stops the text at once, with no key held and no keycode left bound', async (t) => {
    const display = await startDisplay();
    const clientEnv = { ...display.env, ...noSession, DISPLAY: display.display };
    const client = await XClient.start(config.xclient(), clientEnv);
    const keymapBefore = keymapDump(display.env);
    const { helper, api } = await linuxHelperOn({ DISPLAY: display.display });
    const mark = client.mark();
    const typing = api.post({ type: 'text', text: longText }).catch((error) => error);
    await client.waitSince(mark, (events) => pressesOf(events).length >= 1, { what: 'the first character' });
    const began = Date.now();
    process.kill(helper.process.pid, 'SIGTERM');
    assert.ok(await waitExit(helper.process, 10000), 'the helper ended');
    t.diagnostic(`the helper ended ${Date.now() - began} ms after SIGTERM`);
    await typing;
    await quiet(client);
    assert.ok(pressesOf(client.since(mark)).length < 1000, 'the text was cut short');
    assert.equal(keymapDump(display.env), keymapBefore, 'every borrowed keycode is empty again');
    assert.deepEqual(recordItems(display.env), []);
    // The ASan build's client leaves its display open as it exits, which LeakSanitizer would
    // take for a failure of the query.
    const stateEnv = { ...clientEnv, ASAN_OPTIONS: 'detect_leaks=0' };
    const state = JSON.parse(runBounded(config.xclient(), ['--state'], { env: stateEnv }).stdout);
    assert.deepEqual(state.keys, [], 'no key is held');
    assert.deepEqual(onlyOwnLines(helper), []);
  });
});

describe('an X server that does not answer', { timeout: 300000 }, () => {
  for (const socket of ['abstract', 'file']) {
    test(`a display whose ${socket} socket never answers fails the event in 5 to 10 s`, async () => {
      const silent = await startSilentDisplay({ socket });
      const { helper, api } = await linuxHelperOn({ DISPLAY: silent.display });
      assertBounded(await timedPost(api, { type: 'move', x: 0.5, y: 0.5 }), 'the move');
      assert.ok(silent.accepted() >= 1, 'the helper connected to the silent socket');
      assert.deepEqual(onlyOwnLines(helper), []);
      await stopProcess(helper.process);
      await silent.close();
    });
  }

  test('a stopped X server fails the event in 5 to 10 s, and is reached once continued', async () => {
    const display = await startDisplay();
    const client = await XClient.start(config.xclient(), {
      ...display.env,
      ...noSession,
      DISPLAY: display.display,
    });
    const { helper, api } = await linuxHelperOn({ DISPLAY: display.display });
    await api.input({ type: 'move', x: 0.25, y: 0.25 });
    process.kill(display.server.pid, 'SIGSTOP');
    try {
      // The first finds the connection open and a call that never returns; the next connects
      // anew, to a server that takes the connection and never answers it.
      assertBounded(await timedPost(api, { type: 'move', x: 0.5, y: 0.5 }), 'a move while stopped');
      assertBounded(await timedPost(api, { type: 'text', text: 'ab' }), 'a text while stopped');
    } finally {
      process.kill(display.server.pid, 'SIGCONT');
    }
    const mark = client.mark();
    await api.input({ type: 'move', x: 0.75, y: 0.5 });
    const at = { x: pixel(0.75, screen.width), y: pixel(0.5, screen.height) };
    assert.deepEqual(pointerLocation(display.env), at);
    await client.waitSince(mark, (events) => events.some((e) => e.ev === 'motion' && e.x === at.x), {
      what: 'the move after the server went on',
    });
    assert.deepEqual(onlyOwnLines(helper), []);
    await stopProcess(helper.process);
  });
});

describe('an X server killed in the middle of a text', { timeout: 120000 }, () => {
  test('fails the text with 500 and the helper goes on, quietly, to the next server', async () => {
    const first = await startDisplay();
    const number = Number(first.display.slice(1));
    const clientEnv = { ...first.env, ...noSession, DISPLAY: first.display };
    const client = await XClient.start(config.xclient(), clientEnv);
    const { helper, api } = await linuxHelperOn({ DISPLAY: first.display });
    const mark = client.mark();
    const typing = api.post({ type: 'text', text: longText });
    await client.waitSince(mark, (events) => pressesOf(events).length >= 1, { what: 'the first character' });
    process.kill(first.server.pid, 'SIGKILL');
    const answer = await typing;
    assert.equal(answer.status, 500, answer.body);
    // Killed, the server left its lock file and socket behind for the next one to trip over.
    assert.ok(await waitExit(first.server, 10000), 'the X server ended');
    rmSync(`/tmp/.X${number}-lock`, { force: true });
    rmSync(`/tmp/.X11-unix/X${number}`, { force: true });

    const second = await startDisplay({ number });
    await waitFor(async () => (await api.post({ type: 'move', x: 0.5, y: 0.5 })).status === 200, {
      timeoutMs: 15000,
      what: 'the helper to reach the new X server',
    });
    const at = { x: pixel(0.5, screen.width), y: pixel(0.5, screen.height) };
    assert.deepEqual(pointerLocation(second.env), at);
    assert.ok(helper.process.alive(), 'the helper outlived its X server');
    assert.deepEqual(onlyOwnLines(helper), [], 'nothing but its own lines on standard error');
    await stopProcess(helper.process);
  });
});

after(cleanUp);
