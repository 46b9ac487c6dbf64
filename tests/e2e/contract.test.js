// The API reference against the program: docs/openapi.yaml validated as OpenAPI 3.1, its
// examples checked against its own schemas and against the table of answers in docs/api.md, and
// every example request replayed, byte for byte, against the Linux helper in the run it names:
// on Xvfb with the X test client holding the focus, and without DISPLAY. The fetch examples of
// api.md run against the helper on Xvfb too.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { after, before, describe, test } from 'node:test';

import {
  answerDrift,
  exchangesOf,
  loadDocument,
  modes,
  openapiPath,
  referenceAnswerRows,
  referencePath,
  requestOf,
  schemaValidator,
} from './lib/api_document.js';
import { config } from './lib/config.js';
import { startDisplay } from './lib/display.js';
import { noSession, startLinuxHelper } from './lib/linux_helper.js';
import { exchange, requestBytes } from './lib/raw_http.js';
import { cleanUp, stopProcess } from './lib/processes.js';
import { XClient } from './lib/xclient.js';

const require = createRequire(import.meta.url);
const validatorVersion = require('@apidevtools/swagger-parser/package.json').version;

// Loaded before the suites are declared: each example becomes a test of its own.
const api = await loadDocument();
const exchanges = exchangesOf(api, { webOrigin: config.webOrigin() });

// Answers in api.md's table that no example of the document gives, and why.
const notReplayed = new Map([
  ['405 {"error":"method_not_allowed","ok":false}\n', 'a method the document has no operation for'],
  ['403 {"error":"accessibility_required","ok":false}\n', 'no current build sends it'],
  ['500 {"error":"input_failed","ok":false}\n', 'needs the X server to go away during an event'],
]);

const eventTypes = ['move', 'down', 'up', 'click', 'dblclick', 'wheel', 'key', 'text'];

describe('the API reference', () => {
  test(`docs/openapi.yaml is valid OpenAPI 3.1 (@apidevtools/swagger-parser ${validatorVersion})`, () => {
    assert.equal(api.openapi, '3.1.0');
    assert.deepEqual(Object.keys(api.paths), ['/health', '/input']);
    assert.ok(exchanges.length > 0, 'the document has examples');
  });

  test('every example names its run; the rate-limit example is last, after a burst', () => {
    for (const e of exchanges) assert.ok(modes.includes(e.mode), `${e.name}: ${e.mode}`);
    const limited = exchanges.filter((e) => e.expected.status === 429);
    assert.equal(limited.length, 1, 'one rate-limit example');
    assert.equal(exchanges.at(-1), limited[0], 'the rate-limit example comes last');
    assert.ok(limited[0].afterBurst > 300, 'its burst is longer than the bucket');
    assert.deepEqual(
      exchanges.filter((e) => e.afterBurst > 0),
      limited,
      'no other example needs a burst',
    );
  });

  test('each event type has an example answered {"ok":true} on Xvfb, and one answers 501 without DISPLAY', () => {
    const accepted = exchanges.filter((e) => e.mode === 'xvfb' && e.expected.status === 200 && e.path === '/input');
    const types = new Set(accepted.map((e) => e.bodyValue.type));
    assert.deepEqual(eventTypes.filter((t) => !types.has(t)), [], 'event types without an accepted example');
    assert.ok(exchanges.some((e) => e.mode === 'nodisplay' && e.expected.status === 501));
  });

  test('the examples fit the document\'s own schemas', () => {
    const ajv = schemaValidator();
    for (const e of exchanges) {
      // What the helper accepts must fit the request schema; refusals may or may not. The schema
      // spells member names one way; an example of names in another case shows the leniency.
      const ownNames = (v) => Object.keys(v ?? {}).every((k) => k in (e.requestSchema?.properties ?? {}));
      if (e.requestSchema && e.contentType === 'application/json' && [200, 501].includes(e.expected.status) && ownNames(e.bodyValue)) {
        const valid = ajv.validate(e.requestSchema, e.bodyValue);
        assert.ok(valid, `request "${e.name}": ${ajv.errorsText(ajv.errors)}`);
      }
      if (e.expected.schema) {
        const valid = ajv.validate(e.expected.schema, e.expected.value);
        assert.ok(valid, `answer to "${e.name}": ${ajv.errorsText(ajv.errors)}`);
      }
    }
  });

  test('the table of answers in api.md and the document\'s examples agree', () => {
    const rows = new Set(referenceAnswerRows().map((r) => `${r.status} ${r.body}`));
    const answers = new Set(
      exchanges.filter((e) => e.expected.body !== undefined).map((e) => `${e.expected.status} ${e.expected.body}`),
    );
    const missingRows = [...answers].filter((a) => !rows.has(a));
    assert.deepEqual(missingRows, [], `answers of ${openapiPath} that ${referencePath} does not list`);
    const unexplained = [...rows].filter((r) => r.includes(' {') && !answers.has(r) && !notReplayed.has(r));
    assert.deepEqual(unexplained, [], 'JSON answers of api.md that no example gives');
  });
});

// One example: its request alone on a new connection, or after its burst on the same one.
async function replay(port, e) {
  const bytes = requestBytes(requestOf(e));
  if (e.afterBurst === 0) return (await exchange(port, bytes))[0];
  const replies = await exchange(port, Buffer.concat([...Array(e.afterBurst).fill(bytes), bytes]), {
    count: e.afterBurst + 1,
    timeoutMs: 60000,
  });
  const limited = replies.slice(0, -1).filter((r) => r.status === 429).length;
  assert.ok(limited > 0, `the burst of ${e.afterBurst} emptied the bucket (${limited} refused)`);
  return Object.assign(replies.at(-1), { burstRefused: limited });
}

// The groups run in the order of their first example, so the rate-limit example runs last.
const groups = [...new Set(exchanges.map((e) => e.mode))];
assert.equal(groups.at(-1), exchanges.at(-1).mode);

const runs = {
  xvfb: {
    title: 'the Linux helper on Xvfb with the X test client',
    async start(run) {
      const display = await startDisplay();
      run.client = await XClient.start(config.xclient(), { ...display.env, ...noSession, DISPLAY: display.display });
      return startLinuxHelper({ DISPLAY: display.display });
    },
  },
  nodisplay: {
    title: 'the Linux helper without DISPLAY',
    start: () => startLinuxHelper(),
  },
};

for (const mode of groups) {
  describe(`replayed against ${runs[mode].title}`, { timeout: 240000 }, () => {
    const run = {};
    before(async () => {
      run.helper = await runs[mode].start(run);
      assert.equal(run.helper.platform, 'linux');
    }, { timeout: 60000 });
    after(async () => {
      if (run.helper) await stopProcess(run.helper.process);
    });

    for (const e of exchanges.filter((x) => x.mode === mode)) {
      test(`${e.method} ${e.path} "${e.name}" answers ${e.expected.status}`, async (t) => {
        const mark = run.client?.mark();
        // A burst can meet a token that came back during a stall of the machine just before
        // the example; the burst then runs again, at most three times in all.
        let reply;
        let drift;
        for (let attempt = 1; attempt <= (e.afterBurst > 0 ? 3 : 1); attempt++) {
          reply = await replay(run.helper.helperPort, e);
          drift = answerDrift(e, reply);
          if (e.afterBurst > 0) t.diagnostic(`attempt ${attempt}: ${reply.burstRefused} of the burst of ${e.afterBurst} refused`);
          if (drift.length === 0) break;
        }
        assert.deepEqual(drift, [], `${e.name}: the answer\n${reply.statusLine}\n${reply.headers.map((h) => h.join(': ')).join('\n')}\n\n${reply.text}`);
        // An event the helper answered 200 reached the X client's window.
        if (run.client && e.expected.status === 200 && e.path === '/input') {
          await run.client.waitSince(mark, (events) => events.length > 0, {
            timeoutMs: 5000,
            what: `what "${e.name}" injected`,
          });
        }
      });
    }

    if (mode === 'xvfb') {
      test('the fetch examples of api.md run against the helper, each answered {"ok":true}', async () => {
        const blocks = [...readFileSync(referencePath, 'utf8').matchAll(/```js\n([\s\S]*?)```/g)].map((m) => m[1]);
        assert.ok(blocks.length >= 2, 'api.md has its fetch examples');
        const helperUrl = run.helper.helperUrl;
        const source = blocks.join('\n').replaceAll('http://127.0.0.1:47821', helperUrl);
        for (const type of eventTypes) {
          assert.match(source, new RegExp(`type: '${type}'`), `api.md has a fetch example of a ${type} event`);
        }
        const calls = [];
        // Node's fetch, recorded: each call of the examples and its answer.
        const recordingFetch = async (url, init) => {
          const res = await fetch(url, init);
          calls.push({ url, init, status: res.status, body: await res.clone().text() });
          return res;
        };
        const mark = run.client.mark();
        const body = `${source}\nreturn true;`;
        const AsyncFunction = (async () => {}).constructor;
        await new AsyncFunction('fetch', body)(recordingFetch);
        const posts = calls.filter((c) => c.init?.method === 'POST');
        assert.ok(posts.length >= eventTypes.length, `${posts.length} POSTs`);
        for (const c of posts) {
          assert.equal(`${c.status} ${c.body}`, '200 {"ok":true}\n', `${c.init.body}`);
        }
        const health = calls.find((c) => c.url.endsWith('/health'));
        assert.equal(health?.body, '{"app":"kestrova-helper","ok":true,"platform":"linux"}\n');
        await run.client.waitSince(mark, (events) => events.some((ev) => ev.ev === 'key'), {
          timeoutMs: 10000,
          what: 'the keys of the examples',
        });
      });
    }
  });
}

after(cleanUp);
