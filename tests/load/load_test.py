#!/usr/bin/env python3
# Load and fault tests of the helper over loopback: many idle connections, a dribbled header, a
# body that never comes, a flood of stalled requests, a flood of malformed requests, and a long
# text on an X display beside other clients. Each starts its own helper: the Linux one, or with
# --wine the Windows executable under Wine.
"""Usage: load_test.py --helper PATH [--sanitized] [--wine] [--xclient PATH] [--connections N] TEST

TEST is one of: idleConnections, headerDribble, bodyNeverSent, stalledFlood, malformedFlood,
descriptorExhaustion,
longTextStall. longTextStall runs the Linux helper on a display of its own (Xvfb) and needs
--xclient, the X test client. --wine runs --helper, a Windows executable, under Wine in a
prefix of its own, without a display. --connections is how many connections idleConnections
and stalledFlood open (1000 and 2000 unless given)."""

import argparse
import json
import os
import re
import resource
import select
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from child_process import end_process  # noqa: E402
from free_port import free_port  # noqa: E402
import http_exchange  # noqa: E402
from x_display import start_xvfb, x_client  # noqa: E402

HEALTH_BODY = b'{"app":"kestrova-helper","ok":true,"platform":"linux"}\n'
WINDOWS_HEALTH_BODY = b'{"app":"kestrova-helper","ok":true,"platform":"windows"}\n'
OK_BODY = b'{"ok":true}\n'
HEADER_TIMEOUT = 5.0
WAIT = 10.0  # bound on any single wait for the server
# Display numbers of the load tests' own X servers, apart from those of the end-to-end tests
# (:90 to :160) and of the benchmarks (:200 to :259).
DISPLAYS = (300, 359)


class failure(Exception):
    pass


def check(ok, what):
    if not ok:
        raise failure(what)


def withoutSession():
    """This process's environment with no desktop session named in it."""
    return {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE")}


class winePrefix:
    """A Wine prefix of this run's own, made before the helper starts. Only this prefix's
    wineserver (and with it the programs Wine started in the prefix) is ever ended."""

    def __init__(self, logDir):
        self.wine = shutil.which("wine")
        self.wineserver = shutil.which("wineserver")
        if self.wine is None or self.wineserver is None or not os.path.exists("/usr/lib/wine/wine64"):
            raise failure('Wine is missing; install the Debian packages "wine" and "wine64" '
                          "(scripts/setup.sh installs them)")
        self.dir = os.path.abspath(os.path.join(logDir, f"wineprefix-{os.getpid()}"))
        shutil.rmtree(self.dir, ignore_errors=True)
        self.env = {"WINEPREFIX": self.dir, "WINEDEBUG": "-all",
                    # No Mono or Gecko install dialogs: the helper needs neither.
                    "WINEDLLOVERRIDES": "mscoree,mshtml="}
        # The first start of a prefix builds it (about ten seconds); its server is then waited
        # out, so that the helper does not start while the prefix is still being written.
        self.logPath = os.path.join(logDir, f"wineboot-{os.getpid()}.log")
        with open(self.logPath, "wb") as log:
            steps = (([self.wine, "wineboot", "--init"], 180), ([self.wineserver, "--wait"], 60))
            for command, bound in steps:
                problem = None
                try:
                    r = subprocess.run(command, env=self.fullEnv(), stdin=subprocess.DEVNULL,
                                       stdout=log, stderr=log, timeout=bound)
                    if r.returncode != 0:
                        problem = f"failed ({r.returncode}); see {self.logPath}"
                except subprocess.TimeoutExpired:
                    problem = f"did not end within {bound} s"
                if problem:
                    self.remove()
                    raise failure(f"{' '.join(command)} {problem}")
        # The prefix's wineserver works in a folder named after the prefix's device and inode.
        st = os.stat(self.dir)
        self.serverDir = f"server-{st.st_dev:x}-{st.st_ino:x}"

    def fullEnv(self):
        # No display: Wine then uses its null display driver, where SendInput still succeeds.
        env = withoutSession()
        env.update(self.env)
        return env

    def serverPid(self):
        """The pid of this prefix's wineserver, or None."""
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                exe = os.path.basename(os.readlink(f"/proc/{pid}/exe"))
                cwd = os.path.basename(os.readlink(f"/proc/{pid}/cwd"))
            except OSError:
                continue
            if exe.startswith("wineserver") and cwd == self.serverDir:
                return int(pid)
        return None

    def remove(self):
        try:
            subprocess.run([self.wineserver, "-k"], env=self.fullEnv(), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=15)
        except subprocess.TimeoutExpired:
            print(f"wineserver -k on {self.dir} did not end within 15 s")
        shutil.rmtree(self.dir, ignore_errors=True)


def tcpInodes(ports):
    """The inodes of the TCP sockets bound to one of ports."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if int(fields[1].rsplit(":", 1)[1], 16) in ports and fields[9] != "0":
                    inodes.add(fields[9])
    return inodes


def socketInodes(pid):
    inodes = set()
    fdDir = f"/proc/{pid}/fd"
    for fd in os.listdir(fdDir):
        try:
            target = os.readlink(os.path.join(fdDir, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    return inodes


class helperProcess:
    """The helper on a free loopback port, ended by its pid. With display, on that X display;
    with wine, the Windows executable run in that prefix."""

    def __init__(self, exe, logDir, softLimit=None, display=None, wine=None, hardLimit=None):
        def limit():
            if softLimit is not None:
                hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
                resource.setrlimit(resource.RLIMIT_NOFILE, (min(softLimit, hard), hard))
            if hardLimit is not None:
                resource.setrlimit(resource.RLIMIT_NOFILE, (hardLimit, hardLimit))

        self.port = free_port()
        self.wine = wine
        self.healthBody = WINDOWS_HEALTH_BODY if wine else HEALTH_BODY
        # Without a desktop session the Linux helper answers 501 and never moves the pointer of
        # the desktop this may run on; Wine's null display driver takes the input.
        self.inputStatus = 200 if wine or display else 501
        if wine:
            env = wine.fullEnv()
            command = [wine.wine, exe]
        else:
            env = withoutSession()
            if display:
                env["DISPLAY"] = display
            command = [exe]
        env.update(KESTROVA_NO_BROWSER="1", KESTROVA_HELPER_PORT=str(self.port))
        self.logPath = os.path.join(logDir, f"helper-{os.getpid()}.log")
        self.log = open(self.logPath, "wb")
        self.proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=self.log, preexec_fn=limit)
        if not self._listening():
            self.stop()
            raise failure(f"the helper did not start listening:\n{self.output()}")
        if wine:
            self._findWindowsProcess(exe)
        # The two listeners and whatever else the helper holds before any client comes (the
        # socket by which a second start finds it).
        self.idleSockets = self.sockets()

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

    def _findWindowsProcess(self, exe):
        # wine execs its loader in the same process, which then runs the program; Wine's own
        # processes (wineserver, services.exe, ...) are others and not counted.
        pid = self.proc.pid
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv0 = f.read().split(b"\0")[0].decode(errors="replace").strip()
            loader = os.path.basename(os.readlink(f"/proc/{pid}/exe"))
        except OSError as e:
            self.stop()
            raise failure(f"the helper's process {pid} cannot be read: {e}")
        if not (loader.startswith("wine") and argv0.lower().endswith(os.path.basename(exe).lower())):
            self.stop()
            raise failure(f"process {pid} is {loader} running {argv0!r}, not the Windows helper")
        page = re.search(rb"page at http://127\.0\.0\.1:(\d+)/", self.output().encode())
        self.pagePort = int(page.group(1)) if page else None
        self.serverPid = self.wine.serverPid()
        if self.pagePort is None or self.serverPid is None:
            self.stop()
            raise failure(f"no page line or no wineserver of the prefix:\n{self.output()}")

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

    def cpuSeconds(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def threads(self):
        return len(os.listdir(f"/proc/{self.proc.pid}/task"))

    def sockets(self):
        """Open sockets: the listeners, the one a second start finds the helper by, and every
        connection taken on."""
        if self.wine:
            # Wine keeps a Windows program's sockets in the wineserver, which hands the program
            # a descriptor only while it works on one: count the TCP sockets on the helper's
            # two ports that either holds.
            held = socketInodes(self.proc.pid) | socketInodes(self.serverPid)
            return len(held & tcpInodes({self.port, self.pagePort}))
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
    return http_exchange.connect(port, WAIT)


readReply = http_exchange.read_reply


def health(helper):
    """GET /health on a fresh connection must answer 200 with the health body."""
    t0 = time.monotonic()
    with connect(helper.port) as s:
        s.sendall(f"GET /health HTTP/1.1\r\nHost: 127.0.0.1:{helper.port}\r\n\r\n".encode())
        r = readReply(s)
    check(r == (200, helper.healthBody), f"GET /health answered {r!r}")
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
    count = args.connections or 1000
    port = helper.port
    threadsIdle = helper.threads()
    idle = []
    opened = time.monotonic()
    for i in range(count):
        s = connect(port)
        if i % 2:
            s.sendall(f"GET /health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        idle.append(s)
    for s in idle[1::2]:
        check(readReply(s) == (200, helper.healthBody), "a keep-alive connection was not answered")
    # Give the server time to take every connection on, then show it still answers at once.
    while helper.sockets() < count + helper.idleSockets and time.monotonic() - opened < WAIT:
        time.sleep(0.05)
    print(f"helper sockets and threads with {count} idle connections: {helper.sockets()}, {helper.threads()}")
    check(helper.sockets() >= count + helper.idleSockets, "the helper did not take every idle connection")
    # A connection waiting for a request holds no thread.
    check(helper.threads() <= threadsIdle + 2,
          f"{helper.threads()} threads for {count} idle connections, {threadsIdle} without them")
    ms = [health(helper) for _ in range(20)]
    r = postInput(port)
    check(r is not None and r[0] == helper.inputStatus,
          f"POST /input beside idle connections answered {r!r}")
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
        check(readReply(s) == (200, helper.healthBody), "a kept-alive connection was not answered later")
    for s in idle[1::2]:
        s.close()
    deadline = time.monotonic() + WAIT
    while helper.sockets() > helper.idleSockets and time.monotonic() < deadline:
        time.sleep(0.05)
    check(helper.sockets() == helper.idleSockets, f"{helper.sockets() - helper.idleSockets} connections left after the idle connections ended")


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
                health(helper)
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
        health(helper)
        r = postInput(port)
        check(r is not None and r[0] == helper.inputStatus,
              f"POST /input beside stalled bodies answered {r!r}")
    r = postInput(port, b'{"type":"key","key":"ctrl+a","session":"load"}')
    check(r is not None and r[0] == helper.inputStatus,
          f"a key event beside stalled bodies answered {r!r}")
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
    health(helper)


EXHAUSTION_LIMIT = 128  # the helper's descriptors, soft and hard


def descriptorExhaustion(helper, args):
    # More clients connect at once than the helper has descriptors for. While none is free the
    # helper pauses accepting rather than trying again at once (its CPU time stays low), and
    # once the clients go it accepts again: /health answers.
    port = helper.port
    crowd = [connect(port) for _ in range(3 * EXHAUSTION_LIMIT)]
    time.sleep(0.5)
    cpuBefore = helper.cpuSeconds()
    time.sleep(2.0)
    busy = helper.cpuSeconds() - cpuBefore
    print(f"{len(crowd)} clients against {EXHAUSTION_LIMIT} descriptors: {helper.sockets()} sockets held, "
          f"{busy:.2f} s of CPU in 2 s")
    check(busy < 0.5, f"the helper spent {busy:.2f} s of CPU in 2 s while out of descriptors")
    for s in crowd:
        s.close()
    t0 = time.monotonic()
    ms = health(helper)
    print(f"GET /health answered {(time.monotonic() - t0) * 1000:.0f} ms after the clients went ({ms:.1f} ms itself)")


def stalledFlood(helper, args):
    # Connections that send the header of a POST /input and then nothing of its 100-byte body,
    # admitted or refused with 403, cost no thread; /health answers beside them, and every
    # connection is released once its client goes. The Linux helper was started with a soft
    # limit of 1024 descriptors, which it raises; a Windows program has no such limit, and under
    # Wine the wineserver holds its sockets under the limit this process gave it.
    count = args.connections or 2000
    port = helper.port
    time.sleep(0.5)  # the helper settles after its start
    threadsIdle = helper.threads()
    stalled = []
    opened = time.monotonic()
    for i in range(count):
        s = connect(port)
        host = "evil.example" if i % 2 else f"127.0.0.1:{port}"
        s.sendall(f"POST /input HTTP/1.1\r\nHost: {host}\r\nContent-Type: application/json\r\n"
                  f"Content-Length: 100\r\n\r\n".encode())
        stalled.append(s)
    while helper.sockets() < count + helper.idleSockets and time.monotonic() - opened < WAIT * 3:
        time.sleep(0.05)
    check(helper.sockets() >= count + helper.idleSockets, f"the helper holds {helper.sockets()} sockets, not {count + helper.idleSockets}")
    threads = max(helper.threads() for _ in range(20) if time.sleep(0.01) is None)
    ms = [health(helper) for _ in range(20)]
    print(f"{count} stalled requests: threads {threadsIdle} idle, {threads} with them; "
          f"GET /health median {sorted(ms)[10]:.2f} ms, max {max(ms):.2f} ms")
    check(threads <= threadsIdle + 2, f"{threads} threads with {count} stalled requests, {threadsIdle} idle")
    check(max(ms) < 1000, f"GET /health took {max(ms):.0f} ms beside the stalled requests")
    for s in stalled:
        check(not closedWithin(s, 0.001), "a stalled request was ended")
        s.close()
    deadline = time.monotonic() + WAIT
    while helper.sockets() > helper.idleSockets and time.monotonic() < deadline:
        time.sleep(0.05)
    check(helper.sockets() == helper.idleSockets, f"{helper.sockets() - helper.idleSockets} connections left after their clients went")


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
            health(helper)
        if i + 1 == warm:
            time.sleep(0.2)
            rssWarm = helper.rssKiB()
    time.sleep(0.2)
    rssEnd = helper.rssKiB()
    for name, statuses in seen.items():
        print(f"  {name:<18} {statuses}")
    print(f"{total} malformed requests of {len(kinds)} kinds: resident {rssWarm} KiB after {warm}, {rssEnd} KiB after {total}")
    check(helper.alive(), "the helper ended")
    health(helper)
    if not args.sanitized:
        # Flat: what the first requests grew stays enough for the rest.
        check(rssEnd - rssWarm <= 256, f"resident memory grew by {rssEnd - rssWarm} KiB")


def readable(s):
    return bool(select.select([s], [], [], 0)[0])


def longTextStall(helper, args):
    # A text that keeps the X11 backend busy for seconds (no character is on the keymap, so each
    # one is typed on a borrowed keycode) holds up no other client: GET /health on fresh
    # connections answers while the X client's window is still receiving the text.
    client = args.client
    port = helper.port
    text = "".join(chr(0x4E00 + i) for i in range(1000))
    r = postInput(port)  # the helper's first event opens its X connection
    check(r == (200, OK_BODY), f"a move on the X display answered {r!r}")
    body = json.dumps({"type": "text", "text": text, "session": "load"}, ensure_ascii=False).encode()
    before = len(client.key_presses())
    post = connect(port)
    post.settimeout(120.0)  # the typing alone takes seconds, several times that in sanitizer builds
    post.sendall(f"POST /input HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
                 f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
    sent = time.monotonic_ns()
    answers = []  # (milliseconds, when answered, the POST still unanswered then)
    while len(answers) < 20 and not readable(post):
        ms = health(helper)
        answers.append((ms, time.monotonic_ns(), not readable(post)))
        time.sleep(0.1)
    r = readReply(post)
    post.close()
    check(r == (200, OK_BODY), f"POST /input of {len(text)} characters answered {r!r}")

    def wholeText(events):
        presses = [e for e in events if e["ev"] == "key" and e["action"] == "press"][before:]
        return presses if len(presses) >= len(text) else None

    presses = client.wait(wholeText, 30, f"the client's {len(text)} key presses")
    typed = "".join(e["text"] for e in presses)
    wrong = sum(a != b for a, b in zip(typed, text))
    check(typed == text, f"the client received {len(typed)} characters, {wrong} of them not the ones sent")
    done = presses[len(text) - 1]["mono"]
    # What the client had seen when each /health answered, by its own clock (the same monotonic
    # clock as this process's).
    seen = [sum(e["mono"] <= at for e in presses) for _, at, _ in answers]
    during = [pending and n < len(text) for (_, _, pending), n in zip(answers, seen)]
    print(f"{len(text)} characters typed in {(done - sent) / 1e9:.2f} s; GET /health meanwhile, in ms "
          f"(key presses the client had seen): "
          + ", ".join(f"{ms:.1f} ({n})" for (ms, _, _), n in zip(answers, seen)))
    check(sum(during) >= 2, f"{sum(during)} of {len(answers)} GET /health answered while the text was "
          f"being typed (the POST unanswered and the client short of {len(text)} key presses)")


TESTS = {f.__name__: f for f in (idleConnections, headerDribble, bodyNeverSent, stalledFlood, malformedFlood,
                                 longTextStall, descriptorExhaustion)}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--helper", required=True)
    ap.add_argument("--sanitized", action="store_true", help="a sanitizer build: memory is not flat")
    ap.add_argument("--log-dir", default=".", help="where the helper's console output goes")
    ap.add_argument("--wine", action="store_true",
                    help="--helper is the Windows executable: run it under Wine")
    ap.add_argument("--xclient", help="the X test client, kestrova-xclient (longTextStall)")
    ap.add_argument("--connections", type=int, help="connections that idleConnections and stalledFlood open")
    ap.add_argument("test", choices=sorted(TESTS))
    args = ap.parse_args()
    onDisplay = args.test == "longTextStall"
    if onDisplay and (args.wine or not args.xclient):
        ap.error("longTextStall runs the Linux helper and needs --xclient")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < 4096 <= hard or (soft < hard and soft < 4096):
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    helper = None
    stops = []  # ended in reverse order
    try:
        check(os.path.exists(args.helper), f"no helper at {args.helper}" + (
            "; build the windows preset first (cmake --preset windows && cmake --build build/windows)"
            if args.wine else ""))
        prefix = display = None
        if args.wine:
            prefix = winePrefix(args.log_dir)
            stops.append(prefix.remove)
        if onDisplay:
            display = start_xvfb(*DISPLAYS)
            stops.append(display.stop)
            args.client = x_client(args.xclient, display.name)
            stops.append(args.client.stop)
        # The Linux helper of stalledFlood starts with a soft limit of 1024 descriptors, which
        # it raises. Under Wine that limit would bind the wineserver, which holds the Windows
        # program's sockets, so the Windows helper starts with this process's own.
        softLimit = 1024 if args.test == "stalledFlood" and not args.wine else None
        hardLimit = EXHAUSTION_LIMIT if args.test == "descriptorExhaustion" else None
        helper = helperProcess(args.helper, args.log_dir, softLimit, display and display.name, prefix,
                               hardLimit)
        stops.append(helper.stop)
        health(helper)
        TESTS[args.test](helper, args)
        check(helper.alive(), "the helper ended")
        health(helper)
    except (failure, OSError, RuntimeError) as e:
        print(f"FAILED: {args.test}: {e}")
        if helper is not None:
            print("helper output:\n" + helper.output())
        return 1
    finally:
        for stop in reversed(stops):
            stop()
    print(f"passed: {args.test}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
