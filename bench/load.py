#!/usr/bin/env python3
# Measures the Linux helper beside nginx in one run, both on loopback: wrk throughput and
# latency, server CPU time per request from /proc, and the helper's footprint.
"""Usage: bench/load.py --helper PATH [--out DIR] [--seconds N] [--windows-exe PATH]
                       [--only compare|footprint]

Every process it starts is ended by its pid when it finishes or is interrupted."""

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
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from child_process import end_process  # noqa: E402
from free_port import free_port as freePort  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
HEALTH_BODY = '{"app":"kestrova-helper","ok":true,"platform":"linux"}\n'
POST_BODY = '{"type":"move","x":0.5,"y":0.5,"session":"bench-3f2b9c1e"}'
ORIGIN = "http://localhost"
started = []  # Popen objects, ended in reverse order


def stopAll():
    for p in list(reversed(started)):
        stopOne(p)


def stopOne(p):
    children = pidsOf(p)[1:]
    end_process(p)
    for pid in children:  # nginx workers left behind by a master that had to be killed
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if f.read().startswith(b"nginx: worker"):
                    os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    if p in started:
        started.remove(p)


def onSignal(signum, _frame):
    stopAll()
    sys.exit(128 + signum)


def get(port, path="/health", timeout=2.0):
    """One GET over a fresh connection: (status, body), or None when nothing answers."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
            data = b""
            while chunk := s.recv(65536):
                data += chunk
    except OSError:
        return None
    head, _, body = data.partition(b"\r\n\r\n")
    if not head.startswith(b"HTTP/1."):
        return None
    return int(head.split()[1]), body.decode(errors="replace")


def waitHealthy(port, proc, seconds=5.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"process {proc.pid} ended with status {proc.returncode}")
        r = get(port, timeout=0.5)
        if r and r[0] == 200:
            return
        time.sleep(0.002)
    raise RuntimeError(f"nothing answered /health on port {port}")


def startHelper(helper, port, log):
    # Without a desktop session: the helper answers 501 and never moves the pointer of the
    # desktop this may run on.
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(KESTROVA_NO_BROWSER="1", KESTROVA_HELPER_PORT=str(port))
    p = subprocess.Popen([helper], env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    started.append(p)
    return p


NGINX_CONF = """\
daemon off;
master_process on;
worker_processes {workers};
pid {dir}/nginx.pid;
error_log {dir}/error.log warn;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  server_tokens off;
  client_body_temp_path {dir}/body;
  proxy_temp_path {dir}/proxy;
  fastcgi_temp_path {dir}/fastcgi;
  uwsgi_temp_path {dir}/uwsgi;
  scgi_temp_path {dir}/scgi;
  keepalive_requests 1000000000;
  keepalive_timeout 5s;
  client_header_timeout 5s;
  server {{
    listen 127.0.0.1:{port};
    location = /health {{
      default_type application/json;
      add_header Cache-Control no-store;
      return 200 '{health}';
    }}
    location = /input {{
      default_type application/json;
      add_header Cache-Control no-store always;
      add_header Access-Control-Allow-Origin $http_origin always;
      add_header Vary Origin always;
      add_header Access-Control-Allow-Methods "GET, POST, OPTIONS" always;
      add_header Access-Control-Allow-Headers Content-Type always;
      add_header Access-Control-Max-Age 600 always;
      add_header Access-Control-Allow-Private-Network true always;
      return 501 '{{"error":"unsupported_platform","ok":false,"platform":"linux"}}\\n';
    }}
  }}
}}
"""


def startNginx(out, workers, port):
    d = os.path.join(out, f"nginx-{workers}w")
    os.makedirs(d, exist_ok=True)
    conf = os.path.join(d, "nginx.conf")
    with open(conf, "w") as f:
        f.write(NGINX_CONF.format(workers=workers, dir=d, port=port, health=HEALTH_BODY.replace("\n", "\\n")))
    log = open(os.path.join(d, "stderr.log"), "w")
    p = subprocess.Popen(["nginx", "-p", d, "-c", conf], stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    started.append(p)
    return p


def pidsOf(proc):
    """The process and its children (nginx's workers)."""
    pids = [proc.pid]
    try:
        for task in os.listdir(f"/proc/{proc.pid}/task"):
            with open(f"/proc/{proc.pid}/task/{task}/children") as f:
                pids += [int(x) for x in f.read().split()]
    except OSError:
        pass
    return pids


def cpuSeconds(proc):
    """User plus system time of the process (all its threads, live and ended) and its children."""
    total = 0
    for pid in pidsOf(proc):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / TICKS


def rssKiB(proc):
    total = 0
    for pid in pidsOf(proc):
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def contextSwitches(proc):
    """Voluntary and involuntary switches of every live thread: each is a wake-up."""
    total = 0
    for pid in pidsOf(proc):
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/status") as f:
                    for line in f:
                        if "ctxt_switches" in line:
                            total += int(line.split()[1])
        except OSError:
            pass
    return total


WRK_LUA = """\
{setup}
local threads = {{}}
function setup(thread) table.insert(threads, thread) end
function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format('WRK {{"requests":%d,"duration_us":%d,"p50_us":%d,"p99_us":%d,' ..
    '"mean_us":%.1f,"non2xx":%d,"socket_errors":%d}}\\n', summary.requests, summary.duration,
    latency:percentile(50), latency:percentile(99), latency.mean, e.status,
    e.connect + e.read + e.write + e.timeout))
end
"""

POST_LUA = """\
wrk.method = "POST"
wrk.body = '{body}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Origin"] = "{origin}"
-- One request at a time, at most 250 a second, so that the input limiter never refuses.
function delay() return 4 end
"""


def wrk(out, port, path, threads, conns, seconds, lua=""):
    script = os.path.join(out, f"wrk-{abs(hash(lua))}.lua")
    with open(script, "w") as f:
        f.write(WRK_LUA.format(setup=lua))
    cmd = ["wrk", f"-t{threads}", f"-c{conns}", f"-d{seconds}s", "-s", script, f"http://127.0.0.1:{port}{path}"]
    before = os.times()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    started.append(p)
    text, _ = p.communicate(timeout=seconds + 30)
    started.remove(p)
    after = os.times()
    for line in text.splitlines():
        if line.startswith("WRK "):
            r = json.loads(line[4:])
            r["wrk_cpu"] = (after.children_user + after.children_system) - (before.children_user + before.children_system)
            return r
    raise RuntimeError("wrk printed no summary:\n" + text)


def perfAvailable():
    try:
        r = subprocess.run(["perf", "stat", "-x,", "-e", "task-clock", "true"], capture_output=True, timeout=10)
        return r.returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


USE_PERF = None


def measure(out, proc, port, path, threads, conns, seconds, lua=""):
    """A wrk run with the server's CPU time: perf's task-clock (every thread, also those that
    start and end during the run) when perf works, else /proc's 10 ms ticks."""
    global USE_PERF
    if USE_PERF is None:
        USE_PERF = perfAvailable()
    c0 = cpuSeconds(proc)
    perf = None
    if USE_PERF:
        pids = ",".join(str(p) for p in pidsOf(proc))
        perf = subprocess.Popen(["perf", "stat", "-x,", "-e", "task-clock", "-p", pids],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        started.append(perf)
        time.sleep(0.2)
    r = wrk(out, port, path, threads, conns, seconds, lua)
    r["cpu"] = cpuSeconds(proc) - c0
    if perf:
        time.sleep(0.1)  # the connections' threads end and hand their counts back
        perf.send_signal(signal.SIGINT)
        _, err = perf.communicate(timeout=10)
        started.remove(perf)
        for line in err.splitlines():
            fields = line.split(",")
            if len(fields) > 2 and fields[2].startswith("task-clock"):
                r["cpu"] = float(fields[0]) / 1000  # msec
    r["rps"] = r["requests"] / (r["duration_us"] / 1e6)
    r["cpu_us_per_req"] = r["cpu"] / r["requests"] * 1e6 if r["requests"] else float("nan")
    return r


def row(label, ours, theirs, unit, better):
    ratio = ours / theirs if theirs else float("nan")
    print(f"  {label:<34} helper {ours:>12.2f} {unit:<7} nginx {theirs:>12.2f} {unit:<7} ratio {ratio:5.2f} ({better})")


def compare(args, out):
    helperPort, n1Port, nNPort = freePort(), freePort(), freePort()
    helper = startHelper(args.helper, helperPort, open(os.path.join(out, "helper.log"), "w"))
    nginx1 = startNginx(out, 1, n1Port)
    cores = os.cpu_count()
    nginxN = startNginx(out, cores, nNPort)
    for port, p in ((helperPort, helper), (n1Port, nginx1), (nNPort, nginxN)):
        waitHealthy(port, p)
    measure(out, helper, helperPort, "/health", 1, 1, 1)  # decides whether perf can be used
    print("# CPU time from " + ("perf stat task-clock" if USE_PERF else "/proc/<pid>/stat (10 ms ticks)"))
    ours, theirs = get(helperPort), get(n1Port)
    if ours[1] != theirs[1]:
        raise RuntimeError(f"/health bodies differ: {ours[1]!r} and {theirs[1]!r}")

    secs = args.seconds
    print(f"# wrk, {secs} s a run, {cores} cores; CPU per request is the server's CPU time / requests")
    for threads, conns in ((1, 10), (4, 100)):
        # A short warm-up lets the helper's per-connection buffers and threads settle.
        wrk(out, helperPort, "/health", threads, conns, 1)
        h = measure(out, helper, helperPort, "/health", threads, conns, secs)
        n = measure(out, nginx1, n1Port, "/health", threads, conns, secs)
        print(f"GET /health keep-alive, {threads} threads x {conns} connections (nginx: 1 worker)")
        row("requests/s", h["rps"], n["rps"], "req/s", "higher is better")
        row("server CPU per request", h["cpu_us_per_req"], n["cpu_us_per_req"], "us", "lower is better")
        row("latency p50", h["p50_us"], n["p50_us"], "us", "lower is better")
        row("latency p99", h["p99_us"], n["p99_us"], "us", "lower is better")
        print(f"  {'wrk CPU / wall time':<34} helper run {h['wrk_cpu'] / secs:5.2f}          nginx run {n['wrk_cpu'] / secs:5.2f}")
        print(f"  {'non-2xx / socket errors':<34} helper {h['non2xx']}/{h['socket_errors']}  nginx {n['non2xx']}/{n['socket_errors']}")
        if conns == 100:
            m = measure(out, nginxN, nNPort, "/health", threads, conns, secs)
            print(f"GET /health keep-alive, {threads} threads x {conns} connections (nginx: {cores} workers)")
            row("requests/s", h["rps"], m["rps"], "req/s", "goal >= 0.8")
            row("server CPU per request", h["cpu_us_per_req"], m["cpu_us_per_req"], "us", "lower is better")

    # Single round trips mostly measure how fast an idle core wakes, which varies from run to
    # run: the two servers take turns, three runs each, and the median run is reported.
    lua = POST_LUA.format(body=POST_BODY, origin=ORIGIN)
    hs, ns = [], []
    for _ in range(3):
        hs.append(measure(out, helper, helperPort, "/input", 1, 1, secs, lua))
        ns.append(measure(out, nginx1, n1Port, "/input", 1, 1, secs, lua))
    mid = lambda runs, key: statistics.median(r[key] for r in runs)
    print("POST /input, one at a time, 4 ms apart, median of 3 runs (helper: the whole endpoint,")
    print("  501 on Linux; nginx: a static 501 with the same body and headers)")
    row("round trip p50", mid(hs, "p50_us"), mid(ns, "p50_us"), "us", "lower is better")
    row("round trip p99", mid(hs, "p99_us"), mid(ns, "p99_us"), "us", "goal <= 1.5")
    row("server CPU per request", mid(hs, "cpu_us_per_req"), mid(ns, "cpu_us_per_req"), "us", "lower is better")
    print(f"  {'p99 of each run':<34} helper {[r['p99_us'] for r in hs]}  nginx {[r['p99_us'] for r in ns]}")
    h, n = hs[0], ns[0]
    print(f"  {'requests (all non-2xx expected)':<34} helper {h['requests']} ({h['non2xx']} non-2xx)  nginx {n['requests']} ({n['non2xx']} non-2xx)")
    if any(r["non2xx"] != r["requests"] for r in hs):
        print("  warning: some helper replies were 2xx; the POST did not take the expected path")
    for p in (helper, nginx1, nginxN):
        stopOne(p)


def totalRequests(out, proc, port, target, threads, conns):
    """Runs wrk until at least target requests were answered; returns the count."""
    done = 0
    while done < target:
        done += wrk(out, port, "/health", threads, conns, 2)["requests"]
    return done


def footprint(args, out):
    print("# footprint")
    # Start-up: from spawning the process to the first answered /health, median of 21.
    times = []
    for _ in range(21):
        port = freePort()
        log = open(os.devnull, "w")
        t0 = time.monotonic()
        p = startHelper(args.helper, port, log)
        while True:
            r = get(port, timeout=1.0)
            if r and r[0] == 200:
                break
            if p.poll() is not None or time.monotonic() - t0 > 5:
                raise RuntimeError("helper did not answer /health within 5 s")
            time.sleep(0.0002)
        times.append((time.monotonic() - t0) * 1000)
        stopOne(p)
    ntimes = []
    for _ in range(5):
        port = freePort()
        t0 = time.monotonic()
        p = startNginx(out, 1, port)
        while not ((r := get(port, timeout=1.0)) and r[0] == 200):
            if p.poll() is not None or time.monotonic() - t0 > 5:
                raise RuntimeError("nginx did not answer /health within 5 s")
            time.sleep(0.0002)
        ntimes.append((time.monotonic() - t0) * 1000)
        stopOne(p)
    print(f"  {'start to first /health (median)':<34} helper {statistics.median(times):8.2f} ms  (min {min(times):.2f}, max {max(times):.2f})"
          f"   nginx {statistics.median(ntimes):8.2f} ms   goal < 20 ms")

    hp, np_ = freePort(), freePort()
    helper = startHelper(args.helper, hp, open(os.path.join(out, "helper-footprint.log"), "w"))
    nginx = startNginx(out, 1, np_)
    waitHealthy(hp, helper)
    waitHealthy(np_, nginx)
    time.sleep(6)  # past the header deadline of the probing connections
    idleSeconds = 10
    c0, n0, s0, m0 = cpuSeconds(helper), cpuSeconds(nginx), contextSwitches(helper), contextSwitches(nginx)
    time.sleep(idleSeconds)
    c1, n1, s1, m1 = cpuSeconds(helper), cpuSeconds(nginx), contextSwitches(helper), contextSwitches(nginx)
    print(f"  {'idle CPU over 10 s':<34} helper {c1 - c0:8.3f} s   nginx {n1 - n0:8.3f} s   goal 0")
    print(f"  {'idle wake-ups over 10 s':<34} helper {s1 - s0:8d}     nginx {m1 - m0:8d}")
    idle = rssKiB(helper)
    print(f"  {'resident memory idle':<34} helper {idle / 1024:8.2f} MiB nginx {rssKiB(nginx) / 1024:8.2f} MiB (master + worker)  goal < 4 MiB")
    marks = []
    served = 0
    for round_ in range(2):
        served += totalRequests(out, helper, hp, 100_000, 1, 10)
        marks.append((served, rssKiB(helper)))
    totalRequests(out, nginx, np_, 200_000, 1, 10)
    for served_, kib in marks:
        print(f"  {'resident after requests (1x10)':<34} helper {kib / 1024:8.2f} MiB after {served_} requests")
    print(f"  {'':<34} nginx  {rssKiB(nginx) / 1024:8.2f} MiB after >= 200000 requests")
    heavy = [served]
    for _ in range(2):
        heavy.append(totalRequests(out, helper, hp, 100_000, 4, 100))
        print(f"  {'resident after requests (4x100)':<34} helper {rssKiB(helper) / 1024:8.2f} MiB after {sum(heavy)} requests")
    time.sleep(6)
    print(f"  {'resident once connections closed':<34} helper {rssKiB(helper) / 1024:8.2f} MiB")
    stopOne(helper)
    stopOne(nginx)

    exe = args.windows_exe
    if exe and os.path.exists(exe):
        with tempfile.TemporaryDirectory() as tmp:
            stripped = os.path.join(tmp, "kestrova-helper.exe")
            shutil.copy(exe, stripped)
            subprocess.run(["x86_64-w64-mingw32-strip", stripped], check=True)
            size = os.path.getsize(stripped)
        print(f"  {'Windows executable, stripped':<34} {size / 1048576:8.2f} MiB ({size} bytes)  goal < 2 MiB")
    else:
        print("  Windows executable: not given (--windows-exe)")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--helper", required=True, help="the Linux kestrova-helper executable")
    ap.add_argument("--out", help="folder for nginx's configuration and logs (default: beside the helper)")
    ap.add_argument("--seconds", type=int, default=10, help="length of each wrk run")
    ap.add_argument("--windows-exe", help="kestrova-helper.exe, for its stripped size")
    ap.add_argument("--only", choices=["compare", "footprint"])
    args = ap.parse_args()
    args.helper = os.path.abspath(args.helper)
    out = os.path.abspath(args.out or os.path.join(os.path.dirname(args.helper), "load"))
    os.makedirs(out, exist_ok=True)
    for tool in ("wrk", "nginx"):
        if not shutil.which(tool):
            sys.exit(f"load.py: {tool} is not installed (Debian packages wrk, nginx-light)")
    signal.signal(signal.SIGINT, onSignal)
    signal.signal(signal.SIGTERM, onSignal)
    try:
        if args.only in (None, "compare"):
            compare(args, out)
        if args.only in (None, "footprint"):
            footprint(args, out)
    finally:
        stopAll()


if __name__ == "__main__":
    main()
