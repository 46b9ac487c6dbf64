#!/usr/bin/env python3
# Load and fault tests of the Linux helper over loopback: many idle connections, a dribbled
# header, a body that never comes, a flood of stalled requests, and a flood of malformed
# requests. Each starts its own helper.
"""Usage: load_test.py --helper PATH [--sanitized] TEST

TEST is one of: idleConnections, headerDribble, bodyNeverSent, stalledFlood, malformedFlood."""

import argparse
import os
import resource
import select
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from child_process import end_process  # noqa: E402
from free_port import free_port  # noqa: E402

HEALTH_BODY = b'{"app":"kestrova-helper","ok":true,"platform":"linux"}\n'
HEADER_TIMEOUT = 5.0
WAIT = 10.0  # bound on any single wait for the server


class failure(Exception):
    pass


def check(ok, what):
    if not ok:
        raise failure(what)


class helperProcess:
    """The helper on a free loopback port, ended by its pid."""

    def __init__(self, exe, logDir, softLimit=None):
        def limit():
            if softLimit is not None:
                hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
                resource.setrlimit(resource.RLIMIT_NOFILE, (min(softLimit, hard), hard))

        self.port = free_port()
        # Without a desktop session: the helper answers 501 and never moves the pointer of the
        # desktop this may run on.
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(KESTROVA_NO_BROWSER="1", KESTROVA_HELPER_PORT=str(self.port))
        self.logPath = os.path.join(logDir, f"helper-{os.getpid()}.log")
        self.log = open(self.logPath, "wb")
        self.proc = subprocess.Popen([exe], env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=self.log, preexec_fn=limit)
        if not self._listening():
            self.stop()
            raise failure(f"the helper did not start listening:\n{self.output()}")

    def _listening(self):
        deadline = time.monotonic() + WAIT * 3  # sanitizer builds start slowly
        while time.monotonic() < deadline and self.proc.poll() is None:
            with open(self.logPath, "rb") as f:
                text = f.read()
            if b"listening on" in text:
                return True
            if b"unavailable" in text:
                return False
            time.sleep(0.01)
        return False

    def output(self):
        with open(self.logPath, "rb") as f:
            return f.read().decode(errors="replace")

    def alive(self):
        return self.proc.poll() is None

    def rssKiB(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def threads(self):
        return len(os.listdir(f"/proc/{self.proc.pid}/task"))

    def sockets(self):
        """Open sockets: the two listeners and every connection taken on."""
        fdDir = f"/proc/{self.proc.pid}/fd"
        count = 0
        for fd in os.listdir(fdDir):
            try:
                count += os.readlink(os.path.join(fdDir, fd)).startswith("socket:")
            except OSError:
                pass
        return count

    def stop(self):
        end_process(self.proc, WAIT)
        self.log.close()


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def readReply(s):
    """One reply: (status, body), or None when the server closed without one."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            check(data == b"", f"connection closed inside a reply header: {data[:200]!r}")
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    check(head.startswith((b"HTTP/1.1 ", b"HTTP/1.0 ")), f"not a status line: {head[:100]!r}")
    status = int(head[9:12])
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        chunk = s.recv(65536)
        check(chunk, "connection closed inside a reply body")
        body += chunk
    return status, body[:length]


def health(port):
    """GET /health on a fresh connection must answer 200 with the health body."""
    t0 = time.monotonic()
    with connect(port) as s:
        s.sendall(f"GET /health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        r = readReply(s)
    check(r == (200, HEALTH_BODY), f"GET /health answered {r!r}")
    return (time.monotonic() - t0) * 1000


def postInput(port, body=b'{"type":"move","x":0.5,"y":0.5,"session":"load"}'):
    with connect(port) as s:
        s.sendall(f"POST /input HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
                  f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
        return readReply(s)


def closedWithin(s, seconds):
    """True when the server ends the connection (EOF or reset) within seconds, sending nothing."""
    s.settimeout(seconds)
    try:
        return s.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False
    finally:
        s.settimeout(WAIT)  # later reads on this socket get the usual bound again


def idleConnections(helper, args):
    # Half say nothing at all; half have had one request answered and wait on keep-alive.
    count = 1000
    port = helper.port
    idle = []
    opened = time.monotonic()
    for i in range(count):
        s = connect(port)
        if i % 2:
            s.sendall(f"GET /health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        idle.append(s)
    for s in idle[1::2]:
        check(readReply(s) == (200, HEALTH_BODY), "a keep-alive connection was not answered")
    # Give the server time to take every connection on, then show it still answers at once.
    while helper.sockets() < count + 2 and time.monotonic() - opened < WAIT:
        time.sleep(0.05)
    print(f"helper sockets and threads with {count} idle connections: {helper.sockets()}, {helper.threads()}")
    check(helper.sockets() >= count + 2, "the helper did not take every idle connection")
    # A connection waiting for a request holds no thread.
    check(helper.threads() < 50, f"{helper.threads()} threads for {count} idle connections")
    ms = [health(port) for _ in range(20)]
    r = postInput(port)
    check(r is not None and r[0] == 501, f"POST /input beside idle connections answered {r!r}")
    print(f"GET /health beside {count} idle connections: median {sorted(ms)[10]:.2f} ms, max {max(ms):.2f} ms")
    # The header deadline ends every connection that never sent a byte, but not before it is
    # due; a kept-alive connection waits between requests without a deadline.
    check(time.monotonic() - opened < HEADER_TIMEOUT - 0.5, "opening the connections took too long to test the deadline")
    for s in idle:
        check(not closedWithin(s, 0.001), "an idle connection ended before its header deadline")
    for s in idle[0::2]:
        left = opened + HEADER_TIMEOUT + WAIT - time.monotonic()
        check(closedWithin(s, max(0.1, left)), "a silent connection outlived its header deadline")
        s.close()
    print(f"all {count // 2} silent connections ended {time.monotonic() - opened:.2f} s after the first was opened")
    time.sleep(max(0.0, opened + HEADER_TIMEOUT + 1.0 - time.monotonic()))
    for s in idle[1::2]:
        check(not closedWithin(s, 0.001), "a kept-alive connection was ended while it waited")
    for s in idle[1::50]:
        s.sendall(f"GET /health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        check(readReply(s) == (200, HEALTH_BODY), "a kept-alive connection was not answered later")
    for s in idle[1::2]:
        s.close()
    deadline = time.monotonic() + WAIT
    while helper.sockets() > 2 and time.monotonic() < deadline:
        time.sleep(0.05)
    check(helper.sockets() == 2, f"{helper.sockets() - 2} connections left after the idle connections ended")


def headerDribble(helper, args):
    port = helper.port
    request = f"GET /health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()
    with connect(port) as s:
        t0 = time.monotonic()
        sent = 0
        closed = False
        while sent < len(request) and time.monotonic() - t0 < HEADER_TIMEOUT + WAIT:
            try:
                s.sendall(request[sent:sent + 1])
            except (BrokenPipeError, ConnectionResetError):
                closed = True
                break
            sent += 1
            # Another client is served while the dribble goes on.
            if sent == 2:
                health(port)
            if closedWithin(s, 1.0):
                closed = True
                break
        elapsed = time.monotonic() - t0
    print(f"dribbled header cut off after {elapsed:.2f} s and {sent} of {len(request)} bytes")
    check(closed, "the dribbled header was never cut off")
    check(sent < len(request), "the whole dribbled header was read")
    check(elapsed >= HEADER_TIMEOUT - 0.1, f"cut off after {elapsed:.2f} s, before the header deadline")


def bodyNeverSent(helper, args):
    port = helper.port
    stalled = []
    for i in range(50):
        s = connect(port)
        # Headers of a body that never comes; half of them send a few bytes of it.
        s.sendall(f"POST /input HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
                  f"Content-Length: 100\r\n\r\n".encode() + (b'{"type":' if i % 2 else b""))
        stalled.append(s)
    time.sleep(0.2)
    for _ in range(5):
        health(port)
        r = postInput(port)
        check(r is not None and r[0] == 501, f"POST /input beside stalled bodies answered {r!r}")
    r = postInput(port, b'{"type":"key","key":"ctrl+a","session":"load"}')
    check(r is not None and r[0] == 501, f"a key event beside stalled bodies answered {r!r}")
    # The stalled requests are still waiting, not answered and not cut off.
    for s in stalled:
        check(not closedWithin(s, 0.001), "a stalled request was ended")
    # Their bodies finally arrive (or the client goes) and each is answered.
    for i, s in enumerate(stalled):
        if i % 2:
            s.shutdown(socket.SHUT_WR)
            r = readReply(s)
            check(r is not None and r[0] == 400, f"a truncated body answered {r!r}")
        else:
            s.sendall(b" " * 100)
            r = readReply(s)
            check(r is not None and r[0] == 400, f"a blank body answered {r!r}")
        s.close()
    health(port)


def stalledFlood(helper, args):
    # Connections that send the header of a POST /input and then nothing of its 100-byte body,
    # admitted or refused with 403, cost no thread; /health answers beside them, and every
    # connection is released once its client goes. The helper was started with a soft limit
    # of 1024 descriptors, which it raises.
    count = 2000
    port = helper.port
    time.sleep(2.5)  # spare workers of the start-up retire
    threadsIdle = helper.threads()
    stalled = []
    opened = time.monotonic()
    for i in range(count):
        s = connect(port)
        host = "evil.example" if i % 2 else f"127.0.0.1:{port}"
        s.sendall(f"POST /input HTTP/1.1\r\nHost: {host}\r\nContent-Type: application/json\r\n"
                  f"Content-Length: 100\r\n\r\n".encode())
        stalled.append(s)
    while helper.sockets() < count + 2 and time.monotonic() - opened < WAIT * 3:
        time.sleep(0.05)
    check(helper.sockets() >= count + 2, f"the helper holds {helper.sockets()} sockets, not {count + 2}")
    threads = max(helper.threads() for _ in range(20) if time.sleep(0.01) is None)
    ms = [health(port) for _ in range(20)]
    print(f"{count} stalled requests: threads {threadsIdle} idle, {threads} with them; "
          f"GET /health median {sorted(ms)[10]:.2f} ms, max {max(ms):.2f} ms")
    check(threads <= threadsIdle + 2, f"{threads} threads with {count} stalled requests, {threadsIdle} idle")
    check(max(ms) < 1000, f"GET /health took {max(ms):.0f} ms beside the stalled requests")
    for s in stalled:
        check(not closedWithin(s, 0.001), "a stalled request was ended")
        s.close()
    deadline = time.monotonic() + WAIT
    while helper.sockets() > 2 and time.monotonic() < deadline:
        time.sleep(0.05)
    check(helper.sockets() == 2, f"{helper.sockets() - 2} connections left after their clients went")


def malformedKinds(port):
    host = f"Host: 127.0.0.1:{port}\r\n"
    json = "Content-Type: application/json\r\n"

    def post(body, headers=json, length=None):
        body = body if isinstance(body, bytes) else body.encode()
        n = len(body) if length is None else length
        return f"POST /input HTTP/1.1\r\n{host}{headers}Content-Length: {n}\r\n\r\n".encode() + body

    kinds = {
        # Request lines.
        "garbage": b"GARBAGE\r\n\r\n",
        "noTarget": b"GET\r\n\r\n",
        "badVersion": f"GET /health HTTP/2.0\r\n{host}\r\n".encode(),
        "doubleSpace": f"GET  /health HTTP/1.1\r\n{host}\r\n".encode(),
        "binary": bytes(range(256)) * 4,
        "bareLf": b"GET /health HTTP/1.1\nHost: 127.0.0.1\n\n",
        "nulInTarget": f"GET /he\x00alth HTTP/1.1\r\n{host}\r\n".encode(),
        "longTarget": f"GET /{'a' * 40000} HTTP/1.1\r\n{host}\r\n".encode(),
        "percentNul": f"GET /health%00 HTTP/1.1\r\n{host}\r\n".encode(),
        "uncleanPath": f"GET //health/./../input HTTP/1.1\r\n{host}\r\n".encode(),
        "absoluteForm": b"GET http://127.0.0.1/health HTTP/1.1\r\nHost: evil\r\n\r\n",
        "badAbsolute": f"GET http:///health HTTP/1.1\r\n{host}\r\n".encode(),
        # Headers.
        "hugeHeader": f"GET /health HTTP/1.1\r\n{host}X-Big: {'b' * 40000}\r\n\r\n".encode(),
        "manyHeaders": (f"GET /health HTTP/1.1\r\n{host}" + "X-A: 1\r\n" * 5000 + "\r\n").encode(),
        "noHost": b"GET /health HTTP/1.1\r\n\r\n",
        "twoHosts": f"GET /health HTTP/1.1\r\n{host}{host}\r\n".encode(),
        "foreignHost": b"GET /health HTTP/1.1\r\nHost: evil.example\r\n\r\n",
        "badOrigin": f"GET /health HTTP/1.1\r\n{host}Origin: http://localhost:abc\r\n\r\n".encode(),
        "spaceInName": f"GET /health HTTP/1.1\r\n{host}Bad Name: x\r\n\r\n".encode(),
        "obsFold": f"GET /health HTTP/1.1\r\n{host}X-A: 1\r\n 2\r\n\r\n".encode(),
        "utf8Header": f"GET /health HTTP/1.1\r\n{host}".encode() + b"X-U: \xff\xfe\xc0\r\n\r\n",
        # Content types and methods.
        "textPlain": post('{"type":"move","x":0,"y":0,"session":"s"}', "Content-Type: text/plain\r\n"),
        "noType": post('{"type":"move","x":0,"y":0,"session":"s"}', ""),
        "formType": post("type=move", "Content-Type: application/x-www-form-urlencoded\r\n"),
        "getInput": f"GET /input HTTP/1.1\r\n{host}\r\n".encode(),
        "lowerPost": f"post /input HTTP/1.1\r\n{host}\r\n".encode(),
        "putHealth": f"PUT /health HTTP/1.1\r\n{host}Content-Length: 3\r\n\r\nabc".encode(),
        # Framing.
        "negativeLength": f"POST /input HTTP/1.1\r\n{host}{json}Content-Length: -1\r\n\r\n".encode(),
        "plusLength": f"POST /input HTTP/1.1\r\n{host}{json}Content-Length: +5\r\n\r\nhello".encode(),
        "listLength": f"POST /input HTTP/1.1\r\n{host}{json}Content-Length: 2, 2\r\n\r\n{{}}".encode(),
        "twoLengths": f"POST /input HTTP/1.1\r\n{host}{json}Content-Length: 2\r\nContent-Length: 3\r\n\r\n{{}}".encode(),
        "lengthAndChunked": f"POST /input HTTP/1.1\r\n{host}{json}Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n".encode(),
        "gzipChunked": f"POST /input HTTP/1.1\r\n{host}{json}Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n".encode(),
        "badChunk": f"POST /input HTTP/1.1\r\n{host}{json}Transfer-Encoding: chunked\r\n\r\nzz\r\n{{}}\r\n0\r\n\r\n".encode(),
        "hugeChunk": f"POST /input HTTP/1.1\r\n{host}{json}Transfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n".encode(),
        "smuggled": post(f"GET /health HTTP/1.1\r\n{host}\r\n", "Content-Type: text/plain\r\n"),
        # Bodies.
        "truncatedBody": post('{"type":"move","x":0.5', json, 100),
        "hugeLength": post('{"type":"move"', json, 10**15),
        "oversizedBody": post('{"type":"text","session":"s","text":"' + "a" * 20000 + '"}'),
        "oversizedChunked": f"POST /input HTTP/1.1\r\n{host}{json}Transfer-Encoding: chunked\r\n\r\n".encode()
        + b"".join(b"1000\r\n" + b"a" * 4096 + b"\r\n" for _ in range(25)) + b"0\r\n\r\n",
        "emptyBody": post(""),
        "notJson": post("hello"),
        "deepJson": post("[" * 10000),
        "invalidUtf8Text": post(b'{"type":"text","session":"s","text":"\xff\xed\xa0\x80\xc0\xaf"}'),
        "invalidUtf8Name": post(b'{"ty\xffpe":"move","x":0,"y":0,"session":"s"}'),
        "loneSurrogate": post('{"type":"text","session":"s","text":"\\ud800"}'),
        "badNumber": post('{"type":"move","x":1e999,"y":0,"session":"s"}'),
        "unknownKey": post('{"type":"key","key":"ctrl+nosuchkey","session":"s"}'),
        "longText": post('{"type":"text","session":"s","text":"' + "\U0001F600" * 1001 + '"}'),
        "expectNoBody": f"POST /input HTTP/1.1\r\n{host}{json}Expect: 100-continue\r\nContent-Length: 50\r\n\r\n".encode(),
        "http10Post": b"POST /input HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
    }
    return kinds


def sendMalformed(port, data):
    """Sends data and the end of the stream; reads until the server closes. Returns the statuses."""
    statuses = []
    with connect(port) as s:
        try:
            s.sendall(data)
            s.shutdown(socket.SHUT_WR)
        except (BrokenPipeError, ConnectionResetError):
            pass
        buf = b""
        try:
            while chunk := s.recv(65536):
                buf += chunk
        except ConnectionResetError:
            pass
    for part in buf.split(b"HTTP/1.")[1:]:
        statuses.append(int(part[2:5]))
    return statuses


ALLOWED = {100, 200, 204, 301, 400, 403, 404, 405, 415, 429, 431, 501}

# The whole answer of the kinds whose answer does not depend on the input limiter's state.
EXPECTED = {
    "garbage": [400], "noTarget": [400], "badVersion": [400], "bareLf": [400],
    "longTarget": [431], "hugeHeader": [431], "manyHeaders": [431],
    "noHost": [400], "twoHosts": [400], "foreignHost": [403], "badOrigin": [403],
    "textPlain": [415], "noType": [415], "formType": [415], "getInput": [405],
    "smuggled": [415], "lengthAndChunked": [400], "gzipChunked": [400], "listLength": [400],
    "twoLengths": [400], "plusLength": [400], "negativeLength": [400], "uncleanPath": [301],
    "percentNul": [404], "putHealth": [405], "absoluteForm": [200], "http10Post": [403],
}


def malformedFlood(helper, args):
    port = helper.port
    kinds = list(malformedKinds(port).items())
    total = 10_000
    warm = 2_000
    rssWarm = None
    seen = {}
    for i in range(total):
        name, data = kinds[i % len(kinds)]
        statuses = sendMalformed(port, data)
        check(set(statuses) <= ALLOWED, f"{name}: unexpected statuses {statuses}")
        check(name not in EXPECTED or statuses == EXPECTED[name],
              f"{name}: answered {statuses}, not {EXPECTED.get(name)}")
        seen.setdefault(name, statuses)
        if i % len(kinds) == len(kinds) - 1:
            check(helper.alive(), f"the helper ended during {name}")
            health(port)
        if i + 1 == warm:
            time.sleep(0.2)
            rssWarm = helper.rssKiB()
    time.sleep(0.2)
    rssEnd = helper.rssKiB()
    for name, statuses in seen.items():
        print(f"  {name:<18} {statuses}")
    print(f"{total} malformed requests of {len(kinds)} kinds: resident {rssWarm} KiB after {warm}, {rssEnd} KiB after {total}")
    check(helper.alive(), "the helper ended")
    health(port)
    if not args.sanitized:
        # Flat: what the first requests grew stays enough for the rest.
        check(rssEnd - rssWarm <= 256, f"resident memory grew by {rssEnd - rssWarm} KiB")


TESTS = {f.__name__: f for f in (idleConnections, headerDribble, bodyNeverSent, stalledFlood, malformedFlood)}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--helper", required=True)
    ap.add_argument("--sanitized", action="store_true", help="a sanitizer build: memory is not flat")
    ap.add_argument("--log-dir", default=".", help="where the helper's console output goes")
    ap.add_argument("test", choices=sorted(TESTS))
    args = ap.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < 4096 <= hard or (soft < hard and soft < 4096):
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    helper = helperProcess(args.helper, args.log_dir, 1024 if args.test == "stalledFlood" else None)
    try:
        health(helper.port)
        TESTS[args.test](helper, args)
        check(helper.alive(), "the helper ended")
        health(helper.port)
    except (failure, OSError) as e:
        print(f"FAILED: {args.test}: {e}")
        print("helper output:\n" + helper.output())
        return 1
    finally:
        helper.stop()
    print(f"passed: {args.test}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
