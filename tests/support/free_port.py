"""Loopback ports for helpers under test, chosen outside the system's ephemeral range.

A port that the system may hand to any socket (the helper's own page server binds port 0) can be
taken between the choice and the helper's bind; one outside that range is only ever taken by
someone who asks for it by number. Run as a script, it checks itself and says so.
"""
import random
import socket
import sys


def ephemeral_ports():
    """The range the system draws ephemeral ports from, as (low, high)."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(v) for v in f.read().split())
        if 1 <= low <= high <= 65535:
            return low, high
    except (OSError, ValueError):
        pass
    return 49152, 65535  # Windows' default dynamic range


def _listenable(port):
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            s.listen()
            return True
        except OSError:
            return False


def free_port():
    """A port outside the ephemeral range that nothing listens on at the moment of asking."""
    low, high = ephemeral_ports()
    # Registered ports below the ephemeral range, else those above it.
    first, last = (1024, low - 1) if low > 1024 + 1000 else (high + 1, 65535)
    if first > last:
        raise RuntimeError(f"no port outside the ephemeral range {low}-{high}")
    for _ in range(200):
        port = random.randint(first, last)
        if _listenable(port):
            return port
    raise RuntimeError(f"no free port between {first} and {last}")


if __name__ == "__main__":
    low, high = ephemeral_ports()
    bad = [p for p in (free_port() for _ in range(500)) if low <= p <= high or p < 1024]
    print(f"free_port: {len(bad)} of 500 ports in the ephemeral range {low}-{high} or privileged")
    sys.exit(1 if bad else 0)
