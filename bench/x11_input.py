#!/usr/bin/env python3
# Measures the Linux helper on Xvfb, seen from the X test client's window: the latency from
# sending POST /input (a move) to the client's MotionNotify, beside the same move made directly
# with XTest in the same run; and the typing rate of texts, in characters the client received
# per second, beside another build of the helper if one is given. Figures only: nothing here
# passes or fails.
"""Usage: bench/x11_input.py --helper PATH --xclient PATH --direct PATH [--moves N]
                            [--baseline PATH] [--rounds N] [--lag-ms MS ...]

--direct is kestrova-xtest-move. --moves 0 leaves the moves out. --baseline is another build
of the helper (an earlier commit's, say) whose typing rates are measured in the same run, on
the same display, its rounds taking turns with the helper's; --rounds is how many times each
text is typed by each (the median is shown, with the lowest and highest). --lag-ms also types
the mixed text and the text off the keymap into a client that waits that long before it looks
up each key press, and says whether each arrived whole (from each helper). Every process it starts is ended by
its pid when it finishes or is interrupted."""

import argparse
import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from child_process import end_process  # noqa: E402
from free_port import free_port  # noqa: E402

WIDTH, HEIGHT = 1280, 800
started = []  # Popen objects, ended in reverse order
# Moves are paced below the helper's rate limit (300 a second after the first 300).
MOVE_GAP_S = 0.004


def stop_all():
    for p in reversed(started):
        end_process(p)
    started.clear()


def on_signal(signum, _frame):
    stop_all()
    sys.exit(128 + signum)


def start(args, **kwargs):
    p = subprocess.Popen(args, **kwargs)
    started.append(p)
    return p


def desktop_env(display):
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "XDG_SESSION_TYPE")}
    env["DISPLAY"] = display
    return env


def start_xvfb():
    """Xvfb on the first display number from 200 that nobody holds."""
    for n in range(200, 260):
        if os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
            continue
        p = start(["Xvfb", f":{n}", "-screen", "0", f"{WIDTH}x{HEIGHT}x24", "-nolisten", "tcp"],
                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and p.poll() is None:
            if os.path.exists(f"/tmp/.X11-unix/X{n}"):
                time.sleep(0.2)
                return f":{n}"
            time.sleep(0.02)
    raise RuntimeError("no free X display between :200 and :259")


class Client:
    """The X test client, its event lines collected as they come."""

    def __init__(self, exe, display, lag_ms=0):
        args = [exe] + (["--lag-ms", str(lag_ms)] if lag_ms else [])
        self.proc = start(args, env=desktop_env(display), stdout=subprocess.PIPE, text=True)
        self.events = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self.wait(lambda ev: any(e["ev"] == "ready" for e in ev), 10, "the client to be ready")

    def _read(self):
        for line in self.proc.stdout:
            event = json.loads(line)
            with self.cond:
                self.events.append(event)
                self.cond.notify_all()

    def mark(self):
        with self.cond:
            return len(self.events)

    def wait(self, accept, seconds, what, since=0):
        deadline = time.monotonic() + seconds
        with self.cond:
            while True:
                found = accept(self.events[since:])
                if found:
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    raise RuntimeError(f"timed out waiting for {what}")
                self.cond.wait(left)

    def cpu_seconds(self):
        """User and system time the client has used so far."""
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(3)
        started.remove(self.proc)


class Helper:
    """The helper on the display, spoken to over one keep-alive connection."""

    def __init__(self, exe, display):
        self.port = free_port()
        env = desktop_env(display)
        if display is None:
            del env["DISPLAY"]
        env.update(KESTROVA_NO_BROWSER="1", KESTROVA_HELPER_PORT=str(self.port))
        self.proc = start([exe], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=30)
                break
            except OSError:
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    raise
                time.sleep(0.01)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""

    def request(self, event):
        body = json.dumps(dict(event, session="bench-x11")).encode()
        head = (f"POST /input HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n"
                f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n").encode()
        self.sock.sendall(head + body)

    def reply(self):
        while b"\r\n\r\n" not in self.buf:
            self.buf += self.sock.recv(65536)
        head, _, rest = self.buf.partition(b"\r\n\r\n")
        length = int(head.lower().split(b"content-length: ")[1].split(b"\r\n")[0])
        while len(rest) < length:
            rest += self.sock.recv(65536)
        self.buf = rest[length:]
        return int(head.split()[1]), rest[:length]

    def post(self, event, expect=200):
        self.request(event)
        status, body = self.reply()
        if status != expect:
            raise RuntimeError(f"POST /input {event} answered {status} {body!r}")


def motion_at(x, y, since_ns):
    def accept(events):
        for e in events:
            if e["ev"] == "motion" and e["x"] == x and e["y"] == y and e["mono"] >= since_ns:
                return e
        return None
    return accept


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p / 100 * len(ordered)))]


def measure_moves(helper, direct, client, count):
    """Alternates helper and direct moves to distinct pixels; latencies in microseconds."""
    through_helper, through_xtest = [], []
    for i in range(count):
        for way in ("helper", "direct"):
            # A pixel of its own for every move, so each MotionNotify is matched to its move.
            px, py = 100 + i % 1000, 100 + (2 * (i // 1000) + (way == "direct"))
            mark = client.mark()
            if way == "helper":
                sent = time.monotonic_ns()
                helper.post({"type": "move", "x": (px + 0.5) / (WIDTH - 1), "y": (py + 0.5) / (HEIGHT - 1)})
            else:
                direct.stdin.write(f"{px} {py}\n")
                direct.stdin.flush()
                sent = int(direct.stdout.readline())
            got = client.wait(motion_at(px, py, sent), 5, f"the {way} move to ({px}, {py})", mark)
            (through_helper if way == "helper" else through_xtest).append((got["mono"] - sent) / 1000)
            time.sleep(MOVE_GAP_S)
    return through_helper, through_xtest


def empty_keycodes(display):
    """How many keycodes the display's keymap leaves empty: the ones a helper may borrow."""
    dump = subprocess.run(["xmodmap", "-pke"], env=desktop_env(display), capture_output=True,
                          text=True, timeout=10, check=True).stdout
    return sum(1 for line in dump.splitlines() if line.split("=", 1)[1].strip() == "")


def mixed_text(length=1000):
    pattern = "Olá, ação! Привет, мир. 日本語 😀🎉 ñ "
    text = ""
    while len(text) < length:
        text += pattern
    return text[:length]


def type_text(helper, client, text):
    """Characters per second, from sending the text to the client's last key press; and
    whether the client's text is the text sent."""
    presses = lambda ev: [e for e in ev if e["ev"] == "key" and e["action"] == "press"]  # noqa: E731
    mark = client.mark()
    sent = time.monotonic_ns()
    helper.post({"type": "text", "text": text})
    got = client.wait(lambda ev: len(presses(ev)) >= len(text) and presses(ev), 120,
                      f"{len(text)} key presses", mark)
    seconds = (got[len(text) - 1]["mono"] - sent) / 1e9
    typed = "".join(e["text"] for e in got)
    return len(text) / seconds, typed == text


TEXTS = (("1000 mixed characters (Latin, accents, Cyrillic, CJK, emoji)", mixed_text()),
         ("1000 characters on the keymap", ("The quick brown fox, 1234567890! " * 40)[:1000]),
         ("1000 CJK characters, none on the keymap", "".join(chr(0x4E00 + i % 300) for i in range(1000))))


def typing_rates(helpers, client, rounds):
    """Each text typed `rounds` times by each helper, the helpers taking turns."""
    print(f"typing rate, characters the client received per second, median (lowest-highest) of {rounds};")
    print("and the client's processor time for the text, in milliseconds (median):")
    print(f"  {'':60} " + "".join(f"{label:>22}{'':>8}" for label, _ in helpers))
    for name, text in TEXTS:
        rates = {label: [] for label, _ in helpers}
        cpu = {label: [] for label, _ in helpers}
        whole = {label: True for label, _ in helpers}
        for _ in range(rounds):
            for label, helper in helpers:
                before = client.cpu_seconds()
                rate, arrived = type_text(helper, client, text)
                cpu[label].append((client.cpu_seconds() - before) * 1000)
                rates[label].append(rate)
                whole[label] = whole[label] and arrived
        cells = []
        for label, _ in helpers:
            r = rates[label]
            cell = f"{statistics.median(r):.0f} ({min(r):.0f}-{max(r):.0f})"
            cells.append(f"{cell + ('' if whole[label] else ' NOT whole'):>22}"
                         f"{statistics.median(cpu[label]):>6.0f}ms")
        line = f"  {name:60} " + "".join(cells)
        if len(helpers) == 2:
            line += f"   x{statistics.median(rates[helpers[0][0]]) / statistics.median(rates[helpers[1][0]]):.2f}"
        print(line)


def measure_move_latency(args, helper, direct, client):
    via_helper, via_xtest = measure_moves(helper, direct, client, args.moves)
    print(f"move to MotionNotify over {args.moves} moves each, in microseconds:")
    for name, values in (("POST /input (helper)", via_helper), ("XTest directly", via_xtest)):
        print(f"  {name:22} p50 {statistics.median(values):8.1f}   p99 {percentile(values, 99):8.1f}")
    print(f"  ratio of the p50s: {statistics.median(via_helper) / statistics.median(via_xtest):.2f}")
    # For scale: the HTTP part alone, a helper without a display answering 501.
    bare = Helper(args.helper, None)
    round_trips = []
    for _ in range(args.moves):
        sent = time.monotonic_ns()
        bare.post({"type": "move", "x": 0.5, "y": 0.5}, expect=501)
        round_trips.append((time.monotonic_ns() - sent) / 1000)
        time.sleep(MOVE_GAP_S)
    print(f"  for scale, POST /input to its 501 reply without a display, round trip: "
          f"p50 {statistics.median(round_trips):.1f}   p99 {percentile(round_trips, 99):.1f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--xclient", required=True)
    parser.add_argument("--direct", required=True)
    parser.add_argument("--moves", type=int, default=1000)
    parser.add_argument("--baseline")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--lag-ms", type=int, nargs="*", default=[])
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    try:
        display = start_xvfb()
        client = Client(args.xclient, display)
        helper = Helper(args.helper, display)
        direct = start([args.direct], env=desktop_env(display), stdin=subprocess.PIPE,
                       stdout=subprocess.PIPE, text=True)
        helper.post({"type": "move", "x": 0, "y": 0})  # the helper's connection is opened
        print(f"empty keycodes on the display: {empty_keycodes(display)}")

        if args.moves > 0:
            measure_move_latency(args, helper, direct, client)

        helpers = [("helper", helper)]
        if args.baseline:
            baseline = Helper(args.baseline, display)
            baseline.post({"type": "move", "x": 0, "y": 0})
            helpers.append(("baseline", baseline))
        typing_rates(helpers, client, args.rounds)

        for lag in args.lag_ms:
            client.stop()
            client = Client(args.xclient, display, lag)
            for name, text in (TEXTS[0], TEXTS[2]):
                arrived = []
                for label, h in helpers:
                    _, whole = type_text(h, client, text)
                    arrived.append(f"{label} {'whole' if whole else 'NOT whole'}")
                print(f"{name} into a client {lag} ms late on each key press: {', '.join(arrived)}")
    finally:
        stop_all()


if __name__ == "__main__":
    main()
