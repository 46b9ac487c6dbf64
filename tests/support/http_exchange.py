"""Raw HTTP/1.1 over loopback for the load tests and the benchmarks: a connection without
Nagle's delay, and one reply read by its Content-Length."""
import socket


def connect(port, timeout):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_reply(s):
    """One reply: (status, body), or None when the server closed before it began. A reply cut
    off inside its header or body, or one that is not HTTP, raises RuntimeError."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            if data:
                raise RuntimeError(f"connection closed inside a reply header: {data[:200]!r}")
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    if not head.startswith((b"HTTP/1.1 ", b"HTTP/1.0 ")):
        raise RuntimeError(f"not a status line: {head[:100]!r}")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        chunk = s.recv(65536)
        if not chunk:
            raise RuntimeError("connection closed inside a reply body")
        body += chunk
    return int(head[9:12]), body[:length]
