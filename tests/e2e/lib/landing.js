// The landing page as a user meets it, in headless Chromium: what it shows, what it fetches,
// where its link goes, and its quit button ending the helper. Shared by the native helper and
// the Windows executable under Wine, which serve the same document.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { config } from './config.js';
import { launchChromium } from './playwright.js';
import { stopProcess, waitExit, waitFor } from './processes.js';

const closingCaption = 'Encerrando… pode fechar esta guia.';

// Captions the page carries word for word.
const texts = [
  ['title', (page) => page.title(), 'Kestrova — aplicativo com controle'],
  ['language', (page) => page.getAttribute('html', 'lang'), 'pt-BR'],
  ['heading', (page) => page.textContent('main > h1'), 'Kestrova'],
  [
    'status line',
    (page) => page.textContent('main > p.ok'),
    '● Ajudante de controle ativo neste computador.',
  ],
  ['link caption', (page) => page.textContent('main > a.btn'), 'Abrir o Kestrova'],
  ['quit caption', (page) => page.textContent('#quit'), 'Fechar o aplicativo Kestrova'],
  ['steps', (page) => page.locator('main > ol > li').count(), 4],
  [
    'captions of the web application, in bold',
    (page) => page.locator('main > ol strong').allTextContents(),
    ['Compartilhar minha tela', 'Permitir controle', 'Revogar controle'],
  ],
];

// A few of the page's style rules, as the browser computed them: proof that the inline style
// was applied, not only that it was sent.
const styles = [
  ['body', 'background-color', 'rgb(10, 21, 29)'],
  ['body', 'color', 'rgb(233, 242, 244)'],
  ['body', 'display', 'flex'],
  ['main', 'max-width', '520px'],
  ['main', 'background-color', 'rgb(18, 34, 47)'],
  ['main', 'border-top-left-radius', '18px'],
  ['main > p.ok', 'color', 'rgb(47, 191, 159)'],
  ['main > p.ok', 'font-weight', '700'],
  ['main > a.btn', 'background-color', 'rgb(11, 122, 103)'],
  ['main > a.btn', 'display', 'block'],
  ['main > a.btn', 'text-decoration-line', 'none'],
  ['#quit', 'background-color', 'rgba(0, 0, 0, 0)'],
  ['#quit', 'border-top-color', 'rgb(36, 64, 79)'],
  ['#quit', 'cursor', 'pointer'],
];


/**
 * Registers the landing-page suite for one helper. `startTarget()` resolves to
 * { pageUrl, process } with the helper running and its browser launch suppressed.
 */
export function landingPageSuite(name, slug, startTarget) {
  describe(`the landing page of ${name} in Chromium`, { timeout: 240000 }, () => {
    let browser;
    let page;
    let target;
    let webOrigin;
    const requests = [];
    const failedRequests = [];
    const pageErrors = [];
    const consoleErrors = [];
    const dialogs = [];

    before(async () => {
      webOrigin = config.webOrigin();
      target = await startTarget();
      browser = await launchChromium();
      const context = await browser.newContext({ viewport: { width: 1000, height: 800 } });
      context.setDefaultTimeout(15000);
      context.on('request', (r) => requests.push(r));
      context.on('requestfailed', (r) => failedRequests.push(r));
      page = await context.newPage();
      page.on('pageerror', (e) => pageErrors.push(e.message));
      page.on('console', (m) => m.type() === 'error' && consoleErrors.push(m.text()));
      page.on('dialog', (d) => {
        dialogs.push(d.message());
        d.dismiss().catch(() => {});
      });
      const response = await page.goto(target.pageUrl, { waitUntil: 'load' });
      assert.equal(response.status(), 200);
      assert.equal(response.headers()['content-type'], 'text/html; charset=utf-8');
    });

    after(async () => {
      await browser?.close().catch(() => {});
      if (target) await stopProcess(target.process);
    });

    test('renders its Portuguese texts and its style', async () => {
      for (const [what, read, expected] of texts) {
        assert.deepEqual(await read(page), expected, what);
      }
      for (const [selector, property, expected] of styles) {
        const actual = await page.$eval(
          selector,
          (el, p) => getComputedStyle(el).getPropertyValue(p),
          property,
        );
        assert.equal(actual, expected, `${selector} ${property}`);
      }
      assert.ok(await page.isVisible('#quit'), 'the quit button is visible');
      const dir = join(config.outDir(), 'artifacts');
      mkdirSync(dir, { recursive: true });
      await page.screenshot({ path: join(dir, `landing-page-${slug}.png`), fullPage: true });
    });

    test('fetches nothing but itself', () => {
      const others = requests
        .map((r) => r.url())
        .filter((u) => u !== target.pageUrl && u !== new URL('/favicon.ico', target.pageUrl).href);
      assert.deepEqual(others, [], 'requests other than the page and the browser icon');
      assert.equal(requests.filter((r) => r.url() === target.pageUrl).length, 1);
      assert.deepEqual(
        failedRequests.map((r) => r.url()),
        [],
      );
      assert.deepEqual(pageErrors, []);
    });

    test('links to the web application in a new browsing context without a handle back', async () => {
      const link = page.locator('main > a.btn');
      assert.equal(await link.getAttribute('href'), `${webOrigin}/kestrova/`);
      assert.equal(await link.getAttribute('target'), '_blank');
      assert.equal(await link.getAttribute('rel'), 'noopener');
    });

    test('the quit button changes its caption at once and ends the helper', async () => {
      const quitUrl = new URL('/__quit', target.pageUrl).href;
      // The quit request is held until the caption has been read, so the caption cannot owe its
      // change to the answer.
      let release;
      const held = new Promise((resolve) => (release = resolve));
      let routed = false;
      await page.route(quitUrl, async (route) => {
        routed = true;
        await held;
        await route.continue();
      });
      const answer = page.waitForResponse(quitUrl, { timeout: 15000 });
      await page.click('#quit');
      assert.equal(await page.textContent('#quit'), closingCaption);
      await waitFor(() => routed, { timeoutMs: 5000, what: 'the quit request' });
      assert.equal(target.process.alive(), true, 'the helper runs until the quit request arrives');
      release();
      const response = await answer;
      assert.equal(response.status(), 200);
      assert.equal(await response.text(), 'ok');
      await page.unroute(quitUrl);
      const exit = await waitExit(target.process, 15000);
      assert.ok(exit, 'the helper ended after the quit request');
      assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null });
    });

    test('a second click after the helper has gone shows no error', async () => {
      assert.equal(target.process.alive(), false);
      const quitUrl = new URL('/__quit', target.pageUrl).href;
      const bodyBefore = await page.innerHTML('body');
      const failed = page.waitForEvent('requestfailed', {
        predicate: (r) => r.url() === quitUrl,
        timeout: 15000,
      });
      await page.click('#quit');
      await failed;
      // Give a stray rejection time to surface before looking.
      await page.waitForTimeout(300);
      assert.equal(await page.textContent('#quit'), closingCaption);
      assert.equal(await page.innerHTML('body'), bodyBefore, 'nothing else on the page changed');
      assert.deepEqual(pageErrors, [], 'no script error');
      assert.deepEqual(dialogs, [], 'no dialog');
      // The browser's own network log line is not the page's doing.
      assert.deepEqual(
        consoleErrors.filter((m) => !m.startsWith('Failed to load resource')),
        [],
      );
    });
  });
}
