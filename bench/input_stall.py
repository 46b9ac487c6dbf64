#!/usr/bin/env python3
# Measures the Linux helper on Xvfb while its input thread is busy: GET /health on fresh
# connections during one long text and while many clicks wait in the input queue, and the
# helper's thread count idle, beside the queued clicks and beside stalled requests. Figures
# only: nothing here passes or fails.
"""Usage: bench/input_stall.py --helper PATH --xclient PATH [--probes N] [--clicks N]
                              [--stalled N] [--gap-ms MS]

--probes is how many GET /health (each on a fresh connection) are timed in each phase; --gap-ms
the pause between two of them. A probe counts as "during" when the input it was sent beside was
still unanswered when the probe's reply had come. --stalled connections each send the header
of a POST /input with Content-Length: 100 and nothing more (every second one with a foreign
Host). Every process it starts is ended by its pid when it finishes or is interrupted."""

import argparse
import json
import os
import resource
import select
import signal
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from child_process import end_process  # noqa: E402
from free_port import free_port  # noqa: E402
import http_exchange  # noqa: E402
from x_display import desktop_env, start_xvfb, x_client  # noqa: E402

WAIT = 10.0  # bound on any single wait for the helper
stops = []  # ended in reverse order


def stop_all():
    for stop in reversed(stops):
        stop()
    stops.clear()


def on_signal(signum, _frame):
    stop_all()
    sys.exit(128 + signum)


def connect(port):
    return http_exchange.connect(port, WAIT)


def read_reply(s):
    """One reply's status, or None when the connection closed without one."""
    try:
        reply = http_exchange.read_reply(s)
    except RuntimeError:
        return None
    return reply and reply[0]


def post_request(port, event):
    body = json.dumps(event, ensure_ascii=False).encode()
    return (f"POST /input HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode() + body


class helper:
    def __init__(self, exe, display):
        self.port = free_port()
        env = desktop_env(display)
        env.update(KESTROVA_NO_BROWSER="1", KESTROVA_HELPER_PORT=str(self.port))
        self.proc = subprocess.Popen([exe], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        stops.append(lambda: end_process(self.proc))
        deadline = time.monotonic() + WAIT
        while True:
            try:
                self.health_ms()
                return
            except OSError:
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    raise RuntimeError("the helper did not answer GET /health")
                time.sleep(0.01)

    def health_ms(self):
        """GET /health on a fresh connection: milliseconds from connecting to the whole reply."""
        t0 = time.monotonic()
        with connect(self.port) as s:
            s.sendall(f"GET /health HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n\r\n".encode())
            status = read_reply(s)
        if status != 200:
            raise RuntimeError(f"GET /health answered {status}")
        return (time.monotonic() - t0) * 1000

    def threads(self):
        return len(os.listdir(f"/proc/{self.proc.pid}/task"))

    def sockets(self):
        count = 0
        for fd in os.listdir(f"/proc/{self.proc.pid}/fd"):
            try:
                count += os.readlink(f"/proc/{self.proc.pid}/fd/{fd}").startswith("socket:")
            except OSError:
                pass
        return count


def client_presses(events):
    return [e for e in events if e["ev"] == "key" and e["action"] == "press"]


def client_releases(events):
    return [e for e in events if e["ev"] == "button" and e["action"] == "release"]


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p / 100 * len(ordered)))]


def summary(ms):
    if not ms:
        return "no probe"
    return (f"p50 {statistics.median(ms):7.2f}  p99 {percentile(ms, 99):7.2f}  "
            f"max {max(ms):7.2f} ms")


def probe_beside(h, pending, args):
    """Times args.probes GET /health while the sockets in pending wait for their replies;
    reads each reply as it comes. Returns (ms of the probes answered while some reply was still
    due, ms of those answered after the last reply, the most threads seen, the statuses, when
    the last reply was read)."""
    during, after, most, statuses, done = [], [], h.threads(), [], None
    for _ in range(args.probes):
        ms = h.health_ms()
        most = max(most, h.threads())
        while pending:
            ready = select.select(pending, [], [], 0)[0]
            if not ready:
                break
            for s in ready:
                statuses.append(read_reply(s))
                pending.remove(s)
                done = time.monotonic()
        if pending:
            during.append(ms)
        else:
            after.append(ms)
        time.sleep(args.gap_ms / 1000)
    return during, after, most, statuses, done


def long_text(h, client, args):
    text = "".join(chr(0x4E00 + i) for i in range(1000))
    before = len(client.key_presses())
    post = connect(h.port)
    post.settimeout(120.0)
    post.sendall(post_request(h.port, {"type": "text", "text": text, "session": "b"}))
    sent = time.monotonic()
    during, after, most, statuses, done = probe_beside(h, [post], args)
    if not statuses:
        statuses.append(read_reply(post))
        done = time.monotonic()
    answered = done - sent
    post.close()
    if statuses == [200]:
        client.wait(lambda ev: len(client_presses(ev)) >= before + len(text), 30, f"{len(text)} key presses")
    got = "".join(e["text"] for e in client.key_presses()[before:before + len(text)])
    print(f"one POST /input of {len(text)} CJK characters: answered {statuses[0]} "
          f"{answered:.2f} s after sending (read between probes); the client's text "
          f"{'is the text sent' if got == text else 'is NOT the text sent'}")
    print(f"  GET /health during it, {len(during)} of {args.probes} probes: {summary(during)}"
          f"\n  GET /health after it, {len(after)} probes: {summary(after)}")
    print(f"  threads during it: at most {most}")


def queued_clicks(h, client, args):
    event = {"type": "click", "x": 0.5, "y": 0.5, "session": "b"}
    before = len(client_releases(client.events))
    socks = [connect(h.port) for _ in range(args.clicks)]
    for s in socks:
        s.settimeout(60.0)
    request = post_request(h.port, event)
    sent = time.monotonic()
    for s in socks:
        s.sendall(request)
    pending = list(socks)
    during, after, most, statuses, done = probe_beside(h, pending, args)
    for s in pending:  # the rest, in the order they were sent
        statuses.append(read_reply(s))
        done = time.monotonic()
    last = done - sent
    for s in socks:
        s.close()
    counts = {st: statuses.count(st) for st in sorted(set(statuses), key=str)}
    clicked = counts.get(200, 0)
    releases = client.wait(lambda ev: len(r := client_releases(ev)) >= before + clicked and r, 10,
                           "the clicks' button releases")
    print(f"{args.clicks} POST /input clicks sent at once on {args.clicks} connections: statuses "
          f"{counts}, the last answered {last:.2f} s after sending; button releases the client saw: "
          f"{len(releases) - before}")
    print(f"  GET /health while clicks were queued, {len(during)} of {args.probes} probes: "
          f"{summary(during)}"
          f"\n  GET /health after the last click, {len(after)} probes: {summary(after)}")
    print(f"  threads while clicks were queued: at most {most}")


def stalled(h, args):
    base = h.sockets()
    socks = []
    opened = time.monotonic()
    for i in range(args.stalled):
        s = connect(h.port)
        host = "evil.example" if i % 2 else f"127.0.0.1:{h.port}"
        s.sendall(f"POST /input HTTP/1.1\r\nHost: {host}\r\nContent-Type: application/json\r\n"
                  f"Content-Length: 100\r\n\r\n".encode())
        socks.append(s)
    while h.sockets() < base + args.stalled and time.monotonic() - opened < 3 * WAIT:
        time.sleep(0.05)
    held = h.sockets() - base
    most = 0
    for _ in range(20):
        most = max(most, h.threads())
        time.sleep(0.01)
    ms = [h.health_ms() for _ in range(args.probes)]
    print(f"{args.stalled} stalled requests ({held} of them held by the helper): threads at most {most}; "
          f"GET /health beside them: {summary(ms)}")
    for s in socks:
        s.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--helper", required=True, help="the Linux kestrova-helper")
    ap.add_argument("--xclient", required=True, help="the X test client, kestrova-xclient")
    ap.add_argument("--probes", type=int, default=100)
    ap.add_argument("--clicks", type=int, default=150)
    ap.add_argument("--stalled", type=int, default=2000)
    ap.add_argument("--gap-ms", type=float, default=10.0)
    args = ap.parse_args()
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = args.stalled + args.clicks + 256  # the helper inherits the same limit
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(want, 8192)), hard))
    try:
        display = start_xvfb(200, 259)
        stops.append(display.stop)
        client = x_client(args.xclient, display.name)
        stops.append(client.stop)
        h = helper(args.helper, display.name)
        time.sleep(0.5)
        started = h.threads()
        # The first event opens the helper's X connection.
        with connect(h.port) as s:
            s.sendall(post_request(h.port, {"type": "move", "x": 0.25, "y": 0.25, "session": "b"}))
            status = read_reply(s)
        if status != 200:
            raise RuntimeError(f"a move on the display answered {status}")
        time.sleep(0.5)
        idle = h.threads()
        print(f"threads idle: {started} after start, {idle} after the first event")
        long_text(h, client, args)
        time.sleep(0.5)
        queued_clicks(h, client, args)
        time.sleep(0.5)
        stalled(h, args)
        time.sleep(0.5)
        print(f"threads idle again: {h.threads()}")
    finally:
        stop_all()


if __name__ == "__main__":
    main()
