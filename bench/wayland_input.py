#!/usr/bin/env python3
# Measures the Linux helper on headless sway, seen from the Wayland test client's window, side
# by side in one run: the latency from sending POST /input (a move) to the client's motion,
# beside the same move made directly with motion_absolute, and the paced round trip of
# GET /health on the same kept-alive connection; and the typing rate of texts, in characters the
# client received per second, beside wtype typing the same texts. Figures only: nothing here
# passes or fails.
"""Usage: bench/wayland_input.py --helper PATH --wlclient PATH --direct PATH [--moves N]

--direct is kestrova-wlr-move, --wlclient kestrova-wlclient (the bench preset builds both).
sway runs as nobody (it refuses root) in a runtime folder of its own; every process this
starts is ended by its pid when it finishes or is interrupted."""

import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from child_process import end_process  # noqa: E402
from free_port import free_port  # noqa: E402

WIDTH, HEIGHT = 1280, 1024
NOBODY = 65534
# One request every 4 ms: below the helper's input rate limit (300 a second after the first 300).
GAP_S = 0.004
started = []  # Popen objects, ended in reverse order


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


def start_sway(runtime_dir):
    """Headless sway with one WIDTH x HEIGHT output; the environment its clients need."""
    os.chown(runtime_dir, NOBODY, NOBODY)
    os.chmod(runtime_dir, 0o700)
    config = os.path.join(runtime_dir, "sway.config")
    with open(config, "w") as f:
        f.write(f"output * mode {WIDTH}x{HEIGHT} position 0 0\nxwayland disable\n"
                "default_border none\nfocus_follows_mouse no\n")
    os.chmod(config, 0o644)
    env = {"PATH": os.environ["PATH"], "HOME": runtime_dir, "XDG_RUNTIME_DIR": runtime_dir,
           "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"}
    p = start(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "sway", "-c",
               config], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and p.poll() is None:
        sockets = [n for n in os.listdir(runtime_dir) if n.startswith("wayland-") and "." not in n]
        if sockets:
            client_env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
            client_env.update(WAYLAND_DISPLAY=sockets[0], XDG_RUNTIME_DIR=runtime_dir,
                              XDG_SESSION_TYPE="wayland")
            return client_env
        time.sleep(0.02)
    raise RuntimeError("sway did not start")


class Client:
    """The Wayland test client, its event lines collected as they come."""

    def __init__(self, exe, env):
        self.proc = start([exe], env=env, stdout=subprocess.PIPE, text=True)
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


class Helper:
    """The helper in the session, spoken to over one keep-alive connection."""

    def __init__(self, exe, env):
        self.port = free_port()
        env = dict(env, KESTROVA_NO_BROWSER="1", KESTROVA_HELPER_PORT=str(self.port))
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
        self.health_request = f"GET /health HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n\r\n".encode()

    def reply(self):
        while b"\r\n\r\n" not in self.buf:
            self.buf += self.sock.recv(65536)
        head, _, rest = self.buf.partition(b"\r\n\r\n")
        length = int(head.lower().split(b"content-length: ")[1].split(b"\r\n")[0])
        while len(rest) < length:
            rest += self.sock.recv(65536)
        self.buf = rest[length:]
        return int(head.split()[1]), rest[:length]

    def encode(self, event):
        body = json.dumps(dict(event, session="bench-wayland")).encode()
        return (f"POST /input HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n"
                f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n").encode() + body

    def post(self, event, expect=200, encoded=None):
        self.sock.sendall(encoded or self.encode(event))
        status, answer = self.reply()
        if status != expect:
            raise RuntimeError(f"POST /input {event} answered {status} {answer!r}")

    def health(self):
        self.sock.sendall(self.health_request)
        status, answer = self.reply()
        if status != 200:
            raise RuntimeError(f"GET /health answered {status} {answer!r}")


def motion_at(x, y, since_ns):
    def accept(events):
        for e in events:
            if e["ev"] in ("motion", "enter") and e["x"] == x and e["y"] == y and e["mono"] >= since_ns:
                return e
        return None
    return accept


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p / 100 * len(ordered)))]


def measure(helper, direct, client, count):
    """In turn: a helper move, a direct move (each to a pixel of its own) and a GET /health, one
    every GAP_S; microseconds."""
    through_helper, through_direct, health = [], [], []
    for i in range(count):
        for way in ("helper", "direct"):
            px, py = 100 + i % 1000, 100 + 2 * (i // 1000) + (way == "direct")
            mark = client.mark()
            if way == "helper":
                # The request is made before the clock is read, as the direct tool's is.
                event = {"type": "move", "x": (px + 0.5) / (WIDTH - 1), "y": (py + 0.5) / (HEIGHT - 1)}
                encoded = helper.encode(event)
                sent = time.monotonic_ns()
                helper.post(event, encoded=encoded)
            else:
                direct.stdin.write(f"{px} {py}\n")
                direct.stdin.flush()
                sent = int(direct.stdout.readline())
            got = client.wait(motion_at(px, py, sent), 5, f"the {way} move to ({px}, {py})", mark)
            (through_helper if way == "helper" else through_direct).append((got["mono"] - sent) / 1000)
            time.sleep(GAP_S)
        sent = time.monotonic_ns()
        helper.health()
        health.append((time.monotonic_ns() - sent) / 1000)
        time.sleep(GAP_S)
    return through_helper, through_direct, health


def presses(events):
    """The presses that typed a character: not those of the modifiers held around one."""
    return [e for e in events if e["ev"] == "key" and e["action"] == "press" and e["text"]]


def type_with(send, client, text):
    """Characters per second from sending the text to the client's last key press, and whether
    the client's text is the text sent."""
    mark = client.mark()
    sent = time.monotonic_ns()
    send(text)
    got = client.wait(lambda ev: len(presses(ev)) >= len(text) and presses(ev), 120,
                      f"{len(text)} key presses", mark)
    seconds = (got[len(text) - 1]["mono"] - sent) / 1e9
    return len(text) / seconds, "".join(e["text"] for e in got[:len(text)]) == text


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--wlclient", required=True)
    parser.add_argument("--direct", required=True)
    parser.add_argument("--moves", type=int, default=1000)
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    runtime_dir = tempfile.mkdtemp(prefix="kestrova-bench-sway-")
    try:
        env = start_sway(runtime_dir)
        client = Client(args.wlclient, env)
        helper = Helper(args.helper, env)
        # The first event makes the helper's devices; the client gets the seat's new keyboard.
        helper.post({"type": "move", "x": 0, "y": 0})
        client.wait(lambda ev: any(e["ev"] == "focus" for e in ev), 5, "the keyboard focus")
        direct = start([args.direct, str(WIDTH), str(HEIGHT)], env=env, stdin=subprocess.PIPE,
                       stdout=subprocess.PIPE, text=True)
        direct.stdout.readline()

        via_helper, via_direct, health = measure(helper, direct, client, args.moves)
        print(f"move to the client's motion over {args.moves} moves each, in microseconds:")
        for name, values in (("POST /input (helper)", via_helper), ("motion_absolute directly", via_direct),
                             ("GET /health round trip", health)):
            print(f"  {name:26} p50 {statistics.median(values):8.1f}   p99 {percentile(values, 99):8.1f}")
        added = statistics.median(via_helper) - statistics.median(via_direct)
        bound = 1.1 * statistics.median(health)
        print(f"  helper p50 - direct p50 = {added:.1f}, 1.1 x /health p50 = {bound:.1f}: "
              f"{'within' if added <= bound else 'OVER'}")

        latin = ("The quick brown fox jumps over the lazy dog, 1234567890! " * 20)[:1000]
        # None of these is on the US keymap: Cyrillic, Greek, CJK and emoji.
        off = ("Привет мир Ωμέγα 日本語の文字 😀🎉🚀 " * 40).replace(" ", "")[:1000]
        mixed = ("Olá, ação! Привет, мир. 日本語 😀🎉 ñ " * 40)[:1000]
        wtype = shutil.which("wtype")
        print("typing rate, characters the client received per second (helper / wtype):")
        for name, text in (("1000 Latin characters on the keymap", latin),
                           ("1000 characters none of which is on the keymap", off),
                           ("1000 mixed characters", mixed)):
            rate, whole = type_with(lambda t: helper.post({"type": "text", "text": t}), client, text)
            line = f"  {name:50} {rate:8.0f}{'' if whole else ' (NOT whole)'}"
            if wtype:
                other, other_whole = type_with(
                    lambda t: subprocess.run([wtype, t], env=env, check=True, timeout=60), client, text)
                line += f"   wtype {other:8.0f}{'' if other_whole else ' (NOT whole)'}"
            print(line)
    finally:
        stop_all()
        shutil.rmtree(runtime_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
