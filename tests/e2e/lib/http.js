// Loopback HTTP as the web application's page speaks it: a CORS preflight with the application's
// origin, then the request itself, each with a bounded wait.
import assert from 'node:assert/strict';
import http from 'node:http';

/**
 * One request; resolves to { status, headers, body } or fails after `timeoutMs` of silence,
 * saying which phase stalled: the connect, the send, or the wait for the reply.
 */
export function request(url, { method = 'GET', headers = {}, body, timeoutMs = 10000 } = {}) {
  return new Promise((resolve, reject) => {
    const began = Date.now();
    let phase = 'connect';
    const req = http.request(url, { method, headers, agent: false }, (res) => {
      phase = 'the rest of the reply';
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (data += d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
      res.on('error', reject);
    });
    req.on('socket', (socket) => {
      if (socket.connecting) socket.once('connect', () => (phase = 'send'));
      else phase = 'send';
    });
    req.on('finish', () => (phase = 'the first byte of the reply'));
    req.setTimeout(timeoutMs, () =>
      req.destroy(
        new Error(
          `${method} ${url}: no answer in ${timeoutMs} ms; stalled at ${phase}, ` +
            `${Date.now() - began} ms after the start`,
        ),
      ),
    );
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

/** The control API of one helper, called as the web application's page calls it. */
export class ControlApi {
  constructor(baseUrl, origin) {
    this.baseUrl = baseUrl;
    this.origin = origin;
  }

  /** The preflight a browser sends before a cross-origin POST with a JSON body. */
  async preflight(path) {
    const res = await request(this.baseUrl + path, {
      method: 'OPTIONS',
      headers: {
        Origin: this.origin,
        'Access-Control-Request-Method': 'POST',
        'Access-Control-Request-Headers': 'content-type',
        'Access-Control-Request-Private-Network': 'true',
      },
    });
    assert.equal(res.status, 204, `preflight of ${path}`);
    assert.equal(res.headers['access-control-allow-origin'], this.origin);
    assert.match(res.headers['access-control-allow-methods'] ?? '', /\bPOST\b/);
    assert.match(res.headers['access-control-allow-headers'] ?? '', /^content-type$/i);
    assert.equal(res.headers['access-control-allow-private-network'], 'true');
    return res;
  }

  async health() {
    const res = await request(this.baseUrl + '/health', { headers: { Origin: this.origin } });
    return { ...res, json: JSON.parse(res.body) };
  }

  /** Preflight, then POST /input; resolves to the answer with its JSON body as `json`. */
  async post(event, { session = 'e2e-session' } = {}) {
    await this.preflight('/input');
    const res = await request(this.baseUrl + '/input', {
      method: 'POST',
      headers: { Origin: this.origin, 'Content-Type': 'application/json' },
      body: JSON.stringify({ session, ...event }),
      timeoutMs: 15000,
    });
    assert.equal(res.headers['access-control-allow-origin'], this.origin);
    return { ...res, json: JSON.parse(res.body) };
  }

  /** An input event that has to be accepted with {"ok":true}. */
  async input(event, options) {
    const res = await this.post(event, options);
    assert.equal(res.status, 200, `POST /input ${JSON.stringify(event)} answered ${res.body}`);
    assert.deepEqual(res.json, { ok: true });
    return res;
  }
}
