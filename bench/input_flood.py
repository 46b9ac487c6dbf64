#!/usr/bin/env python3
"""Floods POST /input from many keep-alive clients for a few seconds and checks what the one
rate limit admitted: 300 at once plus 300 a second. Also asks GET /health throughout.

Usage: input_flood.py HELPER_EXECUTABLE [CLIENTS] [SECONDS]
"""
import os
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from free_port import free_port  # noqa: E402

BODY = b'{"type":"wheel","x":0,"y":0,"deltaY":0,"session":"flood"}'
REQUEST = (b"POST /input HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           b"Content-Length: " + str(len(BODY)).encode() + b"\r\n\r\n" + BODY)
HEALTH = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


def read_reply(sock, buf):
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed")
        buf += chunk
    head, _, rest = buf.partition(b"\r\n\r\n")
    length = int(head.split(b"Content-Length: ")[1].split(b"\r\n")[0])
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed")
        rest += chunk
    return head.split(b" ")[1].decode(), rest[length:]


def main():
    exe = sys.argv[1]
    clients = int(sys.argv[2]) if len(sys.argv) > 2 else 16
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 5.0
    port = free_port()
    env = dict(os.environ, KESTROVA_NO_BROWSER="1", KESTROVA_HELPER_PORT=str(port))
    proc = subprocess.Popen([exe], env=env, stderr=subprocess.PIPE)
    try:
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.01)
        counts = {}
        sent = [0]
        lock = threading.Lock()
        health = {"ok": 0, "worst": 0.0}
        start = time.monotonic()
        stop_at = start + seconds

        def flood():
            local = {}
            n = 0
            with socket.create_connection(("127.0.0.1", port)) as s:
                buf = b""
                while time.monotonic() < stop_at:
                    s.sendall(REQUEST)
                    n += 1
                    status, buf = read_reply(s, buf)
                    local[status] = local.get(status, 0) + 1
            with lock:
                sent[0] += n
                for k, v in local.items():
                    counts[k] = counts.get(k, 0) + v

        def probe():
            while time.monotonic() < stop_at:
                t0 = time.monotonic()
                with socket.create_connection(("127.0.0.1", port)) as s:
                    s.sendall(HEALTH)
                    status, _ = read_reply(s, b"")
                took = time.monotonic() - t0
                if status == "200":
                    health["ok"] += 1
                health["worst"] = max(health["worst"], took)
                time.sleep(0.05)

        threads = [threading.Thread(target=flood) for _ in range(clients)]
        threads.append(threading.Thread(target=probe))
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        elapsed = time.monotonic() - start
        admitted = counts.get("200", 0)
        expected = 300 + 300 * elapsed
        answered = sum(counts.values())
        print(f"clients {clients}, {elapsed:.2f} s: sent {sent[0]}, answered {answered}, "
              f"statuses {dict(sorted(counts.items()))}")
        print(f"admitted {admitted}, expected 300 + 300/s = {expected:.0f}, "
              f"ratio {admitted / expected:.4f}")
        print(f"GET /health during the flood: {health['ok']} answered, "
              f"slowest {health['worst'] * 1000:.1f} ms")
        ok = answered == sent[0] and abs(admitted / expected - 1) <= 0.02 and health["ok"] > 0
        print("within 2%: yes" if ok else "within 2%: NO")
        return 0 if ok else 1
    finally:
        proc.kill()
        proc.wait()


if __name__ == "__main__":
    sys.exit(main())
