"""Hostile HTTP clients for test_hostile.py, run as a process of their own so
that their work does not slow the test's good client (one interpreter lock):

    python3 attackers.py KIND --port P [--host H] [--source S] --count N
                         --seconds T [--max-requests R] [--request FILE]

KIND is one of
  keepalive  N kept-alive connections, each sending the request of FILE
             again as soon as the answer to the last one is read; a
             connection the server closes is opened again;
  slowread   N connections with a 1 KiB receive buffer that send the bytes of
             FILE (many pipelined requests) and never read;
  churn      up to N silent connections open at once, the oldest closed and
             a new one opened, over and over.
Every kind stops by itself after T seconds or R requests (connections for
churn), whichever comes first, and prints one JSON line of what it saw:
requests sent, answers by status, connections opened, closed by the server
and refused.  Loopback only: the host must be in 127.0.0.0/8.

SPDX-License-Identifier: GPL-2.0-or-later
"""
import argparse
import collections
import errno
import ipaddress
import json
import resource
import selectors
import socket
import sys
import time


class Conn:
    def __init__(self, sock):
        self.sock, self.out, self.inbuf, self.opened = sock, b"", b"", time.monotonic()


def raise_nofile():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def answer_length(buf):
    """(status, bytes of the whole answer) once an answer is whole in buf;
    None before.  An answer without Content-Length runs until the close."""
    end = buf.find(b"\r\n\r\n")
    if end < 0:
        return None
    head = buf[:end].decode("latin-1").split("\r\n")
    try:
        status = int(head[0].split()[1])
    except (IndexError, ValueError):
        status = 0
    for line in head[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            n = end + 4 + int(value.strip())
            return (status, n) if len(buf) >= n else None
    return None


def run(kind, host, port, source, count, seconds, max_requests, request):
    if not ipaddress.ip_address(host).is_loopback:
        raise SystemExit(f"attackers: {host} is not a loopback address")
    raise_nofile()
    sel = selectors.DefaultSelector()
    stats = collections.Counter()
    statuses = collections.Counter()
    conns = collections.deque()
    deadline = time.monotonic() + seconds

    def open_one():
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if kind == "slowread":
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
        try:
            s.bind((source, 0))
            s.setblocking(False)
            rc = s.connect_ex((host, port))
        except OSError:
            s.close()
            stats["refused"] += 1
            return None
        if rc not in (0, errno.EINPROGRESS):
            s.close()
            stats["refused"] += 1
            return None
        c = Conn(s)
        stats["opened"] += 1
        if kind != "churn":
            c.out = request
            stats["requests"] += 1 if kind == "keepalive" else request.count(b"HTTP/1.1\r\n")
        # A slow reader waits only to write: it never reads.
        events = selectors.EVENT_WRITE if kind == "slowread" else selectors.EVENT_READ
        sel.register(s, events | (selectors.EVENT_WRITE if c.out else 0), c)
        conns.append(c)
        return c

    def drop(c, by_server):
        if by_server:
            stats["closed_by_server"] += 1
        try:
            sel.unregister(c.sock)
        except (KeyError, ValueError):
            pass
        c.sock.close()
        try:
            conns.remove(c)
        except ValueError:
            pass

    def budget_left():
        used = stats["opened"] if kind == "churn" else stats["requests"]
        return used < max_requests

    for _ in range(count):
        if time.monotonic() >= deadline or not budget_left():
            break
        open_one()
    while time.monotonic() < deadline:
        if kind == "churn":
            # New ones in a batch, letting go of the oldest past the count.
            for _ in range(20):
                if budget_left():
                    open_one()
            while len(conns) > count:
                drop(conns[0], False)
        elif kind == "keepalive" and len(conns) < count and budget_left():
            open_one()
        for key, events in sel.select(timeout=0.005 if kind == "churn" else 0.05):
            c = key.data
            if events & selectors.EVENT_WRITE and c.out:
                try:
                    n = c.sock.send(c.out)
                    c.out = c.out[n:]
                except BlockingIOError:
                    pass
                except OSError:
                    drop(c, True)
                    continue
                if not c.out:
                    if kind == "slowread":
                        sel.unregister(c.sock)  # all sent: it holds its socket, and waits
                    else:
                        sel.modify(c.sock, selectors.EVENT_READ, c)
            if events & selectors.EVENT_READ:
                try:
                    chunk = c.sock.recv(65536)
                except BlockingIOError:
                    continue
                except OSError:
                    drop(c, True)
                    continue
                if not chunk:
                    drop(c, True)
                    continue
                c.inbuf += chunk
                while (whole := answer_length(c.inbuf)) is not None:
                    status, n = whole
                    statuses[status] += 1
                    c.inbuf = c.inbuf[n:]
                    if kind == "keepalive" and budget_left() and time.monotonic() < deadline:
                        c.out += request
                        stats["requests"] += 1
                if c.out:
                    sel.modify(c.sock, selectors.EVENT_READ | selectors.EVENT_WRITE, c)
        if not budget_left() and kind == "keepalive" and all(not c.out for c in conns):
            break
    stats["open_at_end"] = len(conns)
    for c in list(conns):
        drop(c, False)
    return {**stats, "statuses": {str(k): v for k, v in sorted(statuses.items())}}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("kind", choices=("keepalive", "slowread", "churn"))
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--source", default="127.0.0.2")
    p.add_argument("--count", type=int, required=True)
    p.add_argument("--seconds", type=float, required=True)
    p.add_argument("--max-requests", type=int, default=1_000_000)
    p.add_argument("--request", help="file of the bytes to send")
    a = p.parse_args()
    request = b""
    if a.request:
        with open(a.request, "rb") as f:
            request = f.read()
    elif a.kind != "churn":
        p.error(f"{a.kind} needs --request")
    print(json.dumps(run(a.kind, a.host, a.port, a.source, a.count, a.seconds, a.max_requests, request)),
          flush=True)


if __name__ == "__main__":
    sys.exit(main())
