// HTTP/1.1 as bytes on one loopback connection: requests written exactly as given, headers in
// their order, and the replies read back with their header lines and body bytes untouched, so a
// test can compare them with a document byte for byte. Pipelined requests are answered in order.
import net from 'node:net';

/**
 * The bytes of one request. `headers` is a list of [name, value] pairs, written in that order;
 * a body (a string or a Buffer) gets a Content-Length after them.
 */
export function requestBytes({ method, path, headers = [], body }) {
  let head = `${method} ${path} HTTP/1.1\r\n`;
  for (const [name, value] of headers) head += `${name}: ${value}\r\n`;
  const bodyBytes = body === undefined ? null : Buffer.from(body);
  if (bodyBytes) head += `Content-Length: ${bodyBytes.length}\r\n`;
  head += '\r\n';
  return bodyBytes ? Buffer.concat([Buffer.from(head, 'latin1'), bodyBytes]) : Buffer.from(head, 'latin1');
}

// One reply at the start of `buffer`, or null while it is incomplete. Replies here always have a
// Content-Length or none (204), never a chunked body.
function parseReply(buffer) {
  const end = buffer.indexOf('\r\n\r\n');
  if (end < 0) return null;
  const lines = buffer.subarray(0, end).toString('latin1').split('\r\n');
  const statusLine = lines[0];
  const m = /^HTTP\/1\.1 (\d{3}) /.exec(statusLine);
  if (!m) throw new Error(`not an HTTP/1.1 status line: ${JSON.stringify(statusLine)}`);
  const headers = lines.slice(1).map((line) => {
    const colon = line.indexOf(':');
    if (colon <= 0 || line[colon + 1] !== ' ') throw new Error(`malformed header line: ${JSON.stringify(line)}`);
    return [line.slice(0, colon), line.slice(colon + 2)];
  });
  const lengths = headers.filter(([n]) => n.toLowerCase() === 'content-length');
  const length = lengths.length > 0 ? Number(lengths[0][1]) : 0;
  if (buffer.length < end + 4 + length) return null;
  const body = buffer.subarray(end + 4, end + 4 + length);
  return {
    reply: { status: Number(m[1]), statusLine, headers, body, text: body.toString('utf8') },
    used: end + 4 + length,
  };
}

/** The value of the one header named `name` (any case), undefined when absent; two fail. */
export function headerValue(reply, name) {
  const found = reply.headers.filter(([n]) => n.toLowerCase() === name.toLowerCase());
  if (found.length > 1) throw new Error(`${found.length} "${name}" headers in one reply`);
  return found[0]?.[1];
}

/**
 * Writes `bytes` on a new connection to 127.0.0.1:`port` and resolves to the first `count`
 * replies; fails when they are not all there within `timeoutMs`, or the server closes first.
 */
export function exchange(port, bytes, { count = 1, timeoutMs = 15000 } = {}) {
  return new Promise((resolve, reject) => {
    const replies = [];
    let pending = Buffer.alloc(0);
    let settled = false;
    const socket = net.connect({ host: '127.0.0.1', port });
    const finish = (error) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      socket.destroy();
      if (error) reject(error);
      else resolve(replies);
    };
    const timer = setTimeout(
      () => finish(new Error(`${replies.length} of ${count} replies within ${timeoutMs} ms`)),
      timeoutMs,
    );
    socket.on('connect', () => socket.write(bytes));
    socket.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      try {
        for (let r; replies.length < count && (r = parseReply(pending)); ) {
          replies.push(r.reply);
          pending = pending.subarray(r.used);
        }
      } catch (error) {
        finish(error);
        return;
      }
      if (replies.length === count) finish();
    });
    socket.on('error', (error) => finish(error));
    socket.on('close', () =>
      finish(replies.length === count ? undefined : new Error(`the server closed after ${replies.length} of ${count} replies`)),
    );
  });
}
