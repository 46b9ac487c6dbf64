// The example page docs/examples/web-client.html as the web application would serve it: loaded
// in headless Chromium at the web application's origin (its address routed to the file), with
// the browser's permission to reach 127.0.0.1 granted, against the Linux helper on Xvfb; the X
// test client, which holds the focus there, shows what the page's health check, pad and text box
// made of the screen. And the same page without the permission, which Chromium refuses.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { docsDir } from './lib/api_document.js';
import { config } from './lib/config.js';
import { pointerLocation, screen, startDisplay } from './lib/display.js';
import { noSession, pixel, startLinuxHelper } from './lib/linux_helper.js';
import { launchChromium } from './lib/playwright.js';
import { cleanUp, stopProcess } from './lib/processes.js';
import { XClient, buttons, typedText } from './lib/xclient.js';

const pagePath = join(docsDir, 'examples', 'web-client.html');
const pageRoute = '/kestrova/web-client.html';

// The pad's line, "type (x, y): answer", read back: the fractions the page sent. The browser
// places the pad and the pointer on a grid finer than a pixel, so they are near the aimed
// ones, not always equal; the helper is then held to what was sent.
function padLine(text) {
  const m = /^(\w+) \(([\d.e-]+), ([\d.e-]+)\): (.*)$/.exec(text);
  assert.ok(m, `the pad's line: ${text}`);
  return { type: m[1], x: Number(m[2]), y: Number(m[3]), answer: m[4] };
}

function assertNear(line, x, y, padSize) {
  assert.ok(Math.abs(line.x - x) <= 1 / padSize.width && Math.abs(line.y - y) <= 1 / padSize.height, `(${line.x}, ${line.y}) is not near (${x}, ${y})`);
}


describe('the example web client in Chromium, against the helper on Xvfb', { timeout: 240000 }, () => {
  let webOrigin;
  let browser;
  let helper;
  let client;
  let env;
  const fromWebOrigin = [];
  const pageErrors = [];

  // A page of the example at the web application's origin, in a context of its own; the
  // origin's other addresses are refused, and every address asked of it is recorded.
  async function openPage({ grant }) {
    const context = await browser.newContext({ viewport: { width: 800, height: 700 } });
    context.setDefaultTimeout(15000);
    if (grant) await context.grantPermissions(['local-network-access'], { origin: webOrigin });
    const html = readFileSync(pagePath, 'utf8');
    await context.route(`${webOrigin}/**`, (route) => {
      const url = new URL(route.request().url());
      fromWebOrigin.push(url.pathname);
      if (url.pathname === pageRoute) {
        return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: html });
      }
      return route.abort();
    });
    const page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(e.message));
    const response = await page.goto(`${webOrigin}${pageRoute}?port=${helper.helperPort}`);
    assert.equal(response.status(), 200);
    return { context, page };
  }

  before(
    async () => {
      webOrigin = config.webOrigin();
      const display = await startDisplay();
      env = display.env;
      client = await XClient.start(config.xclient(), { ...env, ...noSession, DISPLAY: display.display });
      helper = await startLinuxHelper({ DISPLAY: display.display });
      // Headless: the X display is the helper's alone, and the X client keeps its focus.
      browser = await launchChromium({ env: { ...process.env, ...noSession } });
    },
    { timeout: 90000 },
  );

  after(async () => {
    await browser?.close().catch(() => {});
    if (helper) await stopProcess(helper.process);
  });

  describe('with the local network permission granted', () => {
    let page;
    before(async () => {
      ({ page } = await openPage({ grant: true }));
    });

    test('the page sees the permission to reach 127.0.0.1 granted', async () => {
      const state = await page.evaluate(async () => (await navigator.permissions.query({ name: 'loopback-network' })).state);
      assert.equal(state, 'granted');
    });

    test('the health check shows the helper\'s answer', async () => {
      await page.click('#health');
      await page.waitForFunction(() => !document.getElementById('health-result').textContent.startsWith('asking'));
      assert.equal(
        await page.textContent('#health-result'),
        '200 {"app":"kestrova-helper","ok":true,"platform":"linux"}',
      );
    });

    test('a move over the pad puts the X pointer at the same fraction of the screen', async () => {
      const pad = await page.locator('#pad').boundingBox();
      assert.deepEqual([pad.width, pad.height], [400, 250]);
      await page.mouse.move(pad.x + 200, pad.y + 125);
      await page.waitForFunction(() => document.getElementById('pad-result').textContent.startsWith('move'));
      const line = padLine(await page.textContent('#pad-result'));
      assert.equal(line.answer, '200 {"ok":true}');
      assertNear(line, 0.5, 0.5, pad);
      assert.deepEqual(pointerLocation(env), { x: pixel(line.x, screen.width), y: pixel(line.y, screen.height) });
    });

    test('a click on the pad is a click of the X client at the same fraction of the screen', async () => {
      const pad = await page.locator('#pad').boundingBox();
      const mark = client.mark();
      await page.mouse.click(pad.x + 100, pad.y + 100);
      await page.waitForFunction(() => document.getElementById('pad-result').textContent.startsWith('click'));
      const line = padLine(await page.textContent('#pad-result'));
      assert.equal(line.answer, '200 {"ok":true}');
      assertNear(line, 0.25, 0.4, pad);
      const events = await client.waitSince(mark, (ev) => (buttons(ev).length >= 2 ? ev : null), {
        what: 'the click of the pad',
      });
      const at = [pixel(line.x, screen.width), pixel(line.y, screen.height)];
      assert.deepEqual(buttons(events), [
        [1, 'press', ...at],
        [1, 'release', ...at],
      ]);
    });

    test('a text sent from the box is typed, whole and in order, in the X client', async () => {
      const text = 'Olá, Kestrova! Привет 😀';
      const mark = client.mark();
      await page.fill('#text', text);
      await page.click('#send-text');
      await page.waitForFunction(
        (n) => document.getElementById('text-result').textContent === `text of ${n} characters: 200 {"ok":true}`,
        [...text].length,
      );
      const events = await client.waitSince(
        mark,
        (ev) => (typedText(ev).length >= text.length ? ev : null),
        { what: 'the typed text' },
      );
      assert.equal(typedText(events), text);
    });

    test('the page asks the web origin for nothing but itself', async () => {
      const dir = join(config.outDir(), 'artifacts');
      mkdirSync(dir, { recursive: true });
      await page.screenshot({ path: join(dir, 'web-client.png'), fullPage: true });
      assert.deepEqual([...new Set(fromWebOrigin)], [pageRoute]);
      assert.deepEqual(pageErrors, []);
    });
  });

  describe('without the permission', () => {
    test('Chromium refuses the request at once and the page says why it may have failed', async () => {
      const { context, page } = await openPage({ grant: false });
      try {
        const state = await page.evaluate(async () => (await navigator.permissions.query({ name: 'loopback-network' })).state);
        assert.equal(state, 'prompt', 'not yet asked');
        const mark = client.mark();
        await page.click('#health');
        await page.waitForFunction(() => !document.getElementById('health-result').textContent.startsWith('asking'));
        assert.equal(
          await page.textContent('#health-result'),
          'unreachable: the helper is not running, or the browser refused (loopback-network denied)',
        );
        const pad = await page.locator('#pad').boundingBox();
        await page.mouse.click(pad.x + 300, pad.y + 50);
        await page.waitForFunction(() => document.getElementById('pad-result').textContent.startsWith('click'));
        const line = padLine(await page.textContent('#pad-result'));
        assertNear(line, 0.75, 0.2, pad);
        assert.match(line.answer, /^unreachable: /);
        assert.deepEqual(buttons(client.since(mark)), [], 'nothing reached the X client');
      } finally {
        await context.close();
      }
    });
  });
});

after(cleanUp);
