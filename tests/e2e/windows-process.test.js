// The Windows helper under Wine as a process: it opens the system's browser on its landing page,
// ends on the quit route, and its landing page works in Chromium as on the native build; asked by
// Windows to end (taskkill without /F, the end of the session), it lets go of a held button first
// and shows no window meanwhile. A second start on the same helper port hands over to the running
// copy, which opens its page again; a copy ended by force leaves nothing that stops the next.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net, { connect } from 'node:net';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { config } from './lib/config.js';
import { startDisplay } from './lib/display.js';
import { ControlApi, request } from './lib/http.js';
import { parseStatusLines, startHelper } from './lib/helper.js';
import { landingPageSuite } from './lib/landing.js';
import { Probe, buttons } from './lib/probe.js';
import { cleanUp, onCleanUp, requireTool, runBounded, waitExit, waitFor } from './lib/processes.js';
import { createPrefix } from './lib/wine.js';

let prefix;
let helperExe;
let outDir;
let displayEnv;

before(
  async () => {
    outDir = config.outDir();
    helperExe = config.helperExe();
    const display = await startDisplay();
    displayEnv = display.env;
    prefix = createPrefix(outDir, { display: display.display });
  },
  { timeout: 240000 },
);

after(cleanUp);

const launchHelper = (extra) => prefix.start(helperExe, [], { env: extra, name: 'kestrova-helper.exe' });

/** A listener on a port of 127.0.0.1 that holds the port until the run's clean-up. */
async function takenPort() {
  const server = net.createServer();
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  onCleanUp(() => server.close());
  return server.address().port;
}

describe('the Windows executable as a process', { timeout: 180000 }, () => {
  test('opens the system URL handler on its own landing page', async () => {
    // Under Wine, "rundll32 url.dll,FileProtocolHandler URL" ends in running xdg-open from PATH:
    // a stand-in that records what it was given takes the place of the user's browser.
    const bin = join(outDir, `stand-in-bin-${process.pid}`);
    const record = join(bin, 'opened-urls');
    mkdirSync(bin, { recursive: true });
    onCleanUp(() => rmSync(bin, { recursive: true, force: true }));
    writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${record}'\n`);
    chmodSync(join(bin, 'xdg-open'), 0o755);

    const helper = await startHelper(launchHelper, {
      browser: true,
      env: { PATH: `${bin}:${process.env.PATH}` },
    });
    const opened = await waitFor(() => existsSync(record) && readFileSync(record, 'utf8'), {
      timeoutMs: 60000,
      what: 'the stand-in xdg-open to be run',
    });
    await sleep(500);
    const urls = readFileSync(record, 'utf8').split('\n').filter(Boolean);
    assert.equal(urls.length, 1, `one browser launch, not ${JSON.stringify(urls)} (first read ${opened})`);
    const m = /^http:\/\/127\.0\.0\.1:(\d+)\/$/.exec(urls[0]);
    assert.ok(m, `the browser was given ${urls[0]}`);
    assert.notEqual(Number(m[1]), helper.helperPort, 'the page has its own port');
    assert.deepEqual(
      parseStatusLines(helper.process.stderrLines()).page,
      [],
      'no page line when a browser opens',
    );

    // The address is the page server's: it answers with the landing page.
    const page = await request(urls[0]);
    assert.equal(page.status, 200);
    assert.equal(page.headers['content-type'], 'text/html; charset=utf-8');
    assert.match(page.body, /<title>Kestrova — aplicativo com controle<\/title>/);

    const quit = await request(new URL('/__quit', urls[0]).href);
    assert.equal(quit.body, 'ok');
    assert.ok(await waitExit(helper.process, 15000), 'the helper ended after the quit request');
  });

  test('writes its two status lines, each ended by a line feed', async () => {
    const helper = await startHelper(launchHelper);
    // Only the helper's own lines are looked at: Wine may write lines of its own.
    const own = helper.process.stderrText().match(/kestrova-helper: [^\n]*\n/g) ?? [];
    const expected = [
      `kestrova-helper: listening on http://127.0.0.1:${helper.helperPort} (platform windows)\n`,
      `kestrova-helper: page at ${helper.pageUrl} (browser not opened)\n`,
    ];
    assert.deepEqual(own.sort(), expected, `standard error held ${JSON.stringify(own)}`);
    await request(new URL('/__quit', helper.pageUrl).href);
    assert.ok(await waitExit(helper.process, 15000), 'the helper ended after the quit request');
  });

  test('a taken helper port gives one "unavailable" line in UTF-8 ended by one line feed, and the page goes on', async () => {
    const port = await takenPort();
    // Wine's message tables follow the locale; Brazilian Portuguese ones have accented letters.
    const helper = launchHelper({
      KESTROVA_HELPER_PORT: String(port),
      KESTROVA_NO_BROWSER: '1',
      LANG: 'pt_BR.UTF-8',
      LC_ALL: 'pt_BR.UTF-8',
    });
    const prefix = Buffer.from(`kestrova-helper: 127.0.0.1:${port} unavailable: `);
    const pageUrl = await waitFor(
      () => {
        const bytes = helper.stderrBytes();
        const at = bytes.indexOf(prefix);
        const page = parseStatusLines(helper.stderrLines()).page;
        if (at >= 0 && bytes.indexOf(0x0a, at) >= 0 && page.length > 0) return page[0].url;
        if (!helper.alive()) throw new Error(`the helper ended\n${helper.output()}`);
        return null;
      },
      { timeoutMs: 30000, what: 'the unavailable and page lines' },
    );
    await sleep(300);
    const bytes = helper.stderrBytes();
    const at = bytes.indexOf(prefix);
    const end = bytes.indexOf(0x0a, at);
    const message = bytes.subarray(at + prefix.length, end);
    const text = new TextDecoder('utf-8', { fatal: true }).decode(message);
    assert.ok(text.length > 0, 'the system error text follows');
    assert.doesNotMatch(text, /[\r\n]/, 'no line end of the message table inside the line');
    assert.doesNotMatch(text, /[\s.]$/, 'the text ends in neither white space nor its period');
    assert.ok(end + 1 === bytes.length || ![0x0a, 0x0d].includes(bytes[end + 1]), 'one line feed');
    // Wine 8 has no message text for WSAEADDRINUSE (10048) in any language, so Boost names the
    // number; any other text must be the Portuguese one. system_message_test checks accented
    // texts of codes that Wine's tables do hold.
    assert.ok(
      text === 'Unknown error (10048)' || /[À-ÿ]/u.test(text),
      `the text ${JSON.stringify(text)} is neither Wine's numbered fallback nor Portuguese`,
    );
    const own = helper.stderrText().match(/kestrova-helper: [^\n]*\n/g) ?? [];
    assert.deepEqual(
      own.sort(),
      [`${prefix.toString()}${text}\n`, `kestrova-helper: page at ${pageUrl} (browser not opened)\n`],
      'the unavailable line and the page line, and no listening line',
    );

    const page = await request(pageUrl);
    assert.equal(page.status, 200, 'the page server goes on');
    assert.match(page.body, /Fechar o aplicativo Kestrova/);
    await request(new URL('/__quit', pageUrl).href);
    assert.ok(await waitExit(helper, 15000), 'the helper ended after the quit request');
  });

  test('the quit route answers "ok" and the process ends about 300 ms later with status 0', async () => {
    const helper = await startHelper(launchHelper);
    const health = await request(`${helper.helperUrl}/health`);
    assert.equal(health.status, 200, 'the helper server runs before the quit');

    const quit = await request(new URL('/__quit', helper.pageUrl).href);
    const answered = Date.now();
    assert.equal(quit.status, 200);
    assert.equal(quit.body, 'ok');
    assert.equal(quit.headers['content-type'], 'text/plain; charset=utf-8');
    assert.equal(helper.process.alive(), true, 'the answer comes before the end');

    const exit = await waitExit(helper.process, 15000);
    const elapsed = Date.now() - answered;
    assert.ok(exit, 'the process ended');
    assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null });
    assert.ok(elapsed >= 200, `the process ended ${elapsed} ms after the answer, not after the pause`);
    await assert.rejects(
      request(`${helper.helperUrl}/health`, { timeoutMs: 3000 }),
      'the helper server went with it',
    );
  });

  test('a restart right after a quit binds the helper port again', async () => {
    // A keep-alive connection of a client is open when the helper quits, so the quit closes it
    // from the server's side. Wine does not keep the port from a new bind while that
    // connection sits in TIME_WAIT as Windows does with SO_EXCLUSIVEADDRUSE, so this guards
    // against a regression; the bind options are what make it hold on Windows.
    const first = await startHelper(launchHelper);
    const kept = connect(first.helperPort, '127.0.0.1');
    const replied = new Promise((resolve, reject) => {
      let got = '';
      kept.on('data', (chunk) => {
        got += chunk.toString();
        if (got.includes('"ok":true')) resolve(got);
      });
      kept.on('error', reject);
    });
    kept.write(`GET /health HTTP/1.1\r\nHost: 127.0.0.1:${first.helperPort}\r\n\r\n`);
    assert.match(await replied, /^HTTP\/1\.1 200 OK/);
    const closed = new Promise((resolve) => kept.on('close', resolve));
    await request(new URL('/__quit', first.pageUrl).href);
    assert.ok(await waitExit(first.process, 15000), 'the first helper ended');
    await closed;

    const second = launchHelper({
      KESTROVA_HELPER_PORT: String(first.helperPort),
      KESTROVA_NO_BROWSER: '1',
    });
    const status = await waitFor(
      () => {
        const s = parseStatusLines(second.stderrLines());
        if (s.listening.length > 0) return s;
        if (second.stderrText().includes('unavailable')) throw new Error(second.output());
        return null;
      },
      { timeoutMs: 30000, what: 'the second helper to listen' },
    );
    assert.equal(status.listening[0].port, first.helperPort);
    const page = parseStatusLines(second.stderrLines()).page[0];
    if (page) await request(new URL('/__quit', page.url).href);
  });
});

describe('a second start of the Windows executable', { timeout: 120000 }, () => {
  test('makes a running copy without the browser write its page line again, and writes nothing', async () => {
    const first = await startHelper(launchHelper);
    // The running copy decides by its own environment: the second start's asks for a browser,
    // a stand-in that records any launch.
    const bin = join(outDir, `stand-in-second-${process.pid}`);
    const record = join(bin, 'opened-urls');
    mkdirSync(bin, { recursive: true });
    onCleanUp(() => rmSync(bin, { recursive: true, force: true }));
    writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${record}'\n`);
    chmodSync(join(bin, 'xdg-open'), 0o755);
    const second = launchHelper({
      KESTROVA_HELPER_PORT: String(first.helperPort),
      PATH: `${bin}:${process.env.PATH}`,
    });
    const exit = await waitExit(second, 10000);
    assert.deepEqual(
      exit && { code: exit.code, signal: exit.signal },
      { code: 0, signal: null },
      `the second start ended at once\n${second.output()}`,
    );
    assert.deepEqual(second.stderrText().match(/kestrova-helper: [^\n]*\n/g) ?? [], []);
    const pages = await waitFor(
      () => {
        const page = parseStatusLines(first.process.stderrLines()).page;
        return page.length >= 2 && page;
      },
      { timeoutMs: 10000, what: 'the page line written again' },
    );
    assert.deepEqual(
      pages.map((p) => p.url),
      [first.pageUrl, first.pageUrl],
    );
    await sleep(500);
    assert.equal(existsSync(record), false, 'no browser was opened');
    await request(new URL('/__quit', first.pageUrl).href);
    assert.ok(await waitExit(first.process, 15000), 'the quit ended the only copy');
  });
});

landingPageSuite('the Windows executable under Wine', 'windows', async () => {
  const helper = await startHelper(launchHelper);
  return { pageUrl: helper.pageUrl, process: helper.process };
});

// Last in the file: the end of the session also ends the probe and the prefix's other programs
// that have windows.
describe('asked by Windows to end, with a button held', { timeout: 240000 }, () => {
  let probe;
  let probeExe;

  before(
    async () => {
      probeExe = config.probeExe();
      probe = await Probe.start(prefix, probeExe, outDir, { log: 'probe-process-messages.log' });
    },
    { timeout: 120000 },
  );

  /** A helper of its own, its Windows process id, and the left button held down through it. */
  async function helperHoldingTheButton(name) {
    const known = new Set((await probe.command('processes')).list.map((p) => p.pid));
    const helper = await startHelper((extra) => prefix.start(helperExe, [], { env: extra, name }));
    const fresh = (await probe.command('processes')).list.filter(
      (p) => p.exe.toLowerCase() === 'kestrova-helper.exe' && !known.has(p.pid),
    );
    assert.equal(fresh.length, 1, `one new helper process, not ${JSON.stringify(fresh)}`);
    const pressed = probe.mark();
    await new ControlApi(helper.helperUrl, config.webOrigin()).input({ type: 'down', x: 0.3, y: 0.3 });
    await probe.waitSince(pressed, (events) => buttons(events).length >= 1, { what: 'the press' });
    assert.equal((await probe.command('buttons')).left, 1, 'the system holds the left button');
    return { helper, pid: fresh[0].pid };
  }

  test('taskkill without /F ends it with status 0 and the button released, and it shows no window', async () => {
    const { helper, pid } = await helperHoldingTheButton('kestrova-helper.exe (taskkill)');
    const windows = (await probe.command('windows')).list.filter((w) => w.pid === pid);
    assert.deepEqual(
      windows.filter((w) => w.visible),
      [],
      `no top-level window of the helper is visible: ${JSON.stringify(windows)}`,
    );
    // What the user would see: Wine maps an X window for each shown one, named by its program.
    const mapped = runBounded(
      requireTool('xdotool'),
      ['search', '--onlyvisible', '--class', 'kestrova-helper'],
      { env: displayEnv, allowFailure: true },
    );
    assert.equal(mapped.stdout.trim(), '', 'no X window of the helper is mapped');

    const asked = probe.mark();
    const taskkill = prefix.start('taskkill', ['/PID', String(pid)], { name: 'taskkill' });
    const answered = await waitExit(taskkill, 30000);
    assert.equal(answered?.code, 0, `taskkill found a window to close\n${taskkill.output()}`);
    const exit = await waitExit(helper.process, 15000);
    assert.deepEqual(exit && { code: exit.code, signal: exit.signal }, { code: 0, signal: null });
    await probe.waitSince(asked, (events) => buttons(events).length >= 1, { what: 'the release' });
    await sleep(150);
    assert.deepEqual(
      buttons(probe.since(asked)).map(([button, action]) => [button, action]),
      [['left', 'up']],
    );
    const held = await probe.command('buttons');
    assert.deepEqual([held.left, held.right, held.middle], [0, 0, 0], 'the system holds no button');
  });

  /** A stand-in xdg-open on a PATH of its own, recording each address it is given in a line. */
  function standInBrowser(name) {
    const bin = join(outDir, `stand-in-${name}-${process.pid}`);
    const record = join(bin, 'opened-urls');
    mkdirSync(bin, { recursive: true });
    onCleanUp(() => rmSync(bin, { recursive: true, force: true }));
    writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${record}'\n`);
    chmodSync(join(bin, 'xdg-open'), 0o755);
    return {
      path: `${bin}:${process.env.PATH}`,
      urls: () => (existsSync(record) ? readFileSync(record, 'utf8').split('\n').filter(Boolean) : []),
    };
  }

  /** The helpers of the prefix that are running, by Windows process id. */
  async function runningHelpers() {
    return (await probe.command('processes')).list
      .filter((p) => p.exe.toLowerCase() === 'kestrova-helper.exe')
      .map((p) => p.pid);
  }

  // After the taskkill case and before the session's end, which would end the copies: the probe
  // lists the prefix's processes by their Windows ids.
  test('a second start on the same port hands over: it exits 0 and the first opens its page again', async () => {
    const before = await runningHelpers();
    const browser = standInBrowser('hand-over');
    const first = await startHelper(launchHelper, { browser: true, env: { PATH: browser.path } });
    await waitFor(() => browser.urls().length >= 1, { timeoutMs: 60000, what: 'the first launch' });
    const [page] = browser.urls();
    assert.match(page, /^http:\/\/127\.0\.0\.1:\d+\/$/);

    const started = Date.now();
    const second = launchHelper({
      KESTROVA_HELPER_PORT: String(first.helperPort),
      PATH: browser.path,
    });
    const exit = await waitExit(second, 10000);
    assert.deepEqual(
      exit && { code: exit.code, signal: exit.signal },
      { code: 0, signal: null },
      `the second start ended at once\n${second.output()}`,
    );
    assert.ok(Date.now() - started < 10000);
    assert.deepEqual(
      second.stderrText().match(/kestrova-helper: [^\n]*\n/g) ?? [],
      [],
      'the second start wrote no line of its own',
    );
    await waitFor(() => browser.urls().length >= 2, {
      timeoutMs: 30000,
      what: 'the page opened again',
    });
    await sleep(500);
    assert.deepEqual(browser.urls(), [page, page], 'both launches are of the first copy\'s page');
    assert.equal(first.process.alive(), true);
    const now = (await runningHelpers()).filter((pid) => !before.includes(pid));
    assert.equal(now.length, 1, `one copy remains, not ${JSON.stringify(now)}`);

    await request(new URL('/__quit', page).href);
    assert.ok(await waitExit(first.process, 15000), 'the quit ended the only copy');
  });

  test('a copy ended by TerminateProcess lets the next start be a first copy', async () => {
    const before = await runningHelpers();
    const first = await startHelper(launchHelper);
    const fresh = (await runningHelpers()).filter((pid) => !before.includes(pid));
    assert.equal(fresh.length, 1, `one new helper process, not ${JSON.stringify(fresh)}`);
    const taskkill = prefix.start('taskkill', ['/F', '/PID', String(fresh[0])], {
      name: 'taskkill /F',
    });
    assert.equal((await waitExit(taskkill, 30000))?.code, 0, `taskkill /F ran\n${taskkill.output()}`);
    assert.ok(await waitExit(first.process, 15000), 'the first copy was ended');

    const next = launchHelper({
      KESTROVA_HELPER_PORT: String(first.helperPort),
      KESTROVA_NO_BROWSER: '1',
    });
    const status = await waitFor(
      () => {
        const s = parseStatusLines(next.stderrLines());
        if (s.listening.length > 0 && s.page.length > 0) return s;
        if (!next.alive()) throw new Error(`the next start ended\n${next.output()}`);
        return null;
      },
      { timeoutMs: 30000, what: 'the next start to listen' },
    );
    assert.equal(status.listening[0].port, first.helperPort);
    await request(new URL('/__quit', status.page[0].url).href);
    assert.ok(await waitExit(next, 15000), 'the next copy ended after the quit request');
  });

  test('the end of the session ends it with the button released while it is asked', async () => {
    const { helper } = await helperHoldingTheButton('kestrova-helper.exe (session end)');
    // Wine's own end of the session: to each process with top-level windows in turn,
    // WM_QUERYENDSESSION, then WM_ENDSESSION, and the process is ended as soon as its
    // WM_ENDSESSION returns, as Windows does. The probe goes the same way.
    const wineboot = prefix.start('wineboot', ['--end-session', '--shutdown'], { name: 'wineboot' });
    const answered = await waitExit(wineboot, 60000);
    assert.equal(answered?.code, 0, `the session ended\n${wineboot.output()}`);
    const exit = await waitExit(helper.process, 15000);
    assert.ok(exit, 'the helper ended with the session');
    // The system's button state outlives every program of the session but the desktop: a new
    // probe reads it.
    const after = await Probe.start(prefix, probeExe, outDir, { log: 'probe-process-after.log' });
    const held = await after.command('buttons');
    assert.deepEqual([held.left, held.right, held.middle], [0, 0, 0], 'the system holds no button');
    await after.close();
  });
});
