// Loopback ports for helpers under test, chosen outside the system's ephemeral range: a port
// that the system may hand to any socket (the helper's own page server binds port 0) can be
// taken between the choice and the helper's bind, while one outside that range is only ever
// taken by someone who asks for it by number.
import { readFileSync } from 'node:fs';
import net from 'node:net';

/** The range the system draws ephemeral ports from, as { low, high }. */
export function ephemeralPorts() {
  try {
    const [low, high] = readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8')
      .trim()
      .split(/\s+/)
      .map(Number);
    if (Number.isInteger(low) && Number.isInteger(high) && low >= 1 && low <= high && high <= 65535) {
      return { low, high };
    }
  } catch {
    // Not Linux: Windows' default dynamic range.
  }
  return { low: 49152, high: 65535 };
}

function listenable(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
  });
}

/** A port outside the ephemeral range that nothing listens on at the moment of asking. */
export async function freePort() {
  const { low, high } = ephemeralPorts();
  // Registered ports below the ephemeral range, else those above it.
  let [first, last] = [1024, low - 1];
  if (low <= 1024 + 1000) [first, last] = [high + 1, 65535];
  if (first > last) throw new Error(`no port outside the ephemeral range ${low}-${high}`);
  for (let attempt = 0; attempt < 200; attempt++) {
    const port = first + Math.floor(Math.random() * (last - first + 1));
    if (await listenable(port)) return port;
  }
  throw new Error(`no free port between ${first} and ${last}`);
}
