"""A virtual X display for one test run, and the X test client's window on it.

Xvfb is started on the first display number of a range that nobody holds; the test client
(kestrova-xclient) logs every input event its window receives as one JSON line, which is
collected here as it comes. Both are ended by their pid, and every wait has a bound.
"""
import json
import os
import shutil
import socket
import struct
import subprocess
import threading
import time

from child_process import end_process

WIDTH, HEIGHT = 1280, 800


def desktop_env(display):
    """This process's environment on the X display `display`, with no other session named."""
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "XDG_SESSION_TYPE")}
    env["DISPLAY"] = display
    return env


def _lock_owner(n):
    """The pid in the X server's lock file of display n, or None."""
    try:
        with open(f"/tmp/.X{n}-lock") as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def _taken(n):
    return os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock")


def _answers(n):
    """True when the X server of display n completes a connection set-up (no authorisation)."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(2.0)
            s.connect(f"/tmp/.X11-unix/X{n}")
            # Byte order, protocol 11.0, no authorisation name or data.
            s.sendall(struct.pack("<cxHHHHxx", b"l", 11, 0, 0, 0))
            return s.recv(1) == b"\x01"
    except OSError:
        return False


class x_display:
    """Xvfb on `name` (":N"), ended by its pid."""

    def __init__(self, proc, name):
        self.proc = proc
        self.name = name

    def stop(self):
        end_process(self.proc)


def start_xvfb(first, last, wait=15.0):
    """Xvfb of WIDTH x HEIGHT on the first free display number from first to last."""
    xvfb = shutil.which("Xvfb")
    if xvfb is None:
        raise RuntimeError('Xvfb is not on PATH; install the Debian package "xvfb" '
                           "(scripts/setup.sh installs it)")
    for n in range(first, last + 1):
        if _taken(n):
            continue
        proc = subprocess.Popen([xvfb, f":{n}", "-screen", "0", f"{WIDTH}x{HEIGHT}x24", "-nolisten", "tcp"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        # Another run may take the number between the check and the start: that Xvfb exits and
        # the next number is tried. Until it has exited, the display answers for the other
        # server, so only the lock file says whose display it is.
        state = None
        deadline = time.monotonic() + wait
        while state is None and time.monotonic() < deadline:
            owner = _lock_owner(n)
            if proc.poll() is not None:
                state = "exited"
            elif owner is not None and owner != proc.pid:
                state = "taken"
            elif owner == proc.pid and _answers(n):
                state = "up"
            else:
                time.sleep(0.02)
        if state == "up":
            return x_display(proc, f":{n}")
        end_process(proc)
        if state is None:
            raise RuntimeError(f"Xvfb on :{n} did not answer within {wait:.0f} s")
    raise RuntimeError(f"no free X display between :{first} and :{last}")


class x_client:
    """The X test client on a display, its event lines collected as they come."""

    def __init__(self, exe, display, wait=15.0):
        if not os.access(exe, os.X_OK):
            raise RuntimeError(f"the X test client is not at {exe}; build the target kestrova-xclient")
        self.proc = subprocess.Popen([exe], env=desktop_env(display), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.events = []
        self.cond = threading.Condition()
        self.ended = False
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        try:
            self.ready = self.wait(lambda ev: next((e for e in ev if e["ev"] == "ready"), None), wait,
                                   "the X test client's window to take the focus")
        except RuntimeError:
            self.stop()
            raise

    def _read(self):
        for line in self.proc.stdout:
            try:
                event = json.loads(line)
            except ValueError:  # a line cut short as the client was ended
                continue
            with self.cond:
                self.events.append(event)
                self.cond.notify_all()
        with self.cond:
            self.ended = True
            self.cond.notify_all()

    def key_presses(self):
        with self.cond:
            return [e for e in self.events if e["ev"] == "key" and e["action"] == "press"]

    def wait(self, accept, seconds, what):
        """The first truthy accept(events) within seconds, else a RuntimeError naming what."""
        deadline = time.monotonic() + seconds
        with self.cond:
            while True:
                found = accept(self.events)
                if found:
                    return found
                left = deadline - time.monotonic()
                if self.ended:
                    raise RuntimeError(f"the X test client ended while waiting for {what}:\n{self.errors()}")
                if left <= 0:
                    raise RuntimeError(f"timed out after {seconds:.0f} s waiting for {what}")
                self.cond.wait(left)

    def errors(self):
        """What the client wrote to standard error, once it has ended."""
        try:
            self.proc.wait(2.0)
        except subprocess.TimeoutExpired:
            return ""
        return self.proc.stderr.read().decode(errors="replace")

    def stop(self):
        end_process(self.proc)
        self.reader.join(5.0)
        self.proc.stdout.close()
        self.proc.stderr.close()
