# What the desktop benchmarks (x11_input.py, wayland_input.py) share: the processes they start,
# ended by their pid when the run ends or is interrupted; a test client's event lines; the
# helper spoken to over one kept-alive connection; and the measures made from them.
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from child_process import end_process  # noqa: E402
from free_port import free_port  # noqa: E402

started = []  # Popen objects, ended in reverse order


def stop_all():
    for p in reversed(started):
        end_process(p)
    started.clear()


def on_signal(signum, _frame):
    stop_all()
    sys.exit(128 + signum)


def end_on_signals():
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)


def start(args, **kwargs):
    p = subprocess.Popen(args, **kwargs)
    started.append(p)
    return p


class EventClient:
    """A test client (the X or the Wayland one), its event lines collected as they come."""

    def __init__(self, args, env):
        self.proc = start(args, env=env, stdout=subprocess.PIPE, text=True)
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
    """The helper in a session (env), spoken to over one kept-alive connection."""

    def __init__(self, exe, env, session):
        self.port = free_port()
        self.session = session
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
        body = json.dumps(dict(event, session=self.session)).encode()
        return (f"POST /input HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n"
                f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n").encode() + body

    def post(self, event, expect=200, encoded=None):
        """POST /input of event (or of encoded, the same request made beforehand)."""
        self.sock.sendall(encoded or self.encode(event))
        status, answer = self.reply()
        if status != expect:
            raise RuntimeError(f"POST /input {event} answered {status} {answer!r}")

    def health(self):
        self.sock.sendall(self.health_request)
        status, answer = self.reply()
        if status != 200:
            raise RuntimeError(f"GET /health answered {status} {answer!r}")


def motion_at(x, y, since_ns, kinds=("motion",)):
    """Accepts the first event of one of kinds at pixel (x, y) made at since_ns or later."""
    def accept(events):
        for e in events:
            if e["ev"] in kinds and e["x"] == x and e["y"] == y and e["mono"] >= since_ns:
                return e
        return None
    return accept


def move_latency(way, helper, direct, client, pixel, size, kinds=("motion",)):
    """Microseconds from making a move to pixel, through the helper or directly (way), to the
    client's event of it. direct is the reference tool: it reads "x y" lines and answers each
    with the monotonic time at which it made the move. size is the screen's (width, height)."""
    (px, py), (width, height) = pixel, size
    mark = client.mark()
    if way == "helper":
        # The request is made before the clock is read, as the direct tool's is.
        event = {"type": "move", "x": (px + 0.5) / (width - 1), "y": (py + 0.5) / (height - 1)}
        encoded = helper.encode(event)
        sent = time.monotonic_ns()
        helper.post(event, encoded=encoded)
    else:
        direct.stdin.write(f"{px} {py}\n")
        direct.stdin.flush()
        sent = int(direct.stdout.readline())
    got = client.wait(motion_at(px, py, sent, kinds), 5, f"the {way} move to ({px}, {py})", mark)
    return (got["mono"] - sent) / 1000


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p / 100 * len(ordered)))]


def presses(events):
    """The key presses that typed a character: not those of the modifiers held around one."""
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
