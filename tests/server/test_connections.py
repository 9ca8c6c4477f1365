"""lumo-onvif-server's HTTP connections: requests read whole by the HTTP
layer (libmicrohttpd's event loop) before a worker takes them, persistent
(kept-alive) connections and their bounds, pipelined requests, chunked
bodies, and the framing refusals that need no worker.  Loopback only; every
client and wait is bounded.

SPDX-License-Identifier: GPL-2.0-or-later
"""
import select
import signal
import socket
import time
import unittest

from harness import Camera, CameraCase
from test_limits import ENVELOPE, GET_SETTINGS, security_header

KEEPALIVE = 1.5   # --keep-alive-timeout of these servers
REQUESTS = 5      # --keep-alive-requests
REQUEST = 4.0     # --request-timeout
PROMPT = 2.0      # a generous bound on an answer that needs no waiting


def address(cam):
    host, port = cam.base[len("http://"):].rsplit(":", 1)
    return host, int(port)


def body(header=None):
    return ENVELOPE.format(header=security_header() if header is None else header,
                           body=GET_SETTINGS.format(token="0")).encode()


def request(data=None, version="1.1", connection=None, extra="", length=None):
    """The bytes of a POST of data (GetImagingSettings by default)."""
    data = body() if data is None else data
    head = f"POST /onvif/imaging_service HTTP/{version}\r\nHost: camera\r\n" \
           "Content-Type: application/soap+xml; charset=utf-8\r\n"
    if connection:
        head += f"Connection: {connection}\r\n"
    head += extra
    head += f"Content-Length: {len(data) if length is None else length}\r\n\r\n"
    return head.encode() + data


def chunked(data, size):
    out = b"".join(b"%x\r\n%s\r\n" % (len(data[i:i + size]), data[i:i + size]) for i in range(0, len(data), size))
    return out + b"0\r\n\r\n"


class Reader:
    """Reads HTTP responses one by one from a socket."""

    def __init__(self, sock):
        self.sock, self.buf = sock, b""

    def _fill(self, until):
        left = until - time.monotonic()
        if left <= 0 or not select.select([self.sock], [], [], left)[0]:
            raise TimeoutError("no answer in time")
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed by the server")
        self.buf += chunk

    def response(self, timeout=10.0):
        """(status, headers with lower-case names, body)."""
        until = time.monotonic() + timeout
        while True:
            while b"\r\n\r\n" not in self.buf:
                self._fill(until)
            head, rest = self.buf.split(b"\r\n\r\n", 1)
            lines = head.decode().split("\r\n")
            status = int(lines[0].split()[1])
            headers = {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:])}
            if status == 100:  # an interim answer
                self.buf = rest
                continue
            n = int(headers.get("content-length", "0"))
            while len(rest) < n:
                self._fill(until)
                rest = self.buf.split(b"\r\n\r\n", 1)[1]
            self.buf = rest[n:]
            return status, headers, rest[:n].decode(errors="replace")

    def closed(self, timeout):
        """Whether the server closes the connection within timeout, with
        nothing more sent."""
        until = time.monotonic() + timeout
        try:
            while True:
                self._fill(until)
        except ConnectionError:
            return self.buf == b""
        except TimeoutError:
            return False


def connect(cam):
    s = socket.create_connection(address(cam), timeout=10)
    return s


class Connections(CameraCase):
    @classmethod
    def camera(cls):
        return Camera(server_args=["--threads", "1", "--keep-alive-timeout", str(KEEPALIVE),
                                   "--keep-alive-requests", str(REQUESTS), "--request-timeout", str(REQUEST)])

    def open(self):
        s = connect(self.cam)
        self.addCleanup(s.close)
        return s, Reader(s)

    def assert_served(self, answer, connection):
        """connection: "close" (the answer says so) or "keep-alive" (it does
        not say close; HTTP/1.1 keeps a connection by default)."""
        status, headers, text = answer
        self.assertEqual(status, 200, text[:300])
        self.assertIn("GetImagingSettingsResponse", text)
        said = headers.get("connection", "").lower()
        if connection == "close":
            self.assertEqual(said, "close")
        else:
            self.assertNotIn("close", said)

    def test_requests_on_one_connection_up_to_the_bound(self):
        s, r = self.open()
        for i in range(REQUESTS):
            s.sendall(request())
            self.assert_served(r.response(), "close" if i == REQUESTS - 1 else "keep-alive")
        self.assertTrue(r.closed(PROMPT), "the connection outlived its last request")

    def test_who_asks_for_keep_alive(self):
        cases = [("HTTP/1.1 default", "1.1", None, "keep-alive"),
                 ("HTTP/1.1 close", "1.1", "close", "close"),
                 ("HTTP/1.0 default", "1.0", None, "close"),
                 ("HTTP/1.0 keep-alive", "1.0", "Keep-Alive", "keep-alive")]
        for name, version, connection, expected in cases:
            with self.subTest(name):
                s, r = self.open()
                s.sendall(request(version=version, connection=connection))
                self.assert_served(r.response(), expected)
                if expected == "close":
                    self.assertTrue(r.closed(PROMPT))
                else:
                    s.sendall(request(version=version, connection=connection))
                    self.assert_served(r.response(), expected)

    def test_pipelined_requests_answered_in_order(self):
        s, r = self.open()
        # Three requests in one write, the last one chunked and asking to close.
        s.sendall(request() + b"\r\n" + request() + b"POST /onvif/imaging_service HTTP/1.1\r\nHost: camera\r\n"
                  b"Content-Type: application/soap+xml\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n"
                  + chunked(body(), 100))
        self.assert_served(r.response(), "keep-alive")
        self.assert_served(r.response(), "keep-alive")
        self.assert_served(r.response(), "close")
        self.assertTrue(r.closed(PROMPT))

    def test_idle_kept_alive_connection_holds_no_worker_and_is_closed(self):
        s, r = self.open()
        s.sendall(request())
        self.assert_served(r.response(), "keep-alive")
        idle_since = time.monotonic()
        # The one worker is free for others meanwhile.
        other, other_r = self.open()
        other.sendall(request(connection="close"))
        self.assert_served(other_r.response(PROMPT), "close")
        self.assertTrue(r.closed(KEEPALIVE + PROMPT), "an idle connection outlived the keep-alive limit")
        self.assertGreaterEqual(time.monotonic() - idle_since, KEEPALIVE)

    def test_body_ended_before_its_xml_answered_at_once(self):
        whole = body()
        cut = whole[:len(whole) * 2 // 3]
        cases = [("Content-Length", request(cut)),
                 ("chunked", b"POST /onvif/imaging_service HTTP/1.1\r\nHost: camera\r\n"
                             b"Transfer-Encoding: chunked\r\n\r\n" + chunked(cut, 50)),
                 ("empty body", request(b""))]
        for name, data in cases:
            with self.subTest(name):
                s, r = self.open()
                start = time.monotonic()
                s.sendall(data)
                status, headers, text = r.response(PROMPT)
                self.assertLess(time.monotonic() - start, PROMPT)
                self.assertEqual(status, 400, text[:300])
                self.assertIn("SOAP-ENV:Sender", text)
                self.assertEqual(headers.get("connection"), "close")
                self.assertTrue(r.closed(PROMPT))
        self.assertIn("refused: the XML ended early", self.cam.server_log())

    def test_chunked_request_served(self):
        s, r = self.open()
        s.sendall(b"POST /onvif/imaging_service HTTP/1.1\r\nHost: camera\r\nContent-Type: application/soap+xml\r\n"
                  b"Transfer-Encoding: chunked\r\n\r\n")
        data = chunked(body(), 7)
        for i in range(0, len(data), 500):  # the chunks in several writes
            s.sendall(data[i:i + 500])
            time.sleep(0.01)
        self.assert_served(r.response(), "keep-alive")

    def test_expect_continue_answered_once(self):
        s, r = self.open()
        data = request(extra="Expect: 100-continue\r\n")
        head, payload = data.split(b"\r\n\r\n", 1)
        s.sendall(head + b"\r\n\r\n")
        interim = b"HTTP/1.1 100 Continue\r\n\r\n"
        while len(r.buf) < len(interim):
            r._fill(time.monotonic() + PROMPT)
        self.assertEqual(r.buf, interim)  # from the gate, before the body
        r.buf = b""
        s.sendall(payload)
        self.assertFalse(r.buf)
        while b"\r\n\r\n" not in r.buf:
            r._fill(time.monotonic() + 10)
        self.assertTrue(r.buf.startswith(b"HTTP/1.1 200 "), r.buf[:200])  # no second interim answer
        self.assert_served(r.response(), "keep-alive")

    def test_framing_refusals_need_no_worker(self):
        # The one worker is held by a request whose daemon does not answer
        # (a stopped simulator); the HTTP layer refuses these by itself, as
        # RFC 9112 says, and closes the connection.
        post = b"POST /onvif/imaging_service HTTP/1.1\r\nHost: camera\r\n"
        data = body()
        cases = [
            ("header over the bound", post + b"X-Padding: " + b"x" * 9000 + b"\r\n\r\n", 431),
            ("body over the bound", request(b"x", length=70000), 413),
            ("chunked body over the bound", post + b"Transfer-Encoding: chunked\r\n\r\n" + b"8000\r\n"
             + b"x" * 0x8000 + b"\r\n" + b"8001\r\n" + b"x" * 0x8001 + b"\r\n0\r\n\r\n", 413),
            ("two lengths", request(extra="Content-Length: 5\r\n"), 400),
            ("length and chunks", request(extra="Transfer-Encoding: chunked\r\n"), 400),
            ("space before the colon", post + b"Content-Length : %d\r\n\r\n" % len(data) + data, 400),
            ("POST without a length", post + b"\r\n" + data, 411),
            ("bare CR in a value", request(extra="X-Note: a\rb\r\n"), 400),
            ("NUL in a value", request(extra="X-Note: a\0b\r\n"), 400),
            ("transfer coding not chunked", post + b"Transfer-Encoding: gzip\r\n\r\n" + data, 501),
            ("chunked not last", post + b"Transfer-Encoding: chunked, gzip\r\n\r\n" + data, 501),
            ("not HTTP/1.x", request(version="2.0"), 505),
            # Decoded, the path would carry header lines the rules above never saw.
            ("CR LF in the decoded path", request().replace(
                b"/onvif/imaging_service ", b"/onvif/imaging_service%20HTTP/1.1%0D%0ATransfer-Encoding:%20chunked"
                b"%0D%0AX: ", 1), 400),
            ("a control byte in the decoded path", request().replace(b"_service ", b"_service%01 ", 1), 400),
        ]
        held, held_r = self.open()
        self.cam.sim.send_signal(signal.SIGSTOP)
        try:
            held.sendall(request())
            time.sleep(0.5)  # the worker takes it
            before = self.cam.server_log().count(" - refused: ")
            for name, data, status in cases:
                with self.subTest(name):
                    s, r = self.open()
                    s.sendall(data)
                    got, headers, _ = r.response(PROMPT)
                    self.assertEqual(got, status)
                    self.assertEqual(headers.get("connection", "").lower(), "close")
                    self.assertTrue(r.closed(PROMPT))
            # Refusals are logged as an episode: its first line, not one a refusal.
            self.assertLessEqual(self.cam.server_log().count(" - refused: ") - before, 1)
        finally:
            self.cam.sim.send_signal(signal.SIGCONT)
        self.assert_served(held_r.response(30), "keep-alive")

    def test_request_not_whole_in_time_is_cut_off(self):
        s, r = self.open()
        data = request()
        start = time.monotonic()
        s.sendall(data[:-10])  # all but the end, then a byte every 0.5 s
        other, other_r = self.open()
        other.sendall(request(connection="close"))
        self.assert_served(other_r.response(PROMPT), "close")
        closed = None
        for byte in data[-10:-1]:
            if select.select([s], [], [], 0.5)[0]:
                closed = r.closed(PROMPT)
                break
            s.sendall(bytes([byte]))
        # Closed at the request time-out (no worker waited for the rest);
        # libmicrohttpd cannot answer a request whose body has not ended,
        # so no 408 comes.
        self.assertTrue(closed, "a trickled request outlived the request time-out")
        self.assertGreaterEqual(time.monotonic() - start, REQUEST)
        self.assertIn(" - closed: a request not whole within 4 s", self.cam.server_log())

if __name__ == "__main__":
    unittest.main(verbosity=2)
