// The API reference as a test reads it: docs/openapi.yaml validated, its examples paired by name
// into requests and expected answers as the document's "Reading the examples" section says, and
// an answer compared with what the document expects, byte for byte where it gives bytes.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { headerValue } from './raw_http.js';

const require = createRequire(import.meta.url);
const here = dirname(fileURLToPath(import.meta.url));

export const docsDir = resolve(here, '..', '..', '..', 'docs');
export const openapiPath = join(docsDir, 'openapi.yaml');
export const referencePath = join(docsDir, 'api.md');

export const modes = ['nodisplay', 'xvfb'];

// Headers that every answer has and the document need not list.
const framingHeaders = new Set(['content-type', 'content-length', 'date']);
const allowOrigin = 'access-control-allow-origin';
const methods = ['get', 'put', 'post', 'delete', 'options', 'head', 'patch', 'trace'];

function loadValidator() {
  try {
    return require('@apidevtools/swagger-parser');
  } catch (error) {
    throw new Error(`@apidevtools/swagger-parser is not installed (${error.message}); run "npm ci" in tests/e2e`);
  }
}

/** Validates the document as OpenAPI 3.1 and resolves to it with every $ref replaced. */
export async function loadDocument(path = openapiPath) {
  const SwaggerParser = loadValidator();
  const api = await SwaggerParser.validate(path);
  assert.equal(api.openapi, '3.1.0', 'the document is OpenAPI 3.1');
  return api;
}

/** The JSON Schema validator for the document's schemas (draft 2020-12, as OpenAPI 3.1). */
export function schemaValidator() {
  const Ajv2020 = require('ajv/dist/2020.js').default;
  // OpenAPI adds keywords of its own (example, discriminator, ...): not errors here.
  return new Ajv2020({ strict: false, allErrors: true });
}

function examplesOf(node) {
  return node?.examples ?? {};
}

/**
 * Every request example of the document, in document order, as
 * { name, mode, afterBurst, method, path, headers: [[name, value]], contentType, body,
 *   bodyValue, expected }
 * where expected is { status, contentType, body, value, headers, cors, responseKey }.
 * `webOrigin` replaces the document's x-web-origin wherever it stands in a header value.
 */
export function exchangesOf(api, { webOrigin } = {}) {
  const documentOrigin = api.info['x-web-origin'];
  assert.ok(documentOrigin, 'info.x-web-origin names the web application origin of the examples');
  const origin = (value) =>
    webOrigin && typeof value === 'string' ? value.split(documentOrigin).join(webOrigin) : value;
  const exchanges = [];
  for (const [path, item] of Object.entries(api.paths)) {
    for (const method of Object.keys(item).filter((k) => methods.includes(k))) {
      const op = item[method];
      const where = `${method.toUpperCase()} ${path}`;
      const parameters = [...(item.parameters ?? []), ...(op.parameters ?? [])];
      for (const p of parameters) assert.equal(p.in, 'header', `${where}: only header parameters are replayed`);
      const host = parameters.find((p) => p.name === 'Host');
      assert.ok(host, `${where} has a Host parameter`);
      const names = Object.keys(examplesOf(host));
      // Every example of the operation belongs to a request that has a Host example.
      for (const p of parameters) {
        for (const n of Object.keys(examplesOf(p))) assert.ok(names.includes(n), `${where}: ${p.name} example "${n}" has no Host example`);
      }
      for (const [type, media] of Object.entries(op.requestBody?.content ?? {})) {
        for (const n of Object.keys(examplesOf(media))) assert.ok(names.includes(n), `${where}: ${type} body example "${n}" has no Host example`);
      }
      const answerOwners = new Map();
      for (const [status, response] of Object.entries(op.responses)) {
        const owners = [
          ...Object.entries(response.content ?? {}).flatMap(([type, media]) =>
            Object.keys(examplesOf(media)).map((n) => [n, { status, type }]),
          ),
          ...(response.content ? [] : Object.keys(examplesOf(response.headers?.['Access-Control-Allow-Origin'])).map((n) => [n, { status }])),
        ];
        for (const [n, owner] of owners) {
          assert.ok(names.includes(n), `${where}: response example "${n}" under ${status} answers no request`);
          assert.ok(!answerOwners.has(n), `${where}: example "${n}" is answered twice`);
          answerOwners.set(n, owner);
        }
      }
      for (const name of names) {
        const hostExample = host.examples[name];
        const mode = hostExample['x-mode'];
        assert.ok(modes.includes(mode), `${where} "${name}": x-mode ${JSON.stringify(mode)} is one of ${modes}`);
        const headers = parameters
          .filter((p) => examplesOf(p)[name] !== undefined)
          .map((p) => [p.name, origin(String(p.examples[name].value))]);
        const bodies = Object.entries(op.requestBody?.content ?? {}).filter(([, media]) => examplesOf(media)[name]);
        assert.ok(bodies.length <= 1, `${where} "${name}": one body at most`);
        let contentType;
        let body;
        let bodyValue;
        if (bodies.length === 1) {
          const [type, media] = bodies[0];
          const example = media.examples[name];
          contentType = type;
          bodyValue = example.value;
          body = example['x-body'] ?? JSON.stringify(example.value);
          assert.equal(typeof body, 'string', `${where} "${name}": a body`);
          headers.push(['Content-Type', type]);
        }
        const owner = answerOwners.get(name);
        assert.ok(owner, `${where} "${name}": the document gives its answer`);
        const response = op.responses[owner.status];
        const declared = response.headers ?? {};
        const expected = {
          responseKey: `${where} ${owner.status}`,
          status: Number(owner.status),
          headers: declared,
          cors: declared['Access-Control-Allow-Origin']?.examples?.[name]
            ? origin(declared['Access-Control-Allow-Origin'].examples[name].value)
            : null,
        };
        if (owner.type) {
          const example = response.content[owner.type].examples[name];
          expected.contentType = owner.type;
          expected.value = example.value;
          expected.body = example['x-body'];
          expected.schema = response.content[owner.type].schema;
          assert.equal(typeof expected.body, 'string', `${where} "${name}": the answer gives its exact body as x-body`);
          assert.deepEqual(JSON.parse(expected.body), expected.value, `${where} "${name}": x-body and value agree`);
        }
        exchanges.push({
          name,
          mode,
          afterBurst: hostExample['x-after-burst'] ?? 0,
          method: method.toUpperCase(),
          path,
          headers,
          contentType,
          body,
          bodyValue,
          requestSchema: contentType ? op.requestBody.content[contentType].schema : undefined,
          expected,
        });
      }
    }
  }
  return exchanges;
}

/** The differences between an answer and what the document expects of it; empty when none. */
export function answerDrift(exchange, reply) {
  const { expected } = exchange;
  const drift = [];
  const differ = (what, got, want) => {
    if (got !== want) drift.push(`${what}: got ${JSON.stringify(got)}, the document says ${JSON.stringify(want)}`);
  };
  differ('status', reply.status, expected.status);
  if (expected.body !== undefined) {
    differ('body', reply.text, expected.body);
    differ('Content-Type', headerValue(reply, 'Content-Type'), expected.contentType);
    differ('Content-Length', headerValue(reply, 'Content-Length'), String(reply.body.length));
  } else {
    differ('body', reply.text, '');
    differ('Content-Type', headerValue(reply, 'Content-Type'), undefined);
  }
  if (headerValue(reply, 'Date') === undefined) drift.push('no Date header');
  const declared = Object.fromEntries(Object.entries(expected.headers).map(([n, h]) => [n.toLowerCase(), h]));
  for (const [name] of reply.headers) {
    const lower = name.toLowerCase();
    if (!framingHeaders.has(lower) && !declared[lower]) drift.push(`header ${name} is not in the document's ${expected.responseKey}`);
  }
  for (const [lower, header] of Object.entries(declared)) {
    const got = headerValue(reply, lower);
    const constant = header.schema?.const;
    if (header.required) {
      differ(`required header ${lower}`, got, constant);
    } else if (lower === allowOrigin) {
      differ(lower, got, expected.cors ?? undefined);
    } else {
      // The CORS headers come with Access-Control-Allow-Origin, with their fixed values.
      differ(lower, got, expected.cors ? constant : undefined);
    }
  }
  return drift;
}

/** The bytes of `exchange`'s request, for raw_http.requestBytes. */
export function requestOf(exchange) {
  return { method: exchange.method, path: exchange.path, headers: exchange.headers, body: exchange.body };
}

/**
 * The rows of api.md's table of answers: { status, body } for each row whose first cell is a
 * status and whose second is a body in backticks; `\n` in a body stands for its line feed.
 */
export function referenceAnswerRows(path = referencePath) {
  const text = readFileSync(path, 'utf8');
  const start = text.indexOf('<!-- answers -->');
  const end = text.indexOf('<!-- /answers -->');
  assert.ok(start >= 0 && end > start, 'api.md marks its table of answers with <!-- answers --> and <!-- /answers -->');
  return text
    .slice(start, end)
    .split('\n')
    .map((line) => /^\|\s*(\d{3})\s*\|\s*`([^`]*)`\s*\|/.exec(line))
    .filter(Boolean)
    .map((m) => ({ status: Number(m[1]), body: m[2].replaceAll('\\n', '\n') }));
}
